// The start view: a card for each drive, with its use of space; a click
// scans it. Shown until the first scan starts.
import { el, finder } from './dom.js';
import { fmtSize, share } from './format.js';

// What a drive button and a drive card show. On Windows a drive is named by
// its letter and colon; on Linux by its mount point.
export function driveView(d, platform) {
  const total = d.Total || 0;
  const free = d.Free || 0;
  const used = total - free;
  const pct = Math.max(0, Math.min(share(used, total), 100));
  const name = platform === 'linux' ? d.Path : String(d.Path).slice(0, 2);
  return {
    name,
    title: d.Label ? `${name} ${d.Label}` : name,
    tip: `${fmtSize(free)} free of ${fmtSize(total)}`,
    miniWidth: pct.toFixed(0) + '%',
    barWidth: pct.toFixed(1) + '%',
    usage: `${fmtSize(used)} used · ${fmtSize(free)} free of ${fmtSize(total)}`,
    kind: `${d.Type} drive`,
  };
}

// pick(path) scans a drive.
export function mountStart(panel, { store, pick }) {
  const $ = finder(panel);

  function drawCards(list) {
    const cards = document.createDocumentFragment();
    for (const d of list || []) {
      const v = driveView(d, store.get('platform'));
      cards.appendChild(el('button', { class: 'drive-card', onclick: () => pick(d.Path) },
        el('span', { class: 'title' }, v.title),
        el('span', { class: 'bar' }, el('i', { style: `width:${v.barWidth}` })),
        el('span', { class: 'sub' }, v.usage),
        el('span', { class: 'sub' }, v.kind)));
    }
    $('driveCards').replaceChildren(cards);
  }

  store.watch(['drives'], (s) => drawCards(s.drives));
  store.watch(['view'], (s) => { panel.hidden = s.view !== 'startView'; });
}
