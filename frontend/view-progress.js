// The scan view: counters, the folder being read and the live list of the
// largest folders so far, from the service's progress reports.
import { el, finder } from './dom.js';
import { fmtCount, fmtSecs, fmtSize, share } from './format.js';

// The live list: at most 25 rows, bars scaled to the first (largest) entry.
export const LIVE_ROWS = 25;
export function liveRows(live) {
  const list = (live || []).slice(0, LIVE_ROWS);
  const scale = list.length && list[0].Size >= 1 ? list[0].Size : 1;
  return list.map((f) => ({
    name: f.Name || 'Files in this folder',
    width: Math.min(share(f.Size, scale), 100).toFixed(1) + '%',
    size: fmtSize(f.Size),
  }));
}

// The progress line while duplicates are compared.
export function hashLine(done, total) {
  const pct = total > 0 ? Math.round((done * 100) / total) : 100;
  return `Comparing files for duplicates: ${fmtSize(done)} of ${fmtSize(total)} read (${pct}%)`;
}

export function mountProgress(panel, { store }) {
  const $ = finder(panel);

  // A new scan starts from nothing.
  function reset() {
    $('pFiles').textContent = '0';
    $('pBytes').textContent = '0 B';
    $('pDirs').textContent = '0';
    $('pTime').textContent = '0.0 s';
    $('pErrors').textContent = '';
    $('pCurrent').textContent = '';
    $('liveList').textContent = '';
  }

  function show(p) {
    $('pFiles').textContent = fmtCount(p.Files);
    $('pBytes').textContent = fmtSize(p.Bytes);
    $('pDirs').textContent = fmtCount(p.Dirs);
    $('pTime').textContent = fmtSecs(p.ElapsedMs);
    $('pErrors').textContent = p.Errors > 0 ? ` · ${fmtCount(p.Errors)} not readable` : '';
    if (p.Phase === 'duplicates') {
      $('pCurrent').textContent = hashLine(p.HashDone, p.HashTotal);
      return;
    }
    if (p.Current) $('pCurrent').textContent = p.Current;
    // Rows are kept and updated in place so that their bars move smoothly.
    const list = $('liveList');
    const rows = liveRows(p.Live);
    while (list.children.length > rows.length) list.lastChild.remove();
    while (list.children.length < rows.length) {
      list.appendChild(el('div', { class: 'live-row' },
        el('span', { class: 'nm' }), el('span', { class: 'track' }, el('i')), el('span', { class: 'n' })));
    }
    rows.forEach((r, i) => {
      const row = list.children[i];
      row.children[0].textContent = r.name;
      row.children[0].title = r.name;
      row.children[1].firstChild.style.width = r.width;
      row.children[2].textContent = r.size;
    });
  }

  store.watch(['progress'], (s) => (s.progress ? show(s.progress) : reset()));
  store.watch(['view'], (s) => { panel.hidden = s.view !== 'scanView'; });
}
