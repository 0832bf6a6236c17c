// The two menus: the right-click menu of a folder or file (show it in the
// file manager, copy its path) and the Export menu of the toolbar.
//
// What the shell around the page cannot do is not offered: without a file
// manager the user sees (a page in a browser, perhaps on another machine)
// "Show in Explorer" is hidden, and without a save dialog exports are
// downloads. In a browser a path is copied through the browser's
// clipboard, where the service's clipboard would be the server's.
import { baseName } from './format.js';
import { dataOf, finder } from './dom.js';
import { download } from './download.js';

// Puts `text` on the clipboard: the browser's own for a page on HTTP
// (127.0.0.1 counts as a secure origin, so it has one), else or when it
// refuses the service's, whose error is the one reported.
export async function copyText(svc, win, text) {
  const clip = svc.transport === 'http' && win && win.navigator && win.navigator.clipboard;
  if (clip && typeof clip.writeText === 'function') {
    try {
      await clip.writeText(text);
      return;
    } catch {
      // Refused (no permission, the page not in focus): the service's way.
    }
  }
  await svc.call('CopyText', text);
}

// Where a menu of w x h opened at the pointer (x, y) goes so that it stays at
// least 8 pixels inside the window's right and bottom edges.
export function placeMenu(x, y, w, h, winW, winH) {
  return { left: Math.max(0, Math.min(x, winW - w - 8)), top: Math.max(0, Math.min(y, winH - h - 8)) };
}

// parts: the right-click menu, the Export button and its menu, and the path
// box (the one place that keeps the web view's own right-click menu).
// Returns open(event, {path, isFile}), close(), targetsIn(container) and
// isOpen() (the right-click menu is shown).
export function mountMenus(parts, { svc, store, notify, fail, opened }) {
  const { ctxMenu, exportBtn, exportMenu, pathBox } = parts;
  const $ = finder(exportMenu);
  let target = null;

  function close() {
    ctxMenu.hidden = true;
    exportMenu.hidden = true;
  }

  // Opens the right-click menu at the pointer for {path, isFile}.
  function open(e, t) {
    e.preventDefault();
    exportMenu.hidden = true;
    target = t;
    ctxMenu.hidden = false;
    const at = placeMenu(e.clientX, e.clientY, ctxMenu.offsetWidth, ctxMenu.offsetHeight, window.innerWidth, window.innerHeight);
    ctxMenu.style.left = at.left + 'px';
    ctxMenu.style.top = at.top + 'px';
  }

  // Right-clicks in `container` on rows and lines that carry a target.
  function targetsIn(container) {
    container.addEventListener('contextmenu', (e) => {
      for (let n = e.target; n && n !== e.currentTarget; n = n.parentNode) {
        const d = dataOf(n);
        if (d && d.target) {
          open(e, d.target);
          return;
        }
      }
    });
  }

  async function onAction(e) {
    const b = e.target.closest('button[data-act]');
    if (!b) return;
    close();
    const t = target;
    if (!t) return;
    try {
      if (b.dataset.act === 'explorer') {
        await svc.call('OpenInExplorer', t.path, !!t.isFile);
      } else if (b.dataset.act === 'copy') {
        await copyText(svc, window, t.path);
        notify('Path copied');
      }
    } catch (err) {
      fail(err);
    }
  }

  // Whole scans in files: saved, opened as the result shown (`opened` then
  // shows it), or compared with the result shown as an earlier scan of its
  // folder is (the summary comes again with the earlier sizes). Offered
  // only with the system's dialogs.
  async function openSaved() {
    try {
      if (await svc.call('OpenScan')) await opened();
    } catch (err) {
      fail(err);
    }
  }

  async function onWholeScan(b) {
    close();
    const act = b.dataset.scan;
    if (act === 'open') return openSaved();
    try {
      if (act === 'save') {
        const saved = await svc.call('SaveScan');
        if (saved) notify(`Saved ${baseName(saved)}`);
      } else {
        const earlier = await svc.call('CompareFile');
        if (!earlier) return;
        store.set({ compare: earlier });
        store.set({ summary: await svc.call('Summary') });
      }
    } catch (err) {
      fail(err);
    }
  }

  async function onExport(e) {
    const whole = e.target.closest('button[data-scan]');
    if (whole) return onWholeScan(whole);
    const b = e.target.closest('button[data-export]');
    if (!b) return;
    close();
    const what = b.dataset.export;
    try {
      if (!store.get('traits').NativeDialogs) {
        const name = await download(window, what);
        notify(name ? `Downloading ${name}` : 'Downloading the export');
        return;
      }
      const saved = what === 'html' ? await svc.call('ExportHTML') : await svc.call('ExportCSV', what);
      if (saved) notify(`Saved ${baseName(saved)}`);
    } catch (err) {
      fail(err);
    }
  }

  exportBtn.addEventListener('click', (e) => {
    e.stopPropagation();
    ctxMenu.hidden = true;
    exportMenu.hidden = !exportMenu.hidden;
  });
  exportMenu.addEventListener('click', onExport);
  ctxMenu.addEventListener('click', onAction);
  document.addEventListener('click', close);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') close();
  });
  // Right-clicks that no target took: the web view's own menu only in the
  // path box.
  document.addEventListener('contextmenu', (e) => {
    if (e.defaultPrevented) return;
    close();
    if (e.target !== pathBox) e.preventDefault();
  });

  store.watch(['traits'], (s) => {
    ctxMenu.querySelector('[data-act="explorer"]').hidden = !s.traits.CanReveal;
    for (const n of exportMenu.querySelectorAll('.whole-scan')) n.hidden = !s.traits.NativeDialogs;
  });

  // Exports of owners and duplicates only for results that have them.
  store.watch(['summary'], (s) => {
    if (!s.summary) return;
    $('exportOwners').hidden = !s.summary.HasOwners;
    $('exportDupes').hidden = !s.summary.HasDupes;
  });

  return { open, close, targetsIn, openSaved, isOpen: () => !ctxMenu.hidden };
}
