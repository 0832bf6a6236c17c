// The Folders tab: the folder tree, one folder's children loaded at a time,
// with its selection (which the map starts from), its keyboard moves and
// its right-click menu. The tree is a list of items, one per row in order,
// drawn only where it is in view (vlist.js), so a folder with thousands of
// children opens at once; its rows are kept across tabs and follow the size
// mode whenever it changes, open folders staying open.
import { el, finder, pbar } from './dom.js';
import { fmtChange, fmtCount, fmtDate, fmtSize, share } from './format.js';
import { sortNested } from './sort.js';
import { sortableModel } from './tables.js';
import { mountVList } from './vlist.js';

export function isExpandable(nv) {
  return nv.Kind === 'folder' && !!nv.HasKids && !nv.Skipped;
}

export function iconFor(nv) {
  if (nv.Kind === 'files') return '📄';
  if (nv.Kind === 'more') return '⋯';
  if (nv.Skipped === 'link') return '↪';
  return '📁';
}

// The note after a skipped folder's name.
export function skipText(skipped, platform) {
  switch (skipped) {
    case 'link': return 'link, not followed';
    case 'cloud': return 'online-only, not opened';
    case 'excluded': return 'left out, not opened';
    case 'cancelled': return 'not scanned';
    // Only Linux reports folders on another file system this way.
    case 'mount': return platform === 'linux' ? 'other file system, not followed' : skipped;
    default: return skipped;
  }
}

// The Change cell of a tree row: {text, cls, title}.
export function changeCell(nv, mode, comparing) {
  if (!comparing || nv.Kind !== 'folder') return { text: '', cls: '', title: null };
  if (!nv.HasPrev) return { text: 'new', cls: 'new', title: 'Not in the earlier scan, or under 1 MB then' };
  const d = (nv[mode] || 0) - ((mode === 'Alloc' ? nv.PrevAlloc : nv.PrevSize) || 0);
  return { text: d ? fmtChange(d) : '', cls: d > 0 ? 'up' : d < 0 ? 'down' : '', title: null };
}

// The indent grows a step a level down to INDENT_LEVELS; deeper rows keep
// that indent and show their level instead, so that a name keeps at least
// 120 px even in a narrow window (900 px: the name column is about 400 px).
export const INDENT_STEP = 18;
export const INDENT_LEVELS = 9;

// The left padding of a row at `depth` and the level it shows (null: none).
export function indentOf(depth) {
  const d = Math.max(0, depth);
  return { px: INDENT_STEP + INDENT_STEP * Math.min(d, INDENT_LEVELS), level: d > INDENT_LEVELS ? d : null };
}

// A folder's children in the order they open in, before any chosen sort:
// largest first in the mode, the row of smaller folders last (it sums up
// the folders left out; placed by its size it would sit among larger ones).
export function kidsOrder(kids, mode) {
  return sortNested(kids, (k) => k.depth || 0, (k) => {
    const r = k.rec || k;
    return r.Kind === 'more' ? null : r[mode] || 0;
  }, -1);
}

