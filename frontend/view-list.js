// A tab with one table of sizes by a label, in the service's order: Age
// (by the date files were last changed) and Owners. The list is asked for
// once per result, its rows built once per result and size mode.
import { el, pbar, tableRow } from './dom.js';
import { fmtCount, fmtSize, share } from './format.js';
import { rootSizeOf } from './store.js';
import { sortable } from './tables.js';

// `method` is the service's list and `labelField` the field that labels a
// row; the panel holds one table. Returns render().
export function mountList(panel, { svc, store, method, labelField }) {
  const body = panel.querySelector('tbody');
  const applySort = sortable(body, store);
  let list = null;
  let builtFor = '';

  async function render() {
    const result = store.get('result');
    if (!list) {
      const got = (await svc.call(method)) || [];
      if (store.get('result') !== result) return;
      list = got;
    }
    const key = `${result}/${store.get('mode')}`;
    if (key === builtFor) return;
    builtFor = key;
    const m = store.get('mode');
    const total = rootSizeOf(store);
    const rows = document.createDocumentFragment();
    list.forEach((r, i) => {
      rows.appendChild(tableRow({}, r, [
        [null, r[labelField]],
        ['n', fmtSize(r[m] || 0)],
        el('td', { class: 'c-bar' }, pbar(share(r[m] || 0, total))),
        ['n', fmtCount(r.Files)],
      ], { pos: i }));
    });
    body.replaceChildren(rows);
    applySort();
  }

  store.watch(['result'], () => {
    list = null;
    builtFor = '';
  });
  return render;
}
