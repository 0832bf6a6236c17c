// The Cleanup tab: places where space can usually be freed, each with what
// it holds, how to free it and, folded, where it is.
import { el, finder, setData } from './dom.js';
import { countOf, fmtCount, fmtSize } from './format.js';
import { platformText } from './texts.js';

// Cleanup paths count as files when they end in a dot and 1 to 8 letters or
// digits.
export function looksLikeFile(p) {
  return /\.[A-Za-z0-9]{1,8}$/.test(p);
}

// "Show where (n)", with "+" when the service stopped listing at 25.
export function showWhere(n) {
  return `Show where (${fmtCount(n)}${n >= 25 ? '+' : ''})`;
}

// Returns render().
export function mountCleanup(panel, { svc, store, menus }) {
  const $ = finder(panel);
  const box = $('cleanupList');

  // Asked for and drawn once per result (its sizes never follow the mode),
  // so opened path lists stay open across tabs.
  let builtFor = 0;
  async function render() {
    const result = store.get('result');
    if (result === builtFor) return;
    const list = (await svc.call('Cleanup')) || [];
    if (store.get('result') !== result) return;
    builtFor = result;
    $('cleanupHint').textContent = platformText(
      'Places where space can usually be freed safely, with the Windows tool or step that does it. Kestrune Scan never deletes anything itself.',
      store.get('platform'));
    if (!list.length) {
      box.replaceChildren(el('p', { class: 'muted' }, 'Nothing obvious to clean up in this scan.'));
      return;
    }
    const total = list.reduce((t, g) => t + (g.Size || 0), 0);
    const out = [el('div', { class: 'total-line' }, 'You could free up to ', el('b', {}, fmtSize(total)), ` in ${countOf(list.length, 'place')}.`)];
    for (const g of list) {
      const paths = g.Paths || [];
      out.push(el('div', { class: 'sugg' },
        el('h3', {}, g.Title),
        el('div', { class: 'amt' }, fmtSize(g.Size || 0)),
        el('div', { class: 'why' }, `${g.Why} ${countOf(g.Files, 'file')}.`),
        el('div', { class: 'how' }, `How: ${g.How}`),
        paths.length > 0 && el('details', { class: 'paths' },
          el('summary', {}, showWhere(paths.length)),
          paths.map((p) => setData(el('div', { class: 'p' }, p), { target: { path: p, isFile: looksLikeFile(p) } })))));
    }
    box.replaceChildren(...out);
  }

  menus.targetsIn(box);
  return render;
}
