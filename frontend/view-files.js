// The Largest files tab: the service's largest files, largest first, with
// their folder and a right-click menu.
import { el, emptyRow, finder, pbar, tableRow } from './dom.js';
import { baseName, dirOf, fmtCount, fmtDate, fmtSize, share } from './format.js';
import { bySizeDesc } from './sort.js';
import { rootSizeOf } from './store.js';
import { sortable } from './tables.js';

// Returns render().
export function mountFiles(panel, { svc, store, menus }) {
  const $ = finder(panel);
  const body = $('filesBody');
  const applySort = sortable(body, store);

  async function render() {
    const m = store.get('mode');
    const total = rootSizeOf(store);
    const rows = document.createDocumentFragment();
    const files = (await svc.call('TopFiles')) || [];
    if (!files.length) rows.appendChild(emptyRow(body, 'No files in this scan.'));
    bySizeDesc(files, m).forEach((f, i) => {
      rows.appendChild(tableRow({}, f, [
        ['n muted', fmtCount(i + 1)],
        el('td', { class: 'file-cell', title: f.Path },
          el('span', { class: 'fn' }, baseName(f.Path)), el('span', { class: 'dir' }, dirOf(f.Path))),
        ['n', fmtSize(f[m] || 0)],
        el('td', { class: 'c-bar' }, pbar(share(f[m] || 0, total))),
        ['n', fmtDate(f.Modified)],
      ], { pos: i + 1, target: { path: f.Path, isFile: true } }));
    });
    body.replaceChildren(rows);
    applySort();
  }

  menus.targetsIn(body);
  return render;
}
