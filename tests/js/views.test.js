// The page's controller logic, run in node on the page's own markup (a
// small stand-in document) against a fake service: the busy state of a
// scan, the scan's end before its start is answered, the live list, the
// comparison control and the folder tree's keyboard moves.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import { mountPage, start } from '../../frontend/app.js';
import { makeEvent, makeWindow, parseDocument, unrefTimers } from './fake_dom.js';

const html = fs.readFileSync(new URL('../../frontend/index.html', import.meta.url), 'utf8');

unrefTimers();

// Lets every answer and reaction already due run (no waiting on time).
const settle = () => new Promise((r) => setImmediate(r));

// A promise settled from outside: an answer the test gives when it chooses.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const ROOT = { ID: 0, Kind: 'folder', Name: '/data', Path: '/data', Size: 1000, Alloc: 4096, Files: 4, Dirs: 3, HasKids: true };
const KIDS = {
  0: [
    { ID: -1, Kind: 'files', Name: 'Files in this folder', Path: '/data', Size: 100, Alloc: 4096, Files: 1, Dirs: 0 },
    { ID: 1, Kind: 'folder', Name: 'a', Path: '/data/a', Size: 600, Alloc: 4096, Files: 2, Dirs: 1, HasKids: true },
    { ID: 2, Kind: 'folder', Name: 'b', Path: '/data/b', Size: 300, Alloc: 4096, Files: 1, Dirs: 0, HasKids: false },
  ],
  1: [{ ID: 3, Kind: 'folder', Name: 'c', Path: '/data/a/c', Size: 600, Alloc: 4096, Files: 2, Dirs: 0, HasKids: false }],
};
const SUMMARY = {
  Root: ROOT, RootPath: '/data', FileSystem: 'ext4', Finished: '5 Mar 2026 14:07', ElapsedMs: 1200, FastScan: false,
  Cancelled: false, ErrorCount: 0, Errors: [], Elevated: false, HasOwners: false, HasDupes: false, Links: 0,
  CloudOnly: { Files: 0, Size: 0 }, HardLinks: { Files: 0, Size: 0 },
};
const DRIVES = [
  { Path: '/', Label: '', Type: 'Local', Total: 100, Free: 40 },
  { Path: '/media/usb', Label: 'USB', Type: 'Removable', Total: 100, Free: 90 },
];

// A service whose answers come from `answers` (a value, or a function of
// the call's arguments); it records every call and emits events on demand.
function fakeService(answers) {
  const calls = [];
  const listeners = {};
  return {
    calls,
    called: (method) => calls.filter((c) => c[0] === method),
    call(method, ...args) {
      calls.push([method, ...args]);
      if (!(method in answers)) return Promise.reject(new Error(`no answer for ${method}`));
      const a = answers[method];
      return Promise.resolve().then(() => (typeof a === 'function' ? a(...args) : structuredClone(a)));
    },
    on(name, fn) {
      (listeners[name] ||= []).push(fn);
    },
    emit(name, ...values) {
      for (const fn of listeners[name] || []) fn(...values);
    },
  };
}

// The page mounted on a fresh document and started: Info and Drives answered.
async function openPage(answers = {}, storage = new Map()) {
  const doc = parseDocument(html);
  const win = makeWindow(doc, { storage });
  Object.assign(globalThis, { document: doc, window: win, NodeFilter: { SHOW_TEXT: 4 } });
  const svc = fakeService({
    Info: { Platform: 'linux', Version: '1.0', Elevated: false },
    Drives: DRIVES,
    Summary: SUMMARY,
    Snapshots: [],
    Children: (id) => structuredClone(KIDS[id] || []),
    ...answers,
  });
  const page = mountPage(doc, svc);
  await start(page);
  await settle();
  const $ = (id) => doc.getElementById(id);
  const shown = () => ['startView', 'scanView', 'resultView'].filter((v) => !$(v).hidden);
  const notice = () => ($('toast').hidden ? '' : $('toast').textContent);
  return { doc, win, svc, page, $, shown, notice };
}

// Starts a scan of /data from the path box and answers it.
async function scanned(p, { finish = true } = {}) {
  p.$('path').value = '/data';
  p.$('scanBtn').click();
  await settle();
  if (finish) {
    p.svc.emit('done');
    await settle();
  }
}

test('the Leave out box sends its patterns with the scan, is kept for the next start and waits while a scan runs', async () => {
  const storage = new Map();
  const p = await openPage({ StartScan: null }, storage);
  const { $ } = p;
  assert.strictEqual($('exclude').value, '');
  $('exclude').value = ' node_modules ;; *.iso;/var/cache ';
  $('exclude').dispatchEvent(makeEvent('change'));
  $('path').value = '/data';
  $('exclude').dispatchEvent(makeEvent('keydown', { key: 'Enter' }));
  await settle();
  assert.deepStrictEqual(p.svc.called('StartScan'), [['StartScan', '/data',
    { Owners: false, Dupes: false, Remember: true, Exclude: ['node_modules', '*.iso', '/var/cache'] }]]);
  assert.strictEqual($('exclude').disabled, true, 'not changed while the scan runs');
  p.svc.emit('done');
  await settle();
  assert.strictEqual($('exclude').disabled, false);

  const again = await openPage({}, storage);
  assert.strictEqual(again.$('exclude').value, ' node_modules ;; *.iso;/var/cache ');
});