// Returns render(): draws the tree of the result again, its top folder open.
export function mountTree(panel, { svc, store, fail, menus }) {
  const $ = finder(panel);
  const body = $('treeBody');
  const table = body.closest('table');
  table.setAttribute('role', 'treegrid');
  const order = sortableModel(body, store, { depth: (it) => it.depth, changed: () => reorder(false) });
  let items = [];
  let drawnMode = null; // the mode the rows show

  const list = mountVList(body, {
    scroller: panel.closest('.panels'),
    rowH: 28,
    render: treeRow,
    onSelect(it) {
      if (it.rec.Kind === 'folder') store.set({ selId: it.rec.ID, mapId: null });
    },
    onKey,
  });

  // An item: the record, its depth, the item above it (null for the top).
  const item = (rec, depth, parent) => ({ rec, depth, parent, can: isExpandable(rec), open: false, load: null });

  function buildTree() {
    const s = store.get('summary');
    if (!s) return;
    table.classList.toggle('comparing', !!store.get('compare'));
    drawnMode = store.get('mode');
    const root = item(s.Root, 0, null);
    items = [root];
    list.setRows(items);
    toggle(root);
  }

  function treeRow(it) {
    const nv = it.rec;
    const m = store.get('mode');
    const v = nv[m] || 0;
    const parentSize = it.parent ? it.parent.rec[m] || 0 : v;
    const ch = changeCell(nv, m, !!store.get('compare'));
    const ind = indentOf(it.depth);
    return el('tr', {
      class: it.open ? nv.Kind + ' open' : nv.Kind,
      dataset: { id: nv.ID, depth: it.depth },
      'aria-level': it.depth + 1,
      'aria-expanded': it.can ? String(it.open) : null,
    },
    el('td', { style: `--indent:${ind.px}px` },
      el('div', {},
        ind.level !== null && el('span', { class: 'lvl', title: `Level ${ind.level}` }, String(ind.level)),
        el('span', { class: 'twisty' }, it.can ? (it.open ? '▼' : '▶') : ''),
        el('span', { class: 'icon' }, iconFor(nv)),
        el('span', { class: 'label', title: nv.Path }, nv.Name),
        nv.Skipped && el('span', { class: 'skip' }, skipText(nv.Skipped, store.get('platform'))))),
    el('td', { class: 'n c-size' }, fmtSize(v)),
    el('td', { class: ch.cls ? 'n c-change ' + ch.cls : 'n c-change', title: ch.title }, ch.text),
    el('td', { class: 'c-bar' }, pbar(share(v, parentSize))),
    el('td', { class: 'n' }, fmtCount(nv.Files)),
    el('td', { class: 'n' }, nv.Kind === 'files' ? '' : fmtCount(nv.Dirs)),
    el('td', { class: 'n' }, fmtDate(nv.Newest)));
  }

  // The index past the last row below item i.
  function endOf(i) {
    let j = i + 1;
    while (j < items.length && items[j].depth > items[i].depth) j++;
    return j;
  }

  // Opens a folder's row (its children asked for) or closes it.
  async function toggle(it) {
    if (!it.can) return;
    if (it.open) {
      const i = items.indexOf(it);
      const gone = items.splice(i + 1, endOf(i) - i - 1);
      it.open = false;
      it.load = null;
      if (gone.includes(list.selected())) list.select(it, { focus: document.activeElement !== null && table.contains(document.activeElement) });
      list.redraw(it);
      return;
    }
    it.open = true;
    list.redraw(it);
    const load = (it.load = {});
    let kids;
    try {
      kids = await svc.call('Children', it.rec.ID);
    } catch (e) {
      fail(e);
      return;
    }
    // Closed again, or the tree rebuilt, while the answer was on its way.
    const at = items.indexOf(it);
    if (it.load !== load || at < 0) return;
    const m = store.get('mode');
    const rows = order(kidsOrder((kids || []).map((k) => item(k, it.depth + 1, it)), m));
    items.splice(at + 1, 0, ...rows);
    list.refresh();
  }

  // The rows again in the mode's sizes and the chosen order, each folder's
  // children together under it; `modeChanged` also re-sorts every folder's
  // children by the new mode's sizes.
  function reorder(modeChanged) {
    if (!items.length) return;
    const m = store.get('mode');
    let next = modeChanged ? kidsOrder(items, m) : items;
    next = order(next);
    // In place (the list holds this array), without spreading a long one
    // into arguments.
    for (let i = 0; i < next.length; i++) items[i] = next[i];
    drawnMode = m;
    list.redraw();
  }

  function onKey(e, it, at) {
    switch (e.key) {
      case 'ArrowRight':
        if (it.can && !it.open) toggle(it);
        else if (it.open && items[at + 1] && items[at + 1].parent === it) list.select(items[at + 1], { scroll: true });
        return true;
      case 'ArrowLeft':
        if (it.open) toggle(it);
        else if (it.parent) list.select(it.parent, { scroll: true });
        return true;
      case 'Enter':
        toggle(it);
        return true;
      default:
        return false;
    }
  }

  body.addEventListener('click', (e) => {
    const it = list.itemOf(e.target);
    if (!it) return;
    list.select(it);
    if (e.target.closest && e.target.closest('.twisty')) toggle(it);
  });
  body.addEventListener('dblclick', (e) => {
    const it = list.itemOf(e.target);
    if (it) toggle(it);
  });
  body.addEventListener('contextmenu', (e) => {
    const it = list.itemOf(e.target);
    if (!it) return;
    list.select(it);
    menus.open(e, { path: it.rec.Path, isFile: false });
  });

  // Each result, comparison and forgetting draws the tree again; a new
  // size mode shows in the rows at once, whichever tab is shown.
  store.watch(['summary'], buildTree);
  store.watch(['mode'], (s) => {
    if (s.mode !== drawnMode) reorder(true);
  });
  // What the page's tests and benchmarks ask instead of reading rows that
  // are not drawn: the rows in order, as [depth, kind, name, size text].
  panel.treeModel = () => items.map((it) => ({ id: it.rec.ID, depth: it.depth, kind: it.rec.Kind, name: it.rec.Name,
    open: it.open, size: fmtSize(it.rec[store.get('mode')] || 0) }));
  return buildTree;
}
