// Column sorting of the result tables: a click on a header chooses its
// column (again: the other direction), and the table keeps its rows in that
// order after every render or expansion, nested rows under their parents.
import { dataOf } from './dom.js';
import { isTextColumn, rowKey, sortNested, sortTitle } from './sort.js';

// Rows of the file types table: a category's extensions sit one level below it.
const extDepth = (tr) => (tr.classList.contains('ext') ? 1 : 0);

// Makes the table of `body` (a tbody whose id names its sort keys in
// sort.js) sortable; `depth(tr)` is a row's nesting. Returns apply(), which
// puts the rows in the chosen order; nothing to do while no column is
// chosen. The choice lasts as long as the page: across tabs, modes and scans.
export function sortable(body, store, depth = extDepth) {
  let chosen = null; // {col, dir}
  const headers = () => [...body.closest('table').tHead.rows[0].cells];

  function showChoice() {
    headers().forEach((th, col) => {
      if (chosen && chosen.col === col) th.setAttribute('aria-sort', chosen.dir > 0 ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    });
  }

  function apply() {
    const s = chosen;
    if (!s) return;
    const ctx = { mode: store.get('mode'), comparing: !!store.get('compare') };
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

  headers().forEach((th, col) => {
    th.classList.add('sortable');
    th.title = sortTitle(th.textContent);
    th.addEventListener('click', () => {
      const dir = chosen && chosen.col === col ? -chosen.dir : isTextColumn([...th.classList]) ? 1 : -1;
      chosen = { col, dir };
      showChoice();
      apply();
    });
  });
  return apply;
}