test('a page opened on a result the service holds (a saved scan) shows it without scanning', async () => {
  const p = await openPage({ Info: { Platform: 'linux', Version: '1.0', Elevated: false, HasResult: true } });
  assert.deepStrictEqual(p.shown(), ['resultView']);
  assert.strictEqual(p.svc.called('Summary').length, 1);
  assert.strictEqual(p.svc.called('StartScan').length, 0);
  // A folder named on the command line is scanned instead.
  const q = await openPage({
    Info: { Platform: 'linux', Version: '1.0', Elevated: false, HasResult: true, StartPath: '/data' },
    StartScan: null,
  });
  assert.deepStrictEqual(q.svc.called('StartScan').map((c) => c[1]), ['/data']);
  assert.strictEqual(q.svc.called('Summary').length, 0);
});

test('a scan makes the page busy until its result is there', async () => {
  const answer = deferred();
  const p = await openPage({ StartScan: () => answer.promise, CancelScan: null });
  const { $ } = p;
  const chips = () => $('drives').querySelectorAll('button');
  const busy = () => ({
    scan: !$('scanBtn').hidden,
    stop: !$('cancelBtn').hidden,
    disabled: ['browseBtn', 'owners', 'dupes', 'exportBtn'].filter((id) => $(id).disabled),
    chips: chips().map((b) => b.disabled),
  });
  const idle = { scan: true, stop: false, disabled: ['exportBtn'], chips: [false, false] };
  assert.deepStrictEqual(busy(), idle, 'before any scan: nothing to export');

  $('path').value = '  /data  ';
  $('scanBtn').click();
  $('scanBtn').click(); // a second click while the first is on its way
  chips()[1].click();
  await settle();
  assert.deepStrictEqual(p.svc.called('StartScan'), [['StartScan', '/data', { Owners: false, Dupes: false, Remember: true }]]);
  assert.strictEqual($('path').value, '/data');
  assert.deepStrictEqual(busy(), idle, 'not busy before the service accepts the scan');
  assert.deepStrictEqual(p.shown(), ['startView']);

  answer.resolve(null);
  await settle();
  const scanning = { scan: false, stop: true, disabled: ['browseBtn', 'owners', 'dupes', 'exportBtn'], chips: [true, true] };
  assert.deepStrictEqual(busy(), scanning);
  assert.deepStrictEqual(p.shown(), ['scanView']);
  $('cancelBtn').click();
  assert.strictEqual(p.svc.called('CancelScan').length, 1);

  p.svc.emit('done');
  assert.deepStrictEqual(busy(), scanning, 'busy until the summary is there');
  await settle();
  assert.deepStrictEqual(busy(), { scan: true, stop: false, disabled: [], chips: [false, false] });
  assert.deepStrictEqual(p.shown(), ['resultView']);
  assert.strictEqual(p.notice(), '');
});

test('a scan that fails to start, or fails while it runs, leaves the page idle with the reason', async () => {
  let refuse = true;
  const p = await openPage({
    StartScan: () => (refuse ? Promise.reject(new Error('cannot read /data: access denied')) : null),
  });
  const { $ } = p;
  await scanned(p, { finish: false });
  assert.strictEqual(p.notice(), 'cannot read /data: access denied');
  assert.deepStrictEqual(p.shown(), ['startView']);
  assert.ok(!$('scanBtn').hidden && !$('browseBtn').disabled);

  // Refused once, the next request goes through.
  refuse = false;
  await scanned(p, { finish: false });
  assert.deepStrictEqual(p.shown(), ['scanView']);
  p.svc.emit('failed', 'the drive went away');
  assert.strictEqual(p.notice(), 'the drive went away');
  assert.deepStrictEqual(p.shown(), ['startView'], 'no earlier result to go back to');
  assert.ok(!$('scanBtn').hidden && $('cancelBtn').hidden && !$('owners').disabled);
  assert.ok($('exportBtn').disabled, 'nothing to export');

  // With a result shown before, a failed scan goes back to it.
  await scanned(p);
  await scanned(p, { finish: false });
  p.svc.emit('failed', 'stopped');
  assert.deepStrictEqual(p.shown(), ['resultView']);
  assert.ok(!$('exportBtn').disabled);

  // An empty path box takes the focus instead of starting a scan.
  const before = p.svc.called('StartScan').length;
  $('path').value = '   ';
  $('scanBtn').click();
  await settle();
  assert.strictEqual(p.svc.called('StartScan').length, before);
  assert.strictEqual(p.doc.activeElement, $('path'));
});

