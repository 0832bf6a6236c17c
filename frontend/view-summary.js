// The summary above the result tabs: the result's figures, the change since
// the earlier scan compared with and the control that chooses it, the scan
// line, and the notes under them (stopped early, unreadable folders,
// online-only files, hard links, links not followed).
import { el } from './dom.js';
import { countOf, fmtChange, fmtCount, fmtSecs, fmtSize } from './format.js';
import { platformText, tpl } from './texts.js';

// The scan line under the summary figures.
export function whereLine(s, platform) {
  const fast = s.FastScan ? ' · fast scan' : '';
  return {
    text: `${s.RootPath} · ${s.FileSystem || 'unknown'}${fast} · scanned ${s.Finished}`,
    title: s.FastScan
      ? platformText("Read straight from the drive's file table (run as administrator). Changes from the last few seconds may not show yet.", platform)
      : null,
  };
}

// The notes under the summary, in order: {text, warn, title, link}. `link`
// is the text of a link that asks for a restart with more rights, offered
// only where the shell can restart the program with them (`canElevate`).
export function summaryNotes(s, platform, canElevate = true) {
  const T = (t) => platformText(t, platform);
  const notes = [];
  if (s.Cancelled) notes.push({ text: 'Stopped early: totals are incomplete', warn: true });
  if (s.ErrorCount > 0) {
    notes.push({
      text: `${countOf(s.ErrorCount, 'folder')} could not be read`,
      warn: true,
      link: s.Elevated || !canElevate ? null
        : T(s.ErrorCount === 1 ? 'run as administrator to include it' : 'run as administrator to include them'),
    });
  }
  const cloud = s.CloudOnly || {};
  if (cloud.Files > 0) {
    notes.push({ text: `${countOf(cloud.Files, 'online-only file')} (${fmtSize(cloud.Size)}) not stored on this PC` });
  }
  const hard = s.HardLinks || {};
  if (hard.Files > 0) {
    notes.push({
      text: `${countOf(hard.Files, 'hard link')} counted once (${fmtSize(hard.Size)})`,
      title: T('Windows stores some files once under several names. Each is counted once.'),
    });
  }
  if (s.Links > 0) {
    notes.push({
      text: tpl(T(s.Links === 1 ? '{count} junction or link not followed' : '{count} junctions and links not followed'),
        { count: fmtCount(s.Links) }),
      title: 'Shortcut-like folders that point elsewhere. Not followed, so nothing is counted twice.',
    });
  }
  return notes;
}

// `panel` is the summary box; its notes go right after it.
// The times the comparison list shows, by saved scan: to the minute, and to
// the second where two scans share a minute (several scans in one minute
// would read the same). A saved scan's name holds its start time,
// YYYYMMDD-HHMMSS.
export function snapTimes(list) {
  const seen = new Map();
  for (const s of list) seen.set(s.When, (seen.get(s.When) || 0) + 1);
  const out = new Map();
  for (const s of list) {
    const m = /^\d{8}-\d{4}(\d{2})/.exec(s.ID || '');
    out.set(s.ID, seen.get(s.When) > 1 && m ? `${s.When}:${m[1]}` : s.When);
  }
  return out;
}

// The summary's figures as [value, label] in the size mode `mode`; a count
// of one takes the singular ("1 file", "1 folder").
export function summaryStats(root, mode, elapsedMs) {
  const noun = (n, one) => (Math.trunc(Number(n) || 0) === 1 ? one : `${one}s`);
  return [
    [fmtSize(root[mode]), mode === 'Size' ? 'total' : 'on disk'],
    [fmtCount(root.Files), noun(root.Files, 'file')],
    [fmtCount(root.Dirs), noun(root.Dirs, 'folder')],
    [fmtSecs(elapsedMs), 'scan time'],
  ];
}

export function mountSummary(panel, { svc, store, fail, restartAsAdmin }) {
  function stat(value, label, cls = 'stat') {
    return el('span', { class: cls }, el('b', {}, value), label);
  }

  function draw() {
    const s = store.get('summary');
    const cmp = store.get('compare');
    const platform = store.get('platform');
    const r = s.Root;
    const m = store.get('mode');
    const parts = summaryStats(r, m, s.ElapsedMs).map(([value, label]) => stat(value, label));
    if (cmp) {
      const d = r[m] - (cmp[m] || 0);
      parts.push(stat(fmtChange(d), `since ${cmp.When}`, d < 0 ? 'stat delta down' : 'stat delta'));
    }
    parts.push(compareControl());
    const where = whereLine(s, platform);
    parts.push(el('div', { class: 'where', title: where.title }, where.text));
    panel.replaceChildren(...parts);

    const old = panel.nextElementSibling;
    if (old && old.classList.contains('notes')) old.remove();
    const notes = el('div', { class: 'notes' }, summaryNotes(s, platform, store.get('traits').CanElevate).map((n) =>
      el('span', { class: n.warn ? 'note warn' : 'note', title: n.title }, n.text,
        n.link && [' · ', el('a', { href: '#', onclick: (e) => { e.preventDefault(); restartAsAdmin(); } }, n.link)])));
    panel.after(notes);
  }

  // The earlier scans of this folder to compare with, asked for at each
  // drawing; hidden while there is none.
  function compareControl() {
    const cmp = store.get('compare');
    const sel = el('select', { id: 'compareSel', title: 'Show what changed since an earlier scan of this folder', onchange: onCompare },
      el('option', { value: '' }, 'Compare with an earlier scan…'),
      cmp && el('option', { value: cmp.ID, selected: true }, cmp.When));
    const wrap = el('span', { class: 'compare', hidden: true }, sel);
    svc.call('Snapshots').then((list) => {
      const when = snapTimes(list || []);
      for (const snap of list || []) {
        if (cmp && snap.ID === cmp.ID) continue;
        sel.appendChild(el('option', { value: snap.ID }, `${when.get(snap.ID)} (${fmtSize(snap.Size)})`));
      }
      wrap.hidden = sel.options.length < 2;
    }, () => {});
    return wrap;
  }

  // A chosen scan comes with the summary again (its figures of the earlier
  // scan); a failure puts the control back on what is compared.
  async function onCompare(e) {
    const sel = e.target;
    let s;
    try {
      store.set({ compare: (await svc.call('Compare', sel.value)) || null });
      s = await svc.call('Summary');
    } catch (err) {
      fail(err);
      const cmp = store.get('compare');
      sel.value = cmp ? cmp.ID : '';
      return;
    }
    store.set({ summary: s });
  }

  store.watch(['summary', 'mode'], (s) => {
    if (s.summary) draw();
  });
}
