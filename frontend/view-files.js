// The Largest files tab: the service's largest files, largest first, with
// their folder and a right-click menu. The list is asked for once per
// result and its rows built once per result and size mode; they are drawn
// only where they are in view (vlist.js) and kept across tabs.
import { el, middleCut, pbar } from './dom.js';
import { baseName, dirOf, fmtCount, fmtDate, fmtSize, share } from './format.js';
import { bySizeDesc } from './sort.js';
import { rootSizeOf } from './store.js';
import { sortableModel } from './tables.js';
import { mountVList } from './vlist.js';

const EMPTY = 'No files in this scan.';

// Returns render().
export function mountFiles(panel, { svc, store, menus }) {
  const body = panel.querySelector('#filesBody');
  let files = null; // the result's list
  let builtFor = ''; // result and mode of the rows
  let items = [];
  const order = sortableModel(body, store, { changed: () => list.setRows(order(items), EMPTY) });

  function fileRow(it) {
    const f = it.rec;
    const m = store.get('mode');
    return el('tr', {},
      el('td', { class: 'n muted' }, fmtCount(it.pos)),
      el('td', { class: 'file-cell', title: f.Path },
        el('span', { class: 'fn' }, baseName(f.Path)), middleCut(dirOf(f.Path), 'dir')),
      el('td', { class: 'n' }, fmtSize(f[m] || 0)),
      el('td', { class: 'c-bar' }, pbar(share(f[m] || 0, rootSizeOf(store)))),
      el('td', { class: 'n' }, fmtDate(f.Modified)));
  }

  const list = mountVList(body, { scroller: panel.closest('.panels'), rowH: 44, render: fileRow });

  async function render() {
    const key = `${store.get('result')}/${store.get('mode')}`;
    if (!files) {
      const result = store.get('result');
      const got = (await svc.call('TopFiles')) || [];
      if (store.get('result') !== result) return;
      files = got;
    }
    if (key === builtFor) {
      list.refresh();
      return;
    }
    builtFor = key;
    const m = store.get('mode');
    items = bySizeDesc(files, m).map((f, i) => ({ rec: f, pos: i + 1, target: { path: f.Path, isFile: true } }));
    list.setRows(order(items), EMPTY);
  }

  // Right-clicks on a row open the menu for its file.
  body.addEventListener('contextmenu', (e) => {
    const it = list.itemOf(e.target);
    if (it) {
      list.select(it);
      menus.open(e, it.target);
    }
  });
  body.addEventListener('click', (e) => {
    const it = list.itemOf(e.target);
    if (it) list.select(it);
  });
  store.watch(['result'], () => {
    files = null;
    builtFor = '';
  });
  return render;
}