test('a scan that ends before its start is answered shows the scan, then its result', async () => {
  const answer = deferred();
  const p = await openPage({ StartScan: () => answer.promise });
  const views = [];
  p.page.store.watch(['view'], (s) => views.push(s.view));
  await scanned(p, { finish: false });
  p.svc.emit('progress', { Files: 5, Bytes: 10, Dirs: 1, ElapsedMs: 100, Live: [] });
  p.svc.emit('done');
  await settle();
  assert.strictEqual(p.svc.called('Summary').length, 0, 'the end waits for the answer');
  assert.deepStrictEqual(views, []);
  answer.resolve(null);
  await settle();
  assert.deepStrictEqual(views, ['scanView', 'resultView']);
  assert.strictEqual(p.svc.called('Summary').length, 1);
  assert.strictEqual(p.$('pFiles').textContent, '0', 'progress from before the answer is not shown');
});

test('the live list follows the progress reports, its rows kept in place', async () => {
  const p = await openPage({ StartScan: null });
  const { $ } = p;
  const list = $('liveList');
  const rows = () => list.children.map((r) => [r.children[0].textContent, r.children[0].title,
    r.children[1].firstChild.style.width, r.children[2].textContent]);
  const report = (extra) => p.svc.emit('progress', { Files: 1234, Bytes: 2048, Dirs: 12, ElapsedMs: 2345, Errors: 0, ...extra });

  report({ Live: [{ Name: 'x', Size: 1 }] });
  assert.strictEqual(list.children.length, 0, 'no report is shown before a scan starts');
  await scanned(p, { finish: false });

  report({ Current: '/data/a', Live: [{ Name: 'a', Size: 2048 }, { Name: '', Size: 512 }, { Name: 'b', Size: 0 }] });
  assert.deepStrictEqual(['pFiles', 'pBytes', 'pDirs', 'pTime', 'pErrors', 'pCurrent'].map((id) => $(id).textContent),
    ['1,234', '2.0 KB', '12', '2.3 s', '', '/data/a']);
  assert.deepStrictEqual(rows(), [
    ['a', 'a', '100.0%', '2.0 KB'],
    ['Files in this folder', 'Files in this folder', '25.0%', '512 B'],
    ['b', 'b', '0.0%', '0 B'],
  ]);
  const first = list.children[0];

  report({ Errors: 3, Live: [{ Name: 'b', Size: 4096 }, { Name: 'a', Size: 1024 }] });
  assert.strictEqual(list.children[0], first, 'the same row shows the new first entry');
  assert.deepStrictEqual(rows(), [['b', 'b', '100.0%', '4.0 KB'], ['a', 'a', '25.0%', '1.0 KB']]);
  assert.strictEqual($('pCurrent').textContent, '/data/a', 'a report without a folder keeps the last one');
  assert.strictEqual($('pErrors').textContent, ' · 3 not readable');

  report({ Live: Array.from({ length: 40 }, (_, i) => ({ Name: `d${i}`, Size: 100 - i })) });
  assert.strictEqual(list.children.length, 25);
  assert.strictEqual(list.children[0], first);

  // Comparing duplicates: the line says how far, the list stays.
  report({ Phase: 'duplicates', HashDone: 1024, HashTotal: 4096, Live: [] });
  assert.strictEqual($('pCurrent').textContent, 'Comparing files for duplicates: 1.0 KB of 4.0 KB read (25%)');
  assert.strictEqual(list.children.length, 25);

  p.svc.emit('done');
  report({ Files: 99, Live: [] });
  assert.strictEqual($('pFiles').textContent, '1,234', 'reports after the end are not shown');
  await settle();

  // The next scan starts from nothing.
  await scanned(p, { finish: false });
  assert.deepStrictEqual(['pFiles', 'pBytes', 'pDirs', 'pTime', 'pErrors', 'pCurrent'].map((id) => $(id).textContent),
    ['0', '0 B', '0', '0.0 s', '', '']);
  assert.strictEqual(list.children.length, 0);
});

test('the Export menu saves the whole scan, opens a saved one and compares with one, with the system dialogs only', async () => {
  let summary = SUMMARY;
  const p = await openPage({
    StartScan: null,
    Summary: () => structuredClone(summary),
    SaveScan: '/home/ann/data.ksc.gz',
    OpenScan: () => {
      summary = { ...SUMMARY, LoadedFrom: '/srv/old.ksc.gz', Finished: '1 Feb 2026 09:30' };
      return '/srv/old.ksc.gz';
    },
    CompareFile: { ID: '/srv/older.ksc.gz', When: '1 Jan 2026 08:00', Size: 400, Alloc: 4096 },
  });
  const { $ } = p;
  await scanned(p);
  const item = (act) => $('exportMenu').querySelector(`[data-scan="${act}"]`);
  const click = async (act) => {
    $('exportBtn').click();
    item(act).click();
    await settle();
    await settle();
  };
  assert.ok(!item('save').hidden && !item('open').hidden && !item('compare').hidden);

  await click('save');
  assert.strictEqual(p.svc.called('SaveScan').length, 1);
  assert.strictEqual(p.notice(), 'Saved data.ksc.gz');

  await click('open');
  assert.deepStrictEqual(p.shown(), ['resultView']);
  const where = $('summary').querySelector('.where');
  assert.strictEqual(where.textContent, '/data · ext4 · loaded from the saved scan old.ksc.gz · scanned 1 Feb 2026 09:30');
  assert.strictEqual(where.getAttribute('title'), 'Saved scan: /srv/old.ksc.gz');

  await click('compare');
  assert.strictEqual($('summary').querySelector('.delta').textContent, '+600 Bsince 1 Jan 2026 08:00');
  assert.strictEqual($('compareSel').value, '/srv/older.ksc.gz');
  assert.ok(!$('compareSel').parentNode.hidden);

  // A page in a browser has no file dialogs here: the items are not offered.
  const b = await openPage({ Info: { Platform: 'linux', Version: '1.0', NativeDialogs: false } });
  assert.ok(['save', 'open', 'compare'].every((a) =>
    b.$('exportMenu').querySelector(`[data-scan="${a}"]`).hidden));
});

