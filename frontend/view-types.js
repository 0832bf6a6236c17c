// The File types tab: the categories, largest first; a click on one shows
// its largest extensions under it. Categories and extensions are asked for
// once per result, the rows built once per result and size mode.
import { dataOf, el, emptyRow, finder, pbar, tableRow } from './dom.js';
import { fmtCount, fmtSize, share } from './format.js';
import { bySizeDesc } from './sort.js';
import { rootSizeOf } from './store.js';
import { sortable } from './tables.js';

const MAX_EXT_ROWS = 50;

// Returns render().
export function mountTypes(panel, { svc, store }) {
  const $ = finder(panel);
  const body = $('typesBody');
  const applySort = sortable(body, store);
  let cats = null;
  let exts = null;
  let builtFor = '';

  function typeRow(cls, label, r) {
    const m = store.get('mode');
    const avg = r.Files > 0 ? Math.round((r.Size || 0) / r.Files) : 0;
    return tableRow({ class: cls }, r, [
      [null, label],
      ['n', fmtSize(r[m] || 0)],
      el('td', { class: 'c-bar' }, pbar(share(r[m] || 0, rootSizeOf(store)))),
      ['n', fmtCount(r.Files)],
      ['n', fmtSize(avg)],
      ['n', fmtSize(r.Largest || 0)],
    ], { label });
  }

  async function render() {
    const result = store.get('result');
    if (!cats) {
      const [c, x] = await Promise.all([svc.call('Categories'), svc.call('Extensions')]);
      if (store.get('result') !== result) return;
      cats = c || [];
      exts = x || [];
    }
    const key = `${result}/${store.get('mode')}`;
    if (key === builtFor) return;
    builtFor = key;
    const rows = document.createDocumentFragment();
    if (!cats.length) rows.appendChild(emptyRow(body, 'No files in this scan.'));
    for (const c of bySizeDesc(cats, store.get('mode'))) rows.appendChild(typeRow('cat', c.Category, c));
    body.replaceChildren(rows);
    applySort();
  }

  function toggleCategory(tr) {
    if (tr.classList.toggle('open')) {
      const category = dataOf(tr).rec.Category;
      const list = bySizeDesc(exts.filter((x) => x.Category === category), store.get('mode')).slice(0, MAX_EXT_ROWS);
      const rows = document.createDocumentFragment();
      for (const x of list) rows.appendChild(typeRow('ext', x.Ext || '(no extension)', x));
      tr.after(rows);
      applySort();
    } else {
      while (tr.nextElementSibling && tr.nextElementSibling.classList.contains('ext')) tr.nextElementSibling.remove();
    }
  }

  body.addEventListener('click', (e) => {
    const tr = e.target.closest('tr.cat');
    if (tr) toggleCategory(tr);
  });
  store.watch(['result'], () => {
    cats = exts = null;
    builtFor = '';
  });
  return render;
}
