// Kestrune Scan: the page's entry point. It runs in the desktop window's web
// view as an ES module, without any framework or build step.
//
// The page is made of views, one per part of it (view-*.js), each mounted
// on its own element and finding its elements there. A call flows one way
// round: a view asks the service through the bridge (bridge.js, the only
// code that talks to the shell); the service answers the call, and reports
// a running scan as events, which the scan controller (scan.js) puts into
// the store (store.js); the views that watch the changed state draw it.
// Menus, notices and sortable tables are shared pieces (menus.js,
// notice.js, tables.js); format.js, texts.js and sort.js are pure.
import { svc as windowService } from './bridge.js';
import { setPathSep } from './format.js';
import { mountMenus } from './menus.js';
import { mountNotice } from './notice.js';
import { createScan } from './scan.js';
import { createStore } from './store.js';
import { platformText, swapText } from './texts.js';
import { mountAbout } from './view-about.js';
import { mountCleanup } from './view-cleanup.js';
import { mountDupes } from './view-dupes.js';
import { mountFiles } from './view-files.js';
import { mountFolderChooser } from './view-folders.js';
import { mountList } from './view-list.js';
import { mountMap } from './view-map.js';
import { mountProblems } from './view-problems.js';
import { mountProgress } from './view-progress.js';
import { mountStart } from './view-start.js';
import { mountSummary } from './view-summary.js';
import { mountTabs } from './view-tabs.js';
import { mountToolbar } from './view-toolbar.js';
import { mountTree } from './view-tree.js';
import { mountTypes } from './view-types.js';
import { mountWhatIf } from './view-whatif.js';

// Mounts every view of the page `doc` on the service `svc` ({call, on}).
// Returns what start() and tests drive: the store, requestScan(path?),
// selectTab(name) and the view that shows the version.
export function mountPage(doc, svc) {
  const $ = (id) => doc.getElementById(id);
  const store = createStore();
  const { notify, fail } = mountNotice($('toast'));
  const scan = createScan({ svc, store, notify, fail });
  const menus = mountMenus({ ctxMenu: $('ctxMenu'), exportBtn: $('exportBtn'), exportMenu: $('exportMenu'), pathBox: $('path') },
    { svc, store, notify, fail, opened: () => scan.show() });
  // The program restarts with administrator rights in a window of its own;
  // a browser window of the program's (the Windows app window) would be
  // left showing a page whose service has ended, so it closes.
  const restartAsAdmin = () => svc.call('RestartAsAdmin').then(() => {
    if (svc.transport === 'http' && typeof window !== 'undefined' && window.close) window.close();
  }, fail);
  const ctx = { svc, store, notify, fail, menus, restartAsAdmin };
  const chooseFolder = mountFolderChooser($('folders'), ctx);

  // Mounted in the order they draw a change: the summary before the tab
  // that a new size mode draws again, the tabs before the tree.
  const requestScan = mountToolbar(doc.querySelector('.toolbar'), { ...ctx, scan, chooseFolder });
  mountStart($('startView'), { store, pick: requestScan, openSaved: menus.openSaved });
  mountProgress($('scanView'), { store });
  mountSummary($('summary'), ctx);
  const renderers = {};
  const selectTab = mountTabs($('resultView'), { store, fail, renderers });
  Object.assign(renderers, {
    folders: mountTree($('tab-folders'), ctx),
    map: mountMap($('tab-map'), $('tmTip'), ctx),
    files: mountFiles($('tab-files'), ctx),
    types: mountTypes($('tab-types'), ctx),
    age: mountList($('tab-age'), { ...ctx, method: 'Age', labelField: 'Label' }),
    cleanup: mountCleanup($('tab-cleanup'), ctx),
    whatif: mountWhatIf($('tab-whatif'), ctx),
    dupes: mountDupes($('tab-dupes'), ctx),
    owners: mountList($('tab-owners'), { ...ctx, method: 'Owners', labelField: 'Owner' }),
    problems: mountProblems($('tab-problems'), ctx),
  });
  const setVersion = mountAbout($('about'), { ...ctx, ask: $('forgetAsk') });

  $('adminBtn').addEventListener('click', restartAsAdmin);
  $('aboutBtn').addEventListener('click', () => $('about').showModal());
  $('siteLink').addEventListener('click', (e) => {
    e.preventDefault();
    svc.call('OpenWebsite').catch(fail);
  });
  // A browser hands the page no path of a dropped folder: say what works.
  wireDragging(doc, () => !store.get('traits').DropsPaths,
    () => notify('Dropping folders does not work in this window: use Browse… or type the path', 6000));
  // The shell reports a folder dropped on the window.
  svc.on('dropped', (path) => {
    if (path) requestScan(String(path));
  });

  return { doc, svc, store, requestScan, selectTab, setVersion, fail, chooseFolder, showResult: scan.show };
}

// Asks for the service's facts (platform, version, rights, a folder given
// on the command line) and the drives.
export async function start(page) {
  const { doc, svc, store, fail } = page;
  try {
    const info = (await svc.call('Info')) || {};
    const platform = info.Platform || '';
    // A service that does not tell has the window's: everything.
    const traits = {};
    for (const k of Object.keys(store.get('traits'))) traits[k] = info[k] !== false;
    store.set({ platform, traits });
    if (platform === 'linux') {
      setPathSep('/');
      applyPlatformTexts(doc, platform);
    }
    page.setVersion(info.Version || '');
    doc.getElementById('adminBtn').hidden = !!info.Elevated || !traits.CanElevate;
    if (!traits.DropsPaths) {
      // The start view offers no drop that cannot work.
      const lead = doc.querySelector('#startView .lead');
      lead.textContent = lead.textContent.replace('drop a folder on this window', 'choose one with the Browse… button');
    }
    if (info.StartPath) page.requestScan(info.StartPath);
    else if (info.HasResult) page.showResult();
  } catch (e) {
    fail(e);
  }
  try {
    store.set({ drives: await svc.call('Drives') });
  } catch (e) {
    fail(e);
  }
}

// On Linux, swap the page's texts that name Windows things.
function applyPlatformTexts(doc, platform) {
  const walk = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const t = swapText(n.nodeValue, platform);
    if (t !== n.nodeValue) n.nodeValue = t;
  }
  for (const node of doc.querySelectorAll('[title], [placeholder], [aria-label]')) {
    for (const a of ['title', 'placeholder', 'aria-label']) {
      const v = node.getAttribute(a);
      if (v !== null && platformText(v, platform) !== v) node.setAttribute(a, platformText(v, platform));
    }
  }
}

// A folder dragged over the window marks it; the drop itself reaches the
// service through the shell. Where it cannot (`noPaths()`), nothing is
// marked and a drop of files calls `refused()`. Either way the browser
// never handles a drop itself, which would leave the page for the file.
function wireDragging(doc, noPaths, refused) {
  // Enter and leave fire for every element crossed; count them to know
  // when the drag has left the window.
  let depth = 0;
  const body = doc.body;
  window.addEventListener('dragenter', (e) => {
    e.preventDefault();
    depth++;
    if (!noPaths()) body.classList.add('dragging');
  });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) body.classList.remove('dragging');
  });
  window.addEventListener('drop', (e) => {
    // The shell reports the dropped folder to the service ("dropped").
    e.preventDefault();
    depth = 0;
    body.classList.remove('dragging');
    const types = e.dataTransfer && e.dataTransfer.types ? [...e.dataTransfer.types] : ['Files'];
    if (noPaths() && types.includes('Files')) refused();
  });
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  window.addEventListener('load', () => start(mountPage(document, windowService)));
}