test('the start view opens a saved scan with the system dialog, where the shell has one', async () => {
  const p = await openPage({
    Summary: () => ({ ...structuredClone(SUMMARY), LoadedFrom: '/srv/old.ksc.gz', Finished: '1 Feb 2026 09:30' }),
    OpenScan: '/srv/old.ksc.gz',
  });
  assert.deepStrictEqual(p.shown(), ['startView']);
  assert.ok(!p.$('startSaved').hidden);
  p.$('openSavedBtn').click();
  await settle();
  await settle();
  assert.strictEqual(p.svc.called('OpenScan').length, 1);
  assert.deepStrictEqual(p.shown(), ['resultView']);
  assert.match(p.$('summary').querySelector('.where').textContent, /loaded from the saved scan old\.ksc\.gz/);

  // Cancelled, the dialog leaves the start view as it was.
  const c = await openPage({ OpenScan: '' });
  c.$('openSavedBtn').click();
  await settle();
  assert.deepStrictEqual(c.shown(), ['startView']);
  assert.strictEqual(c.svc.called('Summary').length, 0);

  const b = await openPage({ Info: { Platform: 'linux', Version: '1.0', NativeDialogs: false } });
  assert.ok(b.$('startSaved').hidden, 'a page in a browser has no open dialog to offer');
});

test('the comparison control lists earlier scans, compares with one and puts itself back on failure', async () => {
  const snaps = [
    { ID: 's1', When: '1 Mar 2026 10:00', Size: 800 },
    { ID: 's2', When: '2 Mar 2026 10:00', Size: 900 },
  ];
  let compareFails = false;
  const p = await openPage({
    StartScan: null,
    Snapshots: snaps,
    Compare: (id) => {
      if (compareFails) throw new Error('the saved scan cannot be read');
      return { ID: id, When: '1 Mar 2026 10:00', Size: 800, Alloc: 4096 };
    },
  });
  const { $ } = p;
  await scanned(p);
  await settle(); // the list of earlier scans
  const options = () => $('compareSel').options.map((o) => [o.value, o.textContent, o.selected]);
  assert.deepStrictEqual(options(), [
    ['', 'Compare with an earlier scan…', false],
    ['s1', '1 Mar 2026 10:00 (800 B)', false],
    ['s2', '2 Mar 2026 10:00 (900 B)', false],
  ]);
  assert.ok(!$('compareSel').parentNode.hidden);
  assert.ok(!$('treeBody').closest('table').classList.contains('comparing'));

  const choose = async (value) => {
    $('compareSel').value = value;
    $('compareSel').dispatchEvent(makeEvent('change'));
    await settle();
    await settle();
  };
  await choose('s1');
  assert.deepStrictEqual(p.svc.called('Compare'), [['Compare', 's1']]);
  const delta = $('summary').querySelector('.delta');
  assert.strictEqual(delta.textContent, '+200 Bsince 1 Mar 2026 10:00');
  assert.ok($('treeBody').closest('table').classList.contains('comparing'), 'the tree shows the changes');
  // The control is drawn again: the compared scan chosen, listed once.
  assert.deepStrictEqual(options(), [
    ['', 'Compare with an earlier scan…', false],
    ['s1', '1 Mar 2026 10:00', true],
    ['s2', '2 Mar 2026 10:00 (900 B)', false],
  ]);

  compareFails = true;
  await choose('s2');
  assert.strictEqual(p.notice(), 'the saved scan cannot be read');
  assert.strictEqual($('compareSel').value, 's1', 'back on the scan still compared');
  assert.strictEqual(p.svc.called('Summary').length, 2, 'no summary asked for after the failure');
});

test('the comparison control hides itself while there is no earlier scan', async () => {
  const p = await openPage({ StartScan: null, Snapshots: [] });
  await scanned(p);
  await settle();
  assert.ok(p.$('compareSel').parentNode.hidden);
});

