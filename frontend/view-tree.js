// The Folders tab: the folder tree, one folder's children loaded at a time,
// with its selection (which the map starts from), its keyboard moves and
// its right-click menu.
import { dataOf, el, finder, pbar, setData } from './dom.js';
import { fmtChange, fmtCount, fmtDate, fmtSize, share } from './format.js';
import { bySizeDesc } from './sort.js';
import { sortable } from './tables.js';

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

// Returns render(): draws the tree of the result again, its top folder open.
export function mountTree(panel, { svc, store, fail, menus }) {
  const $ = finder(panel);
  const body = $('treeBody');
  const depthOf = (tr) => Number(tr.dataset.depth);
  const applySort = sortable(body, store, (tr) => Number(tr.dataset.depth) || 0);

  function buildTree() {
    const s = store.get('summary');
    if (!s) return;
    body.closest('table').classList.toggle('comparing', !!store.get('compare'));
    const root = treeRow(s.Root, 0, s.Root[store.get('mode')]);
    body.replaceChildren(root);
    toggleRow(root);
  }

  function treeRow(nv, depth, parentSize) {
    const m = store.get('mode');
    const v = nv[m] || 0;
    const can = isExpandable(nv);
    const ch = changeCell(nv, m, !!store.get('compare'));
    const tr = el('tr', { class: nv.Kind, dataset: { id: nv.ID, depth } },
      el('td', { style: `padding-left:${18 + 18 * depth}px` },
        el('div', {},
          el('span', { class: 'twisty' }, can ? '▶' : ''),
          el('span', { class: 'icon' }, iconFor(nv)),
          el('span', { class: 'label', title: nv.Path }, nv.Name),
          nv.Skipped && el('span', { class: 'skip' }, skipText(nv.Skipped, store.get('platform'))))),
      el('td', { class: 'n c-size' }, fmtSize(v)),
      el('td', { class: ch.cls ? 'n c-change ' + ch.cls : 'n c-change', title: ch.title }, ch.text),
      el('td', { class: 'c-bar' }, pbar(share(v, parentSize))),
      el('td', { class: 'n' }, fmtCount(nv.Files)),
      el('td', { class: 'n' }, nv.Kind === 'files' ? '' : fmtCount(nv.Dirs)),
      el('td', { class: 'n' }, fmtDate(nv.Newest)));
    return setData(tr, { rec: nv, can });
  }

  // Opens a folder's row (its children asked for) or closes it.
  async function toggleRow(tr) {
    const d = dataOf(tr);
    if (!d.can) return;
    const twisty = tr.querySelector('.twisty');
    if (tr.classList.contains('open')) {
      const depth = depthOf(tr);
      while (tr.nextElementSibling && depthOf(tr.nextElementSibling) > depth) tr.nextElementSibling.remove();
      tr.classList.remove('open');
      twisty.textContent = '▶';
      d.load = null;
      return;
    }
    tr.classList.add('open');
    twisty.textContent = '▼';
    const load = (d.load = {});
    let kids;
    try {
      kids = await svc.call('Children', d.rec.ID);
    } catch (e) {
      fail(e);
      return;
    }
    // Closed again, or the tree rebuilt, while the answer was on its way.
    if (d.load !== load || !tr.isConnected) return;
    const m = store.get('mode');
    const rows = document.createDocumentFragment();
    for (const k of bySizeDesc(kids, m)) rows.appendChild(treeRow(k, depthOf(tr) + 1, d.rec[m]));
    tr.after(rows);
    applySort();
  }

  // A chosen folder is where the map starts.
  function selectRow(tr) {
    const d = dataOf(tr);
    if (d && d.rec && d.rec.Kind === 'folder') store.set({ selId: d.rec.ID, mapId: null });
    for (const r of tr.parentNode.querySelectorAll('tr.sel')) if (r !== tr) r.classList.remove('sel');
    tr.classList.add('sel');
    tr.tabIndex = -1;
    tr.focus({ preventScroll: true });
  }

  const rowOf = (e) => e.target.closest && e.target.closest('#treeBody > tr');
  body.addEventListener('click', (e) => {
    const tr = rowOf(e);
    if (!tr) return;
    selectRow(tr);
    if (e.target.closest('.twisty')) toggleRow(tr);
  });
  body.addEventListener('dblclick', (e) => {
    const tr = rowOf(e);
    if (tr) toggleRow(tr);
  });
  body.addEventListener('contextmenu', (e) => {
    const tr = rowOf(e);
    const d = tr && dataOf(tr);
    if (!d || !d.rec) return;
    selectRow(tr);
    menus.open(e, { path: d.rec.Path, isFile: false });
  });
  body.addEventListener('keydown', (e) => {
    const tr = rowOf(e);
    if (!tr) return;
    const open = tr.classList.contains('open');
    switch (e.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        const next = e.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling;
        if (next) {
          selectRow(next);
          next.scrollIntoView({ block: 'nearest' });
        }
        break;
      }
      case 'ArrowRight':
        if (dataOf(tr).can && !open) toggleRow(tr);
        break;
      case 'ArrowLeft':
        if (open) toggleRow(tr);
        break;
      case 'Enter':
        toggleRow(tr);
        break;
      default:
        return;
    }
    e.preventDefault();
  });

  // Each result, comparison and forgetting draws the tree again.
  store.watch(['summary'], buildTree);
  return buildTree;
}
