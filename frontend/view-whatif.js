// The What if tab: how much space the ticked file types take in files not
// changed for a chosen time. The category-by-age table is asked for once
// per result; the ticks stay while the result is shown.
import { el, finder, pbar } from './dom.js';
import { countOf, fmtSize, share } from './format.js';
import { rootSizeOf } from './store.js';

// Categories ticked in "What if" when nothing was chosen yet.
export const WHATIF_DEFAULTS = ['Disk images (ISO, VHD)', 'Archives', 'Backup files'];

// The size in the mode of a category-by-age row, all five bands.
export function catAgeSize(row, mode) {
  return (row.Age || []).reduce((t, b) => t + (b[mode] || 0), 0);
}

// The "What if" result for the ticked categories and files not changed for
// the age band `age` (0 to 4) or longer: {size, files, share, line, note}.
export function whatIf(rows, ticked, age, mode, rootSize, ageText) {
  let size = 0;
  let files = 0;
  const names = [];
  for (const r of rows || []) {
    if (!ticked.has(r.Category)) continue;
    names.push(r.Category);
    (r.Age || []).forEach((b, i) => {
      if (i < age) return;
      size += b[mode] || 0;
      files += b.Files || 0;
    });
  }
  const pct = share(size, rootSize);
  return {
    size,
    files,
    share: pct,
    line: `${countOf(files, 'file')} · ${pct.toFixed(1)}% of this scan`,
    note: !(rows || []).length ? 'No files in this scan, so no file types to pick.'
      : !names.length ? 'Pick at least one file type.'
      : age > 0 ? `${names.join(', ')}, not changed for ${ageText}.` : `${names.join(', ')}, whatever their age.`,
  };
}

// Returns render().
export function mountWhatIf(panel, { svc, store }) {
  const $ = finder(panel);
  let catAge = null;

  async function render() {
    if (!catAge) catAge = (await svc.call('CatAge')) || [];
    const box = $('wiCats');
    const prior = [...box.querySelectorAll('input[type=checkbox]')];
    const ticked = new Set(prior.length ? prior.filter((c) => c.checked).map((c) => c.value) : WHATIF_DEFAULTS);
    const lines = document.createDocumentFragment();
    for (const r of catAge) {
      lines.appendChild(el('label', {},
        el('input', { type: 'checkbox', value: r.Category, checked: ticked.has(r.Category) }),
        el('span', {}, r.Category),
        el('span', { class: 'sz' }, fmtSize(catAgeSize(r, store.get('mode'))))));
    }
    box.replaceChildren(lines);
    showResult();
  }

  function showResult() {
    if (!catAge) return;
    const ticked = new Set([...$('wiCats').querySelectorAll('input[type=checkbox]:checked')].map((c) => c.value));
    const age = $('wiAge');
    const r = whatIf(catAge, ticked, Number(age.value) || 0, store.get('mode'), rootSizeOf(store),
      age.options[age.selectedIndex] ? age.options[age.selectedIndex].text : '');
    $('wiResult').replaceChildren(
      el('div', { class: 'big' }, fmtSize(r.size)),
      el('div', {}, r.line),
      el('div', { class: 'muted' }, r.note),
      pbar(r.share));
  }

  $('wiCats').addEventListener('change', showResult);
  $('wiAge').addEventListener('change', showResult);
  // A new result starts again from the default ticks.
  store.watch(['result'], () => {
    catAge = null;
    $('wiCats').textContent = '';
  });
  return render;
}