test('the folder tree moves, opens and closes by keyboard', async () => {
  const later = {};
  const p = await openPage({
    StartScan: null,
    Children: (id) => (later[id] ? later[id].promise : structuredClone(KIDS[id] || [])),
  });
  const { $ } = p;
  await scanned(p);
  await settle();
  const body = $('treeBody');
  const rows = () => body.rows.map((r) => r.querySelector('.label').textContent + '@' + r.dataset.depth);
  const row = (name) => body.rows.find((r) => r.querySelector('.label').textContent === name);
  const selected = () => body.querySelectorAll('tr.sel').map((r) => r.querySelector('.label').textContent);
  const key = (name, k) => {
    const e = makeEvent('keydown', { key: k });
    row(name).querySelector('.label').dispatchEvent(e);
    return e.defaultPrevented;
  };

  // Opened with the result: the top folder and its children, largest first.
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'b@1', 'Files in this folder@1']);
  row('/data').click();
  assert.deepStrictEqual(selected(), ['/data']);
  assert.ok(key('/data', 'ArrowDown'));
  assert.deepStrictEqual(selected(), ['a']);
  assert.strictEqual(p.doc.activeElement, row('a'));
  assert.strictEqual(p.page.store.get('selId'), 1, 'the map starts from the chosen folder');
  key('a', 'ArrowDown');
  key('b', 'ArrowDown');
  assert.deepStrictEqual(selected(), ['Files in this folder']);
  key('Files in this folder', 'ArrowDown');
  assert.deepStrictEqual(selected(), ['Files in this folder'], 'the last row stays chosen');
  assert.strictEqual(p.page.store.get('selId'), 2, 'a row of files chooses no folder');
  key('Files in this folder', 'ArrowUp');
  key('b', 'ArrowUp');
  assert.deepStrictEqual(selected(), ['a']);

  // Right opens a closed folder; its children come in under it.
  assert.ok(key('a', 'ArrowRight'));
  await settle();
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'c@2', 'b@1', 'Files in this folder@1']);
  assert.ok(row('a').classList.contains('open'));
  assert.strictEqual(row('a').querySelector('.twisty').textContent, '▼');
  key('a', 'ArrowRight');
  await settle();
  assert.strictEqual(p.svc.called('Children').filter((c) => c[1] === 1).length, 1, 'an open folder is not asked again');
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'c@2', 'b@1', 'Files in this folder@1'], 'and stays open');

  // Left closes it; Enter toggles; neither does anything on a folder without children.
  assert.ok(key('a', 'ArrowLeft'));
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'b@1', 'Files in this folder@1']);
  assert.strictEqual(row('a').querySelector('.twisty').textContent, '▶');
  key('a', 'ArrowLeft');
  await settle();
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'b@1', 'Files in this folder@1'], 'a closed folder stays closed');
  key('a', 'Enter');
  await settle();
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'c@2', 'b@1', 'Files in this folder@1']);
  key('a', 'Enter');
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'b@1', 'Files in this folder@1']);
  const asked = p.svc.called('Children').length;
  key('b', 'ArrowRight');
  key('b', 'Enter');
  key('Files in this folder', 'ArrowRight');
  await settle();
  assert.strictEqual(p.svc.called('Children').length, asked, 'nothing to open');
  assert.ok(!key('a', 'x'), 'other keys are left to the page');

  // Closed again before its children arrive: they are not shown.
  later[1] = deferred();
  key('a', 'ArrowRight');
  key('a', 'ArrowLeft');
  later[1].resolve(structuredClone(KIDS[1]));
  await settle();
  assert.deepStrictEqual(rows(), ['/data@0', 'a@1', 'b@1', 'Files in this folder@1']);
  assert.ok(!row('a').classList.contains('open'));
});

test('after the event stream comes back, a scan whose end was missed ends', async () => {
  const later = { ...SUMMARY, Finished: '5 Mar 2026 15:10', ElapsedMs: 800 };
  const cases = [
    // [what, a result shown before the scan, where scanning stands, the view after, a notice]
    ['finished meanwhile, the first scan', false, { Running: false, Failed: '' }, 'resultView', ''],
    ['finished meanwhile, after an earlier scan', true, { Running: false, Failed: '' }, 'resultView', ''],
    ['failed meanwhile, the first scan', false, { Running: false, Failed: 'cannot read /x: access denied' }, 'startView', 'cannot read /x: access denied'],
    ['failed meanwhile, after an earlier scan', true, { Running: false, Failed: 'cannot read /x: access denied' }, 'resultView', 'cannot read /x: access denied'],
    ['still running', true, { Running: true, Failed: '' }, 'scanView', ''],
    ['the service not answering yet', false, new Error('the service is not available'), 'scanView', ''],
  ];
  for (const [what, earlier, now, view, notice] of cases) {
    let state = { Running: true, Failed: '' };
    const p = await openPage({
      StartScan: null,
      Summary: () => structuredClone(later),
      ScanState: () => (state instanceof Error ? Promise.reject(state) : structuredClone(state)),
    });
    if (earlier) await scanned(p);
    await scanned(p, { finish: false });
    assert.deepStrictEqual(p.shown(), ['scanView'], what);
    state = now;
    p.svc.emit('reconnected');
    await settle();
    await settle();
    assert.deepStrictEqual(p.shown(), [view], what);
    if (view === 'resultView' && !notice) assert.strictEqual(p.page.store.get('summary').Finished, later.Finished, what);
    assert.strictEqual(p.notice(), notice, what);
    // Not scanning: nothing to ask.
    if (view !== 'scanView') {
      const asked = p.svc.called('ScanState').length;
      p.svc.emit('reconnected');
      await settle();
      assert.strictEqual(p.svc.called('ScanState').length, asked, what);
    }
  }
});

