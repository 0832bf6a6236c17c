// The Not read tab: the folders the scan could not read, and why.
import { finder, tableRow } from './dom.js';
import { countOf, fmtCount } from './format.js';
import { sortable } from './tables.js';
import { platformText, tpl } from './texts.js';

// The hint above the unreadable folders; the way to more rights only where
// the shell can restart the program with them (`canElevate`).
export function problemsHint(s, platform, canElevate = true) {
  const count = fmtCount(s.ErrorCount || 0);
  const one = s.ErrorCount === 1;
  if (s.Elevated) {
    const text = one ? '{count} folder could not be read even as administrator.'
      : '{count} folders could not be read even as administrator.';
    return tpl(platformText(text, platform), { count });
  }
  const listed = (s.Errors || []).length;
  let t = `${countOf(s.ErrorCount || 0, 'folder')} could not be read with your account.`;
  if (canElevate) t += ` Use "${platformText('Run as administrator', platform)}" (top right) to include ${one ? 'it' : 'them'}.`;
  if ((s.ErrorCount || 0) > listed) t += ` The first ${fmtCount(listed)} are listed.`;
  return t;
}

// Returns render().
export function mountProblems(panel, { store, menus }) {
  const $ = finder(panel);
  const body = $('problemsBody');
  const applySort = sortable(body, store);

  function render() {
    const s = store.get('summary');
    $('problemsHint').textContent = problemsHint(s, store.get('platform'), store.get('traits').CanElevate);
    const rows = document.createDocumentFragment();
    for (const e of s.Errors || []) {
      rows.appendChild(tableRow({}, e, [['wrap', e.Path], [null, e.Err]], { target: { path: e.Path, isFile: false } }));
    }
    body.replaceChildren(rows);
    applySort();
  }

  menus.targetsIn(body);
  return render;
}
