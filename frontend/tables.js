// Column sorting of the result tables: a click on a header chooses its
// column (again: the other direction), and the table keeps its rows in that
// order after every render or expansion, nested rows under their parents.
// Tables drawn in full are re-ordered in the page (sortable); tables that
// draw only the rows in view (vlist.js) re-order their model (sortableModel).
import { dataOf } from './dom.js';
import { isTextColumn, rowKey, sortNested, sortTitle } from './sort.js';

// Rows of the file types table: a category's extensions sit one level below it.
const extDepth = (tr) => (tr.classList.contains('ext') ? 1 : 0);

// Wires the header cells of the table of `body`; `changed()` runs after
// each choice. Returns the choice: {col, dir} or null. The choice lasts as
// long as the page: across tabs, modes and scans.
function headerChoice(body, changed) {
  let chosen = null;
  const headers = () => [...body.closest('table').tHead.rows[0].cells];
  headers().forEach((th, col) => {
    th.classList.add('sortable');
    th.title = sortTitle(th.textContent);
    th.addEventListener('click', () => {
      const dir = chosen && chosen.col === col ? -chosen.dir : isTextColumn([...th.classList]) ? 1 : -1;
      chosen = { col, dir };
      headers().forEach((h, c) => {
        if (c === col) h.setAttribute('aria-sort', dir > 0 ? 'ascending' : 'descending');
        else h.removeAttribute('aria-sort');
      });
      changed();
    });
  });
  return () => chosen;
}

const keyCtx = (store) => ({ mode: store.get('mode'), comparing: !!store.get('compare') });

// Makes the table of `body` (a tbody whose id names its sort keys in
// sort.js) sortable; `depth(tr)` is a row's nesting. Returns apply(), which
// puts the rows in the chosen order; nothing to do while no column is
// chosen.
export function sortable(body, store, depth = extDepth) {
  const chosen = headerChoice(body, () => apply());

  function apply() {
    const s = chosen();
    if (!s) return;
    const ctx = keyCtx(store);
    const key = (tr) => {
      const d = dataOf(tr) || {};
      return rowKey(body.id, { rec: d.rec, pos: d.pos, label: d.label }, s.col, ctx);
    };
    const sorted = sortNested([...body.rows], depth, key, s.dir);
    const focused = document.activeElement;
    const rows = document.createDocumentFragment();
    for (const tr of sorted) rows.appendChild(tr);
    body.appendChild(rows);
    if (focused && focused !== document.activeElement && body.contains(focused)) focused.focus({ preventScroll: true });
  }

  return apply;
}

// The same for a table drawn from a model: items carry {rec, pos, label}
// and `depth(item)` their nesting. `changed()` runs after a header click.
// Returns order(items): the items in the chosen order (as given while no
// column is chosen).
export function sortableModel(body, store, { depth = () => 0, changed }) {
  const chosen = headerChoice(body, changed);
  return function order(items) {
    const s = chosen();
    if (!s) return items;
    const ctx = keyCtx(store);
    return sortNested(items, depth, (it) => rowKey(body.id, it, s.col, ctx), s.dir);
  };
}