test('forgetting saved scans asks first in the page\'s own dialog', async () => {
  const p = await openPage({ ForgetScans: null });
  const ask = p.$('forgetAsk');
  const button = (act) => ask.querySelector(`button[data-act="${act}"]`);
  const cases = [
    // [what, how the question is left, whether the scans are forgotten]
    ['kept', () => button('keep').click(), false],
    ['closed with Escape', () => ask.close(), false],
    ['forgotten', () => button('forget').click(), true],
  ];
  for (const [what, answer, forgets] of cases) {
    const before = p.svc.called('ForgetScans').length;
    p.$('forgetBtn').click();
    await settle();
    assert.ok(ask.open, `${what}: the question is shown`);
    answer();
    await settle();
    assert.ok(!ask.open, what);
    assert.strictEqual(p.svc.called('ForgetScans').length - before, forgets ? 1 : 0, what);
    if (forgets) assert.strictEqual(p.notice(), 'Saved scans forgotten', what);
  }
  // The About dialog and the question open on their safe buttons.
  assert.ok(p.$('about').querySelector('button.primary').hasAttribute('autofocus'));
  assert.ok(button('keep').hasAttribute('autofocus') && !button('forget').hasAttribute('autofocus'));
});

test('drive buttons: long mount points cut in the middle, and those past the room in the "+n" menu', async () => {
  const GB = 1024 ** 3;
  const mounts = ['client-alpha', 'client-beta', 'client-gamma', 'archive 2023', 'archive 2024', 'scratch'].map((name, i) => ({
    Path: `/mnt/storage/projects/${name}`, Label: i === 5 ? 'Scratch' : '', Type: 'Local', Total: 100 * GB, Free: (10 + i) * GB,
  }));
  const answer = deferred();
  const p = await openPage({ Drives: mounts, StartScan: () => answer.promise });
  const { $, doc, win } = p;
  const chips = [...$('drives').querySelectorAll('button')];
  const names = chips.map((c) => c.querySelector('span').textContent);
  assert.deepStrictEqual(names, ['/mnt/stora…/client-alpha', '/mnt/storag…/client-beta', '/mnt/stora…/client-gamma',
    '/mnt/stora…/archive 2023', '/mnt/stora…/archive 2024', '/mnt/storag…ects/scratch']);
  assert.deepStrictEqual(chips.map((c) => c.title), mounts.map((d, i) =>
    `${d.Path}${d.Label ? ` (${d.Label})` : ''}\n${10 + i}.0 GB free of 100 GB`));
  assert.ok(chips.every((c) => !c.hidden), 'with nothing measured, every button is shown');
  assert.ok(doc.querySelector('.drive-more').hidden);

  // A path row with room for two buttons beside "+n": the other four go
  // into its menu, and come back when the window is wide enough.
  const row = doc.querySelector('.drive-row');
  const more = doc.querySelector('.drive-more');
  row.offsetWidth = 400;
  more.offsetWidth = 50;
  for (const c of chips) c.offsetWidth = 150;
  win.dispatchEvent(makeEvent('resize'));
  assert.deepStrictEqual(chips.map((c) => c.hidden), [false, false, true, true, true, true]);
  assert.ok(!more.hidden);
  assert.strictEqual($('drivesMore').textContent, '+4 ▾');
  assert.strictEqual($('drivesMore').title, '4 more drives');

  $('drivesMore').click();
  const items = [...$('drivesMenu').querySelectorAll('button')];
  assert.ok(!$('drivesMenu').hidden);
  assert.deepStrictEqual(items.map((b) => b.querySelector('.dp').textContent), mounts.slice(2).map((d) => d.Path),
    'the menu names each drive by its whole path');
  assert.deepStrictEqual(items.map((b) => b.title), chips.slice(2).map((c) => c.title));
  doc.body.dispatchEvent(makeEvent('click'));
  assert.ok($('drivesMenu').hidden, 'a click elsewhere closes the menu');
  $('drivesMore').click();
  [...$('drivesMenu').querySelectorAll('button')][3].click();
  await settle();
  assert.ok($('drivesMenu').hidden);
  assert.deepStrictEqual(p.svc.called('StartScan')[0].slice(0, 2), ['StartScan', '/mnt/storage/projects/scratch']);
  answer.resolve(null);
  await settle();
  assert.ok($('drivesMore').disabled, 'no other drive while a scan runs');

  row.offsetWidth = 1200;
  win.dispatchEvent(makeEvent('resize'));
  assert.ok(chips.every((c) => !c.hidden) && more.hidden);

  // In a font where 24 characters do not fit a button (8 px each in 160 px,
  // which the canvas measures at 6), the names are cut shorter, still in the
  // middle, and the button keeps its own tooltip.
  const make = doc.createElement.bind(doc);
  doc.createElement = (tag) => (tag === 'canvas'
    ? { getContext: () => ({ font: '', measureText: (t) => ({ width: Array.from(t).length * 6 }) }) }
    : make(tag));
  globalThis.getComputedStyle = () => ({ fontStyle: 'normal', fontWeight: '400', fontSize: '13.5px', fontFamily: 'sans-serif' });
  for (const c of chips) {
    const name = c.querySelector('span');
    Object.defineProperty(name, 'scrollWidth', { get: () => Array.from(name.textContent).length * 8 });
    Object.defineProperty(name, 'clientWidth', { get: () => Math.min(160, name.scrollWidth) });
  }
  win.dispatchEvent(makeEvent('resize'));
  assert.deepStrictEqual(chips.map((c) => c.querySelector('span').textContent), ['/mnt/s…/client-alpha', '/mnt/st…/client-beta',
    '/mnt/s…/client-gamma', '/mnt/s…/archive 2023', '/mnt/s…/archive 2024', '/mnt/stor…ts/scratch']);
  assert.ok(chips.every((c) => !c.querySelector('span').hasAttribute('title')), 'no tooltip of the name over the button\'s');
});

