// The toolbar: the drive buttons, the path box with Browse, Scan and Stop,
// the scan options, the size mode and, while a scan runs, the busy state
// (Scan becomes Stop; what would start or change a scan is disabled).
//
// The toolbar keeps to two lines at any window width: the drive buttons sit
// in the path row, and those that do not fit go into a menu behind a "+n"
// button; the options row takes shorter labels where the full ones would
// not fit (the full text then shows as the label's tooltip).
import { el, finder, fitPath } from './dom.js';
import { platformText } from './texts.js';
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

// Gap between drive buttons, as the style sheet has it.
const CHIP_GAP = 6;

// How many of the drive buttons of `widths` the path row shows in `room`
// pixels: all when they fit, else as many as fit beside the "+n" button of
// `moreWidth` (every button followed by a gap), at least one.
export function fitChips(widths, room, gap, moreWidth) {
  const all = widths.reduce((sum, w) => sum + w, 0) + gap * Math.max(0, widths.length - 1);
  if (all <= room) return widths.length;
  let n = 0;
  let used = moreWidth;
  while (n < widths.length && used + widths[n] + gap <= room) used += widths[n++] + gap;
  return Math.min(widths.length, Math.max(1, n));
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

  const driveRow = panel.querySelector('.drive-row');
  const moreWrap = panel.querySelector('.drive-more');
  let drives = [];

  function drawDrives(list) {
    drives = list || [];
    const chips = document.createDocumentFragment();
    for (const d of drives) {
      const v = driveView(d, store.get('platform'));
      chips.appendChild(el('button', { class: 'ghost drive-chip', title: v.tip, disabled: store.get('busy'), onclick: () => requestScan(d.Path) },
        el('span', {}, v.name), el('span', { class: 'mini' }, el('i', { style: `width:${v.miniWidth}` }))));
    }
    $('drives').replaceChildren(chips);
    driveRow.hidden = !drives.length;
    fitDrives();
  }

  // Shows the drive buttons that fit in the path row and puts the others
  // into the "+n" menu. Measured with every button shown, so the outcome
  // depends on the window's width alone.
  function fitDrives() {
    closeDriveMenu();
    const chips = [...$('drives').children];
    for (const c of chips) c.hidden = false;
    moreWrap.hidden = true;
    chips.forEach((c, i) => fitName(c, drives[i]));
    const room = widthOf(driveRow);
    // Not laid out (no drives, or a page not shown): nothing to measure by.
    if (!chips.length || !room) return;
    const widths = chips.map(widthOf);
    moreWrap.hidden = false;
    $('drivesMore').textContent = `+${chips.length} ▾`;
    // (Half a pixel to spare: the layout's widths are fractions.)
    const shown = fitChips(widths, room + 0.5, CHIP_GAP, widthOf(moreWrap));
    chips.forEach((c, i) => { c.hidden = i >= shown; });
    moreWrap.hidden = shown >= chips.length;
    $('drivesMore').textContent = `+${chips.length - shown} ▾`;
    $('drivesMore').title = `${chips.length - shown} more ${chips.length - shown === 1 ? 'drive' : 'drives'}`;
  }

  // The laid-out width of `n`, with its fraction of a pixel.
  function widthOf(n) {
    return n.getBoundingClientRect ? n.getBoundingClientRect().width : n.offsetWidth;
  }

  // A mount point cut in its middle to the room its button has in the
  // page's font (its 24-character cut may still be too wide). The button's
  // own tooltip, with the free space, stays the one shown.
  function fitName(chip, d) {
    const name = chip.firstChild;
    name.textContent = driveView(d, store.get('platform')).name;
    if (store.get('platform') !== 'linux' || !(name.clientWidth > 0) || name.scrollWidth <= name.clientWidth) return;
    fitPath(name, String(d.Path));
    name.removeAttribute('title');
  }

  // The menu of the drives without a button: the whole path, and the free
  // space beside it.
  function openDriveMenu() {
    const menu = $('drivesMenu');
    const items = [];
    [...$('drives').children].forEach((c, i) => {
      if (!c.hidden) return;
      const d = drives[i];
      const v = driveView(d, store.get('platform'));
      items.push(el('button', { class: 'drive-item', title: v.tip, onclick: () => { closeDriveMenu(); requestScan(d.Path); } },
        el('span', { class: 'dp' }, String(d.Path)), el('span', { class: 'muted' }, v.free)));
    });
    menu.replaceChildren(...items);
    $('exportMenu').hidden = true;
    menu.hidden = false;
  }

  function closeDriveMenu() {
    $('drivesMenu').hidden = true;
  }

  // The options row on one line: while it does not fit, the check-box
  // labels take their short texts, in the order of their data-fit levels,
  // then the row closes up ("snug"); only when even that does not fit may
  // the labels shrink with an ellipsis ("tight"). A shortened label shows
  // its full text, then what it does, as its tooltip.
  function fitOptions() {
    const row = panel.querySelector('.opts');
    const labels = [...row.querySelectorAll('label[data-fit]')];
    const top = Math.max(...labels.map((l) => Number(l.dataset.fit)));
    row.classList.remove('snug', 'tight');
    for (let level = 0; level <= top; level++) {
      for (const l of labels) {
        const short = Number(l.dataset.fit) <= level;
        const long = l.querySelector('.long');
        const brief = l.querySelector('.short');
        long.hidden = short;
        brief.hidden = !short;
        // (The label's own tooltip may not have its platform's wording yet.)
        brief.title = `${long.textContent}\n${platformText(l.title, store.get('platform'))}`;
      }
      if (!overflows(row)) return;
    }
    row.classList.add('snug');
    if (overflows(row)) row.classList.add('tight');
  }

  // A row wider than its room, or an item of it squeezed below its content.
  function overflows(row) {
    return row.scrollWidth > row.clientWidth || [...row.children].some((c) => c.scrollWidth > c.clientWidth + 1);
  }

  function fit() {
    fitOptions();
    fitDrives();
  }

  function showBusy(s) {
    const busy = s.busy;
    $('scanBtn').hidden = busy;
    $('cancelBtn').hidden = !busy;
    for (const id of ['browseBtn', 'owners', 'dupes', 'exclude']) $(id).disabled = busy;
    for (const b of $('drives').querySelectorAll('button')) b.disabled = busy;
    $('drivesMore').disabled = busy;
    if (busy) closeDriveMenu();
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
  $('drivesMore').addEventListener('click', (e) => {
    e.stopPropagation();
    if ($('drivesMenu').hidden) openDriveMenu();
    else closeDriveMenu();
  });
  document.addEventListener('click', closeDriveMenu);
  $('exportBtn').addEventListener('click', closeDriveMenu);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeDriveMenu();
  });
  window.addEventListener('resize', fit);
  // Labels measured in the page's font once it is there.
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fit, () => {});
  fit();

  store.watch(['drives'], (s) => drawDrives(s.drives));
  store.watch(['platform'], fit);
  store.watch(['busy', 'summary'], showBusy);
  return requestScan;
}
