// The toolbar: the drive buttons, the path box with Browse, Scan and Stop,
// the scan options, the size mode and, while a scan runs, the busy state
// (Scan becomes Stop; what would start or change a scan is disabled).
import { el, finder } from './dom.js';
import { driveView } from './view-start.js';

// The Remember box's state from its stored value: checked unless "0".
export function rememberFrom(stored) {
  return stored !== '0';
}

// The patterns typed in the Leave out box: separated by ";", blanks around
// each trimmed, empty ones dropped.
export function excludeList(text) {
  return String(text || '').split(';').map((p) => p.trim()).filter((p) => p !== '');
}

// Returns requestScan(path?): scans `path`, else the path box's folder.
// `chooseFolder(start)` is the page's own folder chooser, which Browse…
// opens where the shell has no folder dialog; the folder chosen there goes
// into the path box (options can still be changed before Scan).
export function mountToolbar(panel, { svc, store, scan, fail, chooseFolder }) {
  const $ = finder(panel);

  // An empty path box takes the focus instead; nothing happens while a
  // scan runs or is being started.
  function requestScan(given) {
    const path = (typeof given === 'string' && given.trim() ? given : $('path').value).trim();
    if (!path) {
      $('path').focus();
      return undefined;
    }
    if (scan.active()) return undefined;
    $('path').value = path;
    const choice = { Owners: $('owners').checked, Dupes: $('dupes').checked, Remember: $('remember').checked };
    const exclude = excludeList($('exclude').value);
    if (exclude.length) choice.Exclude = exclude;
    return scan.start(path, choice);
  }

  function drawDrives(list) {
    const chips = document.createDocumentFragment();
    for (const d of list || []) {
      const v = driveView(d, store.get('platform'));
      chips.appendChild(el('button', { class: 'ghost drive-chip', title: v.tip, disabled: store.get('busy'), onclick: () => requestScan(d.Path) },
        el('span', {}, v.name), el('span', { class: 'mini' }, el('i', { style: `width:${v.miniWidth}` }))));
    }
    $('drives').replaceChildren(chips);
  }

  function showBusy(s) {
    const busy = s.busy;
    $('scanBtn').hidden = busy;
    $('cancelBtn').hidden = !busy;
    for (const id of ['browseBtn', 'owners', 'dupes', 'exclude']) $(id).disabled = busy;
    for (const b of $('drives').querySelectorAll('button')) b.disabled = busy;
    $('exportBtn').disabled = busy || !s.summary;
  }

  // The Remember box keeps its choice for the next start.
  function wireRemember() {
    const box = $('remember');
    let stored = null;
    try {
      stored = window.localStorage.getItem('remember');
    } catch (e) {
      // No storage (a plain file in a browser): the box keeps its default.
    }
    box.checked = rememberFrom(stored);
    box.addEventListener('change', () => {
      try {
        window.localStorage.setItem('remember', box.checked ? '1' : '0');
      } catch (e) {
        // As above: the choice then lasts for this run only.
      }
    });
  }

  // The Leave out box keeps its text for the next start, as Remember does;
  // Enter in it starts the scan, as in the path box.
  function wireLeaveOut() {
    const box = $('exclude');
    try {
      box.value = window.localStorage.getItem('exclude') || '';
    } catch (e) {
      // No storage: the box starts empty.
    }
    box.addEventListener('change', () => {
      try {
        window.localStorage.setItem('exclude', box.value);
      } catch (e) {
        // The text then lasts for this run only.
      }
    });
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') requestScan();
    });
  }

  $('scanBtn').addEventListener('click', () => requestScan());
  $('path').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') requestScan();
  });
  $('browseBtn').addEventListener('click', async () => {
    try {
      if (!store.get('traits').NativeDialogs && chooseFolder) {
        const chosen = await chooseFolder($('path').value);
        if (chosen) {
          $('path').value = chosen;
          $('scanBtn').focus();
        }
        return;
      }
      const p = await svc.call('PickFolder');
      if (p) requestScan(p);
    } catch (e) {
      fail(e);
    }
  });
  $('cancelBtn').addEventListener('click', () => svc.call('CancelScan').catch(fail));
  $('sizeMode').addEventListener('change', () => {
    store.set({ mode: $('sizeMode').value === 'Alloc' ? 'Alloc' : 'Size' });
  });
  wireRemember();
  wireLeaveOut();

  store.watch(['drives'], (s) => drawDrives(s.drives));
  store.watch(['busy', 'summary'], showBusy);
  return requestScan;
}