test('the options row takes short labels, level by level, only while the full ones do not fit', async () => {
  const p = await openPage();
  const row = p.doc.querySelector('.opts');
  const labels = [...row.querySelectorAll('label[data-fit]')];
  const text = (l) => [...l.querySelectorAll('span')].find((s) => !s.hidden).textContent;
  // Laid out at 7 px a character, beside 400 px of the other controls.
  let room = 0;
  Object.defineProperty(row, 'scrollWidth', { get: () => 400 + 7 * labels.map(text).join('').length });
  Object.defineProperty(row, 'clientWidth', { get: () => room });
  const cases = [
    // room, the labels shown, the row's classes (closed up, labels shrinking)
    [1000, ['Space by owner (slower)', 'Find duplicates (reads files, slower)', 'Remember scans'], []],
    [900, ['Space by owner (slower)', 'Find duplicates (slower)', 'Remember scans'], []],
    [800, ['Owners (slower)', 'Find duplicates (slower)', 'Remember scans'], []],
    [760, ['Owners (slower)', 'Find duplicates (slower)', 'Remember'], []],
    [700, ['Owners (slower)', 'Find duplicates (slower)', 'Remember'], ['snug', 'tight']],
    [1000, ['Space by owner (slower)', 'Find duplicates (reads files, slower)', 'Remember scans'], []],
  ];
  for (const [width, want, classes] of cases) {
    room = width;
    p.win.dispatchEvent(makeEvent('resize'));
    assert.deepStrictEqual(labels.map(text), want, `in ${width} px`);
    assert.deepStrictEqual(['snug', 'tight'].filter((c) => row.classList.contains(c)), classes, `in ${width} px`);
  }
  const dupes = labels[1];
  const brief = dupes.querySelector('.short');
  assert.strictEqual(brief.title, `Find duplicates (reads files, slower)\n${dupes.title}`,
    'a short label: the full text, then what it does, as the tooltip');
  assert.ok(!/Windows|OneDrive/.test(brief.title), brief.title);
});

test('fitPath: a long path cut in the middle to the width of its element, the whole path its tooltip', async () => {
  const { fitPath } = await import('../../frontend/dom.js');
  const { setPathSep } = await import('../../frontend/format.js');
  setPathSep('/');
  const doc = parseDocument('<div id="bar"></div>');
  const bar = doc.getElementById('bar');
  // The layout sets 7 px a character in at most `room` px; the canvas
  // measures 6 px, narrower than the layout, so its first cut overflows.
  let room = 210;
  Object.defineProperty(bar, 'scrollWidth', { get: () => bar.textContent.length * 7 });
  Object.defineProperty(bar, 'clientWidth', { get: () => Math.min(room, bar.textContent.length * 7) });
  const make = doc.createElement.bind(doc);
  doc.createElement = (tag) => (tag === 'canvas'
    ? { getContext: () => ({ font: '', measureText: (t) => ({ width: t.length * 6 }) }) }
    : make(tag));
  const style = { fontStyle: 'normal', fontWeight: '600', fontSize: '12px', fontFamily: 'sans-serif' };
  Object.assign(globalThis, { document: doc, getComputedStyle: () => style });

  const long = '/home/ann/a-folder-with-a-long-name/another-long-folder/photos/2026';
  const cases = [
    // room, what the bar must show
    [210, (t) => t.includes('…') && t.endsWith('/photos/2026'.slice(-5)) && t.length * 7 <= 210 && t.length * 7 > 150],
    [1000, (t) => t === long],
    [0, (t) => t === long], // not laid out: nothing to measure
  ];
  for (const [width, ok] of cases) {
    room = width;
    fitPath(bar, long);
    assert.ok(ok(bar.textContent), `in ${width} px: ${bar.textContent}`);
    assert.strictEqual(bar.title, long);
  }
});

