// The start view: a card for each drive, with its use of space; a click
// scans it. Shown until the first scan starts.
import { el, finder } from './dom.js';
import { fmtSize, midCut, share } from './format.js';

// The longest drive name a toolbar button and a card title show, in
// characters (a card title is in a larger bold font); longer mount points
// are cut in their middle.
export const CHIP_CHARS = 24;
export const CARD_CHARS = 19;

// What a drive button and a drive card show. On Windows a drive is named by
// its letter and colon; on Linux by its mount point, cut in the middle when
// long (the start and the last folder stay, so two mounts under one long
// folder still differ). The tooltip holds the whole path and the free space.
export function driveView(d, platform) {
  const total = d.Total || 0;
  const free = d.Free || 0;
  const used = total - free;
  const pct = Math.max(0, Math.min(share(used, total), 100));
  const path = String(d.Path);
  const linux = platform === 'linux';
  const name = linux ? midCut(path, CHIP_CHARS, undefined, '/') : path.slice(0, 2);
  const cardName = linux ? midCut(path, CARD_CHARS, undefined, '/') : path.slice(0, 2);
  const whole = d.Label ? `${path} (${d.Label})` : path;
  const room = `${fmtSize(free)} free of ${fmtSize(total)}`;
  return {
    name,
    title: d.Label ? `${cardName} ${d.Label}` : cardName,
    free: room,
    tip: `${whole}\n${room}`,
    miniWidth: pct.toFixed(0) + '%',
    barWidth: pct.toFixed(1) + '%',
    usage: `${fmtSize(used)} used · ${fmtSize(free)} free of ${fmtSize(total)}`,
    kind: `${d.Type} drive`,
  };
}

// pick(path) scans a drive; openSaved() opens a saved scan through the
// system's open dialog, offered only where the shell has one.
export function mountStart(panel, { store, pick, openSaved }) {
  const $ = finder(panel);
  $('openSavedBtn').addEventListener('click', () => openSaved());
  store.watch(['traits'], (s) => { $('startSaved').hidden = !(s.traits && s.traits.NativeDialogs); });

  function drawCards(list) {
    const cards = document.createDocumentFragment();
    for (const d of list || []) {
      const v = driveView(d, store.get('platform'));
      cards.appendChild(el('button', { class: 'drive-card', title: v.tip, onclick: () => pick(d.Path) },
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
