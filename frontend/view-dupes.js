// The Duplicates tab: groups of files with the same contents, with what the
// extra copies take; a right-click on a file shows its menu.
import { el, finder, setData, tableRow } from './dom.js';
import { countOf, fmtCount, fmtSize } from './format.js';
import { sortable } from './tables.js';
import { platformText, tpl } from './texts.js';

// The hint above the duplicate groups. Where no file manager can be shown
// (`canReveal` false), the right-click menu only copies a path.
export function dupesHint(d, platform, canReveal = true) {
  const skipped = d.Skipped > 0 ? `${countOf(d.Skipped, 'file')} could not be read. ` : '';
  const text = canReveal
    ? platformText('{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to show it in Explorer. {skipped}Only files of 1 MB or more are compared.', platform)
    : '{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to copy its path. {skipped}Only files of 1 MB or more are compared.';
  return tpl(text, { files: fmtCount(d.Files || 0), wasted: fmtSize(d.Wasted || 0), skipped });
}

// Returns render().
export function mountDupes(panel, { svc, store, menus }) {
  const $ = finder(panel);
  const body = $('dupesBody');
  const applySort = sortable(body, store);

  async function render() {
    const d = await svc.call('Duplicates');
    if (!d) return;
    $('dupesHint').textContent = dupesHint(d, store.get('platform'), store.get('traits').CanReveal);
    const rows = document.createDocumentFragment();
    for (const g of d.Groups || []) {
      const files = g.Files || [];
      rows.appendChild(tableRow({}, g, [
        el('td', { class: 'dup-files' }, files.map((p) => setData(el('div', { title: p }, p), { target: { path: p, isFile: true } }))),
        ['n', fmtSize(g.Size || 0)],
        ['n', fmtCount(files.length)],
        ['n', fmtSize((g.Size || 0) * Math.max(0, files.length - 1))],
      ]));
    }
    body.replaceChildren(rows);
    applySort();
  }

  menus.targetsIn(body);
  return render;
}