test('a folder of thousands of children opens without a row for each; the keys reach its end', async () => {
  const many = Array.from({ length: 1500 }, (_, i) => ({
    ID: 100 + i, Kind: 'folder', Name: `d${String(i).padStart(4, '0')}`, Path: `/data/d${i}`,
    Size: 3000 - i, Alloc: 4096, Files: 0, Dirs: 0, HasKids: false,
  }));
  many.push({ ID: -1, Kind: 'more', Name: '98,500 smaller folders', Path: '/data', Size: 5000, Alloc: 4096, Files: 0, Dirs: 98500 });
  const p = await openPage({ StartScan: null, Children: (id) => (id === 0 ? structuredClone(many) : []) });
  // The panels' box as a browser lays it out: 560 px high, 200 px down the
  // window, the tree's header 30 px high at its top.
  const box = p.doc.querySelector('.panels');
  box.clientHeight = 560;
  box.getBoundingClientRect = () => ({ top: 200, bottom: 760 });
  const table = p.$('treeBody').closest('table');
  table.getBoundingClientRect = () => ({ top: 200 - box.scrollTop, height: 30 + 28 * 1502 });
  table.tHead.offsetHeight = 30;
  await scanned(p);
  await settle();
  const body = p.$('treeBody');
  const model = p.$('tab-folders').treeModel();
  assert.strictEqual(model.length, 1502, 'the top folder and all its rows are in the model');
  assert.ok(body.rows.length < 60, `${body.rows.length} rows in the page`);
  assert.deepStrictEqual(model.slice(0, 3).map((r) => r.name), ['/data', 'd0000', 'd0001']);
  assert.strictEqual(model.at(-1).name, '98,500 smaller folders', 'the smaller folders stay last');

  body.rows[0].click();
  const key = (k) => {
    const e = makeEvent('keydown', { key: k });
    (p.doc.activeElement || body.rows[0]).dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.ok(key('End'));
  const sel = body.querySelectorAll('tr.sel');
  assert.deepStrictEqual(sel.map((r) => r.querySelector('.label').textContent), ['98,500 smaller folders']);
  assert.strictEqual(sel[0], body.rows.at(-1), 'the last row drawn is the list\'s last');
  assert.strictEqual(sel[0].getAttribute('aria-rowindex'), '1503');
  assert.ok(body.rows.length < 60, `${body.rows.length} rows in the page after the end`);
  assert.ok(key('ArrowLeft'), 'Left on a row that does not open goes to its folder');
  assert.deepStrictEqual(body.querySelectorAll('tr.sel').map((r) => r.querySelector('.label').textContent), ['/data']);
  assert.ok(key('Enter'));
  assert.strictEqual(p.$('tab-folders').treeModel().length, 1, 'closed');
});

test('every view follows the size mode when it is next shown', async () => {
  const p = await openPage({
    StartScan: null,
    Treemap: null,
    TopFiles: [{ Path: '/data/a/x.bin', Size: 600, Alloc: 8192, Modified: 0 }, { Path: '/data/y.bin', Size: 100, Alloc: 4096, Modified: 0 }],
  });
  await scanned(p);
  await settle();
  const { $ } = p;
  const shown = () => ({
    summary: $('summary').querySelector('.stat').textContent,
    top: $('treeBody').rows[0].querySelector('.c-size').textContent,
    files: $('filesBody').rows.map((r) => r.cells[2].textContent),
  });
  await p.page.selectTab('files');
  await p.page.selectTab('folders');
  assert.deepStrictEqual(shown(), { summary: '1000 Btotal', top: '1000 B', files: ['600 B', '100 B'] });
  // The mode changes on another tab.
  await p.page.selectTab('map');
  $('sizeMode').value = 'Alloc';
  $('sizeMode').dispatchEvent(makeEvent('change'));
  await settle();
  await p.page.selectTab('folders');
  assert.deepStrictEqual(shown().summary, '4.0 KBon disk');
  assert.deepStrictEqual(shown().top, '4.0 KB', 'the tree\'s top row shows the same mode as the summary');
  assert.deepStrictEqual(p.$('tab-folders').treeModel().map((r) => r.name), ['/data', 'a', 'b', 'Files in this folder'],
    'its folders still open');
  await p.page.selectTab('files');
  assert.deepStrictEqual(shown().files, ['8.0 KB', '4.0 KB']);
  assert.strictEqual(p.svc.called('TopFiles').length, 1, 'the largest files are asked for once per result');
  assert.strictEqual(p.notice(), '');
});
