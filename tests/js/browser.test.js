// The page in a browser, where the shell has no dialogs, no file manager the
// user sees, no elevation and no dropped paths: the page's own folder
// chooser, exports as downloads, the actions that are not offered, the
// notice on a drop, and the browser's clipboard. Run in node on the page's
// own markup (a small stand-in document) against a fake service.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import { mountPage, start } from '../../frontend/app.js';
import { downloadURL, fileNameOf } from '../../frontend/download.js';
import { canGoUp, childPath, crumbs, rootOf } from '../../frontend/view-folders.js';
import { makeEvent, makeWindow, parseDocument, unrefTimers } from './fake_dom.js';

const html = fs.readFileSync(new URL('../../frontend/index.html', import.meta.url), 'utf8');

unrefTimers();

// Lets every answer and reaction already due run (no waiting on time).
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const BROWSER = { NativeDialogs: false, CanReveal: false, CanElevate: false, DropsPaths: false };
const WINDOW = { NativeDialogs: true, CanReveal: true, CanElevate: true, DropsPaths: true };

const SUMMARY = {
  Root: { ID: 0, Kind: 'folder', Name: '/data', Path: '/data', Size: 1000, Alloc: 4096, Files: 4, Dirs: 3, HasKids: false },
  RootPath: '/data', FileSystem: 'ext4', Finished: '5 Mar 2026 14:07', ElapsedMs: 1200, FastScan: false,
  Cancelled: false, ErrorCount: 2, Errors: [{ Path: '/data/x', Err: 'access denied' }, { Path: '/data/y', Err: 'access denied' }],
  Elevated: false, HasOwners: false, HasDupes: false, Links: 0, CloudOnly: { Files: 0, Size: 0 }, HardLinks: { Files: 0, Size: 0 },
};

// A folder tree for Subfolders: path → names; anything else fails as the
// service would.
const DISK = {
  '/': ['data', 'home', 'usr'],
  '/home': ['ann', 'bob'],
  '/home/ann': ['Documents', 'music', 'Pictures'],
  '/home/ann/Documents': [],
  '/usr': ['bin', 'lib', 'share'],
  '/data': ['a', 'b'],
};
function subfolders(path) {
  const p = path === '' ? '/' : path.length > 1 ? path.replace(/\/+$/, '') : path;
  if (p === '/home/bob') throw new Error('cannot read /home/bob: access denied');
  if (!p.startsWith('/')) throw new Error(`not a full path: "${p}"`);
  if (!(p in DISK)) throw new Error(`cannot read ${p}: no such folder`);
  const parent = p === '/' ? '' : p.slice(0, p.lastIndexOf('/')) || '/';
  return { Path: p, Parent: parent, Folders: DISK[p].slice(), More: false };
}

// A service answering from `answers`, recording calls, with a transport.
function fakeService(answers, transport) {
  const calls = [];
  const listeners = {};
  return {
    transport,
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

// The page mounted and started with the shell's `traits`, a result shown.
async function openPage({ traits = BROWSER, answers = {}, transport = 'http', platform = 'linux', win: winInit = {} } = {}) {
  const doc = parseDocument(html);
  const win = makeWindow(doc);
  Object.assign(win, winInit);
  Object.assign(globalThis, { document: doc, window: win, NodeFilter: { SHOW_TEXT: 4 } });
  const svc = fakeService({
    Info: { Platform: platform, Version: '1.0', Elevated: false, ...traits },
    Drives: [],
    Summary: SUMMARY,
    Snapshots: [],
    Children: [],
    Subfolders: subfolders,
    StartScan: null,
    ...answers,
  }, transport);
  const page = mountPage(doc, svc);
  await start(page);
  await settle();
  const $ = (id) => doc.getElementById(id);
  const notice = () => ($('toast').hidden ? '' : $('toast').textContent);
  return { doc, win, svc, page, $, notice };
}

// The chooser as it stands: the folder shown, its rows, the error, the row
// in focus.
function chooserState(p) {
  const { $, doc } = p;
  const dlg = doc.querySelector('[data-dialog="folders"]');
  return {
    open: !!dlg.open,
    crumbs: $('fcCrumbs').querySelectorAll('.crumb').map((b) => b.textContent),
    rows: dlg.querySelectorAll('[data-folder]').map((b) => b.dataset.folder),
    error: $('fcError').hidden ? '' : $('fcError').textContent,
    focus: doc.activeElement && doc.activeElement.dataset ? doc.activeElement.dataset.folder || doc.activeElement.id || '' : '',
    up: !$('fcUp').disabled,
  };
}

const key = (p, k, init = {}) => {
  const target = p.doc.activeElement || p.doc.querySelector('[data-dialog="folders"]');
  target.dispatchEvent(makeEvent('keydown', { key: k, ...init }));
};
const act = (p, name) => p.doc.querySelector(`[data-dialog="folders"] [data-act="${name}"]`).click();
const row = (p, name) => p.doc.querySelector(`[data-dialog="folders"] [data-folder="${name}"]`);

test('Browse… opens the page\'s own chooser at the path box\'s folder', async () => {
  const p = await openPage();
  p.$('path').value = '/home';
  p.$('browseBtn').click();
  await settle();
  assert.deepStrictEqual(chooserState(p), {
    open: true, crumbs: ['/', 'home'], rows: ['ann', 'bob'], error: '', focus: 'ann', up: true,
  });
  assert.deepStrictEqual(p.svc.called('Subfolders'), [['Subfolders', '/home']]);
  assert.deepStrictEqual(p.svc.called('PickFolder'), []);
});

test('the chooser is driven by the keyboard', async () => {
  const p = await openPage();
  p.$('path').value = '';
  p.$('browseBtn').click();
  await settle();
  // Each step: what is done, then where the chooser stands.
  const steps = [
    [() => {}, { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'data', up: false }],
    [() => key(p, 'ArrowDown'), { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'home', up: false }],
    [() => key(p, 'End'), { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'usr', up: false }],
    [() => key(p, 'ArrowDown'), { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'usr', up: false }],
    [() => key(p, 'h'), { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'home', up: false }],
    [() => key(p, 'Enter'), { crumbs: ['/', 'home'], rows: ['ann', 'bob'], focus: 'ann', up: true }],
    [() => key(p, 'Enter'), { crumbs: ['/', 'home', 'ann'], rows: ['Documents', 'music', 'Pictures'], focus: 'Documents', up: true }],
    [() => key(p, 'p'), { crumbs: ['/', 'home', 'ann'], rows: ['Documents', 'music', 'Pictures'], focus: 'Pictures', up: true }],
    [() => key(p, 'ArrowUp'), { crumbs: ['/', 'home', 'ann'], rows: ['Documents', 'music', 'Pictures'], focus: 'music', up: true }],
    [() => key(p, 'Home'), { crumbs: ['/', 'home', 'ann'], rows: ['Documents', 'music', 'Pictures'], focus: 'Documents', up: true }],
    [() => key(p, 'Enter'), { crumbs: ['/', 'home', 'ann', 'Documents'], rows: [], focus: 'fcChoose', up: true }],
    // Up lands on the folder it came from.
    [() => key(p, 'Backspace'), { crumbs: ['/', 'home', 'ann'], rows: ['Documents', 'music', 'Pictures'], focus: 'Documents', up: true }],
    [() => key(p, 'ArrowUp', { altKey: true }), { crumbs: ['/', 'home'], rows: ['ann', 'bob'], focus: 'ann', up: true }],
    [() => key(p, 'Backspace'), { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'home', up: false }],
    // Nothing above the root.
    [() => key(p, 'Backspace'), { crumbs: ['/'], rows: ['data', 'home', 'usr'], focus: 'home', up: false }],
  ];
  for (const [i, [step, want]] of steps.entries()) {
    step();
    await settle();
    assert.deepStrictEqual(chooserState(p), { open: true, error: '', ...want }, `step ${i}`);
  }
  key(p, 'Escape');
  await settle();
  assert.strictEqual(chooserState(p).open, false);
  assert.strictEqual(p.$('path').value, '', 'cancelled: the path box is left alone');
});

test('choosing fills the path box and leaves the scan to the Scan button', async () => {
  const p = await openPage();
  p.$('path').value = '/usr';
  p.$('browseBtn').click();
  await settle();
  row(p, 'share').click();
  await settle();
  // A folder that cannot be listed: its error, and the folder shown stays.
  assert.strictEqual(chooserState(p).error, 'cannot read /usr/share: no such folder');
  assert.deepStrictEqual(chooserState(p).crumbs, ['/', 'usr']);
  assert.deepStrictEqual(chooserState(p).rows, ['bin', 'lib', 'share']);
  act(p, 'up');
  await settle();
  row(p, 'home').click();
  await settle();
  assert.strictEqual(chooserState(p).error, '', 'a listing shown clears the error');
  act(p, 'choose');
  await settle();
  assert.strictEqual(chooserState(p).open, false);
  assert.strictEqual(p.$('path').value, '/home');
  assert.strictEqual(p.doc.activeElement, p.$('scanBtn'));
  assert.deepStrictEqual(p.svc.called('StartScan'), []);
});

test('the chooser shows its errors and where it could not start', async () => {
  const cases = [
    // start, its error, where the chooser stands then
    ['/home/bob', 'cannot read /home/bob: access denied', ['/']],
    ['relative', 'not a full path: "relative"', ['/']],
    ['/nowhere', 'cannot read /nowhere: no such folder', ['/']],
    ['  /home/ann  ', '', ['/', 'home', 'ann']],
  ];
  for (const [startAt, error, where] of cases) {
    const p = await openPage();
    p.$('path').value = startAt;
    p.$('browseBtn').click();
    await settle();
    const s = chooserState(p);
    assert.deepStrictEqual([s.error, s.crumbs], [error, where], startAt);
    act(p, 'cancel');
    await settle();
    assert.strictEqual(chooserState(p).open, false);
    assert.strictEqual(p.$('path').value, startAt);
  }
});

test('only the answer to the last folder asked for is shown', async () => {
  const slow = deferred();
  const p = await openPage({ answers: { Subfolders: (path) => (path === '/usr' ? slow.promise : subfolders(path)) } });
  p.$('browseBtn').click();
  await settle();
  row(p, 'usr').click(); // slow to answer
  await settle();
  row(p, 'home').click();
  await settle();
  slow.resolve(subfolders('/usr'));
  await settle();
  assert.deepStrictEqual(chooserState(p).crumbs, ['/', 'home']);
  assert.deepStrictEqual(chooserState(p).rows, ['ann', 'bob']);
});

test('a folder cut at the service\'s limit says so', async () => {
  const names = Array.from({ length: 3 }, (_, i) => `d${i}`);
  const p = await openPage({ answers: { Subfolders: { Path: '/big', Parent: '/', Folders: names, More: true } } });
  p.$('path').value = '/big';
  p.$('browseBtn').click();
  await settle();
  assert.strictEqual(p.$('fcMore').hidden, false);
  assert.strictEqual(p.$('fcMore').textContent, 'Only the first 3 folders are shown: type the path of another in the path box.');
});

test('with the window\'s dialogs Browse… asks the service', async () => {
  const p = await openPage({ traits: WINDOW, transport: 'window', answers: { PickFolder: '/data' } });
  p.$('browseBtn').click();
  await settle();
  assert.deepStrictEqual(p.svc.called('PickFolder'), [['PickFolder']]);
  assert.deepStrictEqual(p.svc.called('Subfolders'), []);
  assert.strictEqual(chooserState(p).open, false);
  assert.deepStrictEqual(p.svc.called('StartScan').map((c) => c[1]), ['/data']);
});

test('the chooser on Windows starts at the drives', async () => {
  const drives = { Path: '', Parent: '', Folders: ['C:\\', 'D:\\'], More: false };
  const users = { Path: 'C:\\Users', Parent: 'C:\\', Folders: ['ann'], More: false };
  const croot = { Path: 'C:\\', Parent: '', Folders: ['Users', 'Windows'], More: false };
  const lists = { '': drives, 'C:\\': croot, 'C:\\Users': users };
  const p = await openPage({ platform: 'windows', answers: { Subfolders: (path) => structuredClone(lists[path]) } });
  p.$('browseBtn').click();
  await settle();
  assert.deepStrictEqual(chooserState(p), { open: true, crumbs: ['This PC'], rows: ['C:\\', 'D:\\'], error: '', focus: 'C:\\', up: false });
  assert.strictEqual(p.$('fcChoose').disabled, true, 'the drive list is no folder');
  key(p, 'Enter');
  await settle();
  row(p, 'Users').click();
  await settle();
  assert.deepStrictEqual(chooserState(p).crumbs, ['This PC', 'C:\\', 'Users']);
  key(p, 'Backspace');
  await settle();
  key(p, 'Backspace');
  await settle();
  assert.deepStrictEqual(chooserState(p), { open: true, crumbs: ['This PC'], rows: ['C:\\', 'D:\\'], error: '', focus: 'C:\\', up: false });
});

test('paths of the chooser', () => {
  const roots = [
    ['/usr/share', false, '/'],
    ['C:\\Users\\ann', true, 'C:\\'],
    ['\\\\server\\share\\docs', true, '\\\\server\\share\\'],
    ['\\\\?\\C:\\long', true, '\\\\?\\C:\\'],
    ['\\\\?\\UNC\\server\\share\\x', true, '\\\\?\\UNC\\server\\share\\'],
  ];
  for (const [path, windows, want] of roots) assert.strictEqual(rootOf(path, windows), want, path);
  const lines = [
    ['/', false, [['/', '/']]],
    ['/usr/share', false, [['/', '/'], ['usr', '/usr'], ['share', '/usr/share']]],
    ['', true, [['This PC', '']]],
    ['C:\\', true, [['This PC', ''], ['C:\\', 'C:\\']]],
    ['C:\\Users\\ann', true, [['This PC', ''], ['C:\\', 'C:\\'], ['Users', 'C:\\Users'], ['ann', 'C:\\Users\\ann']]],
    ['\\\\server\\share\\docs', true, [['This PC', ''], ['\\\\server\\share\\', '\\\\server\\share\\'], ['docs', '\\\\server\\share\\docs']]],
  ];
  for (const [path, windows, want] of lines) {
    assert.deepStrictEqual(crumbs(path, windows).map((c) => [c.label, c.path]), want, path);
  }
  const kids = [
    ['/', 'usr', false, '/usr'],
    ['/usr', 'lib', false, '/usr/lib'],
    ['', 'D:\\', true, 'D:\\'],
    ['D:\\', 'x', true, 'D:\\x'],
    ['D:\\x', 'y', true, 'D:\\x\\y'],
  ];
  for (const [path, name, windows, want] of kids) assert.strictEqual(childPath(path, name, windows), want);
  const ups = [
    [{ Path: '/', Parent: '' }, false, false],
    [{ Path: '/usr', Parent: '/' }, false, true],
    [{ Path: '', Parent: '' }, true, false],
    [{ Path: 'C:\\', Parent: '' }, true, true],
    [null, false, false],
  ];
  for (const [list, windows, want] of ups) assert.strictEqual(canGoUp(list, windows), want, JSON.stringify(list));
});

test('what the shell cannot do is not offered', async () => {
  const cases = [
    { traits: WINDOW, admin: true, explorer: true, link: true, hintUse: true },
    { traits: BROWSER, admin: false, explorer: false, link: false, hintUse: false },
    { traits: { ...WINDOW, CanElevate: false }, admin: false, explorer: true, link: false, hintUse: false },
    { traits: { ...WINDOW, CanReveal: false }, admin: true, explorer: false, link: true, hintUse: true },
  ];
  for (const c of cases) {
    const p = await openPage({ traits: c.traits });
    p.page.store.set({ view: 'resultView', summary: structuredClone(SUMMARY) });
    await settle();
    const what = JSON.stringify(c.traits);
    assert.strictEqual(!p.$('adminBtn').hidden, c.admin, `admin button ${what}`);
    const lead = p.doc.querySelector('#startView .lead').textContent;
    assert.strictEqual(lead.includes('drop a folder'), c.traits.DropsPaths, `start view ${what}`);
    assert.ok(!lead.includes('….'), `no full stop after an ellipsis: ${lead}`);
    assert.strictEqual(!p.$('ctxMenu').querySelector('[data-act="explorer"]').hidden, c.explorer, `explorer ${what}`);
    assert.strictEqual(p.doc.querySelector('.notes a') !== null, c.link, `note link ${what}`);
    p.page.selectTab('problems');
    await settle();
    assert.strictEqual(p.$('problemsHint').textContent.includes('Run as root'), c.hintUse, `problems hint ${what}`);
  }
});

// A fetch that answers HEAD and GET of /download from `answers`: url →
// {status, headers, body}.
function fakeFetch(answers, log) {
  return async (url, init = {}) => {
    log.push([init.method || 'GET', url]);
    const a = answers[url] || { status: 404, headers: {}, body: 'not found' };
    return {
      ok: a.status >= 200 && a.status < 300,
      status: a.status,
      headers: { get: (k) => a.headers[k] ?? null },
      text: async () => (init.method === 'HEAD' ? '' : a.body),
    };
  };
}

test('exports download through the page, never leaving it', async () => {
  const name = 'Kestrune Scan - data é - folders - 2026-12-14.csv';
  const disposition = `attachment; filename="Kestrune Scan - data _ - folders - 2026-12-14.csv"; filename*=UTF-8''${encodeURIComponent(name)}`;
  const log = [];
  const answers = {
    '/download?what=csv&table=folders': { status: 200, headers: { 'Content-Disposition': disposition }, body: 'x' },
    '/download?what=csv&table=duplicates': { status: 409, headers: {}, body: '{"error":"duplicates were not searched in this scan"}' },
    '/download?what=html': { status: 403, headers: {}, body: 'forbidden\n' },
  };
  const p = await openPage({ win: { fetch: fakeFetch(answers, log) } });
  p.page.store.set({ summary: structuredClone(SUMMARY) });
  const clicked = [];
  p.doc.addEventListener('click', (e) => {
    if (e.target.localName === 'a') clicked.push({ href: e.target.getAttribute('href'), download: e.target.getAttribute('download'), inPage: e.target.isConnected });
  });
  const cases = [
    ['folders', [{ href: '/download?what=csv&table=folders', download: name, inPage: true }], `Downloading ${name}`,
      [['HEAD', '/download?what=csv&table=folders']]],
    ['duplicates', [], 'duplicates were not searched in this scan',
      [['HEAD', '/download?what=csv&table=duplicates'], ['GET', '/download?what=csv&table=duplicates']]],
    ['html', [], /session ended/, [['HEAD', '/download?what=html']]],
  ];
  for (const [what, links, note, asked] of cases) {
    clicked.length = 0;
    log.length = 0;
    p.$('exportMenu').querySelector(`[data-export="${what}"]`).click();
    await settle();
    assert.deepStrictEqual(clicked, links, what);
    if (note instanceof RegExp) assert.match(p.notice(), note, what);
    else assert.strictEqual(p.notice(), note, what);
    assert.deepStrictEqual(log, asked, what);
    assert.strictEqual(p.doc.querySelectorAll('a[download]').length, 0, 'the link is gone again');
  }
  assert.deepStrictEqual(p.svc.called('ExportCSV'), []);
  assert.deepStrictEqual(p.svc.called('ExportHTML'), []);
});

test('download names and addresses', () => {
  const urls = [['html', '/download?what=html'], ['folders', '/download?what=csv&table=folders'], ['a b&c', '/download?what=csv&table=a%20b%26c']];
  for (const [what, want] of urls) assert.strictEqual(downloadURL(what), want);
  const names = [
    [`attachment; filename="plain.csv"; filename*=UTF-8''%C3%A9t%C3%A9.csv`, 'été.csv'],
    ['attachment; filename="only \\"plain\\".csv"', 'only "plain".csv'],
    [`attachment; filename="fallback.csv"; filename*=UTF-8''%E0%A4%A.csv`, 'fallback.csv'],
    ['attachment', ''],
    [null, ''],
  ];
  for (const [header, want] of names) assert.strictEqual(fileNameOf(header), want, String(header));
});

test('a drop where the shell gets no paths says what works instead', async () => {
  const text = 'Dropping folders does not work in this window: use Browse… or type the path';
  const cases = [
    [BROWSER, ['Files'], text, false],
    [BROWSER, ['text/plain'], '', false],
    [WINDOW, ['Files'], '', true],
  ];
  for (const [traits, types, want, marked] of cases) {
    const p = await openPage({ traits });
    const enter = makeEvent('dragenter', { dataTransfer: { types } });
    p.doc.body.dispatchEvent(enter);
    assert.strictEqual(p.doc.body.classList.contains('dragging'), marked);
    const over = makeEvent('dragover', { dataTransfer: { types } });
    p.doc.body.dispatchEvent(over);
    const drop = makeEvent('drop', { dataTransfer: { types } });
    p.doc.body.dispatchEvent(drop);
    await settle();
    assert.ok(enter.defaultPrevented && over.defaultPrevented && drop.defaultPrevented, 'the browser never takes the drop');
    assert.strictEqual(p.notice(), want, JSON.stringify([traits, types]));
    assert.strictEqual(p.doc.body.classList.contains('dragging'), false);
  }
});

test('a path is copied through the browser\'s clipboard where the page has one', async () => {
  const cases = [
    // transport, the browser's clipboard, the service's answer → what was written, the notice
    { transport: 'http', clip: 'ok', service: 'ok', written: ['browser'], notice: 'Path copied' },
    { transport: 'http', clip: 'refuses', service: 'ok', written: ['service'], notice: 'Path copied' },
    { transport: 'http', clip: 'refuses', service: 'fails', written: [], notice: 'the clipboard cannot be reached from here' },
    { transport: 'http', clip: null, service: 'ok', written: ['service'], notice: 'Path copied' },
    { transport: 'window', clip: 'ok', service: 'ok', written: ['service'], notice: 'Path copied' },
  ];
  for (const c of cases) {
    const written = [];
    const clipboard = c.clip && {
      writeText: async (t) => {
        if (c.clip === 'refuses') throw new Error('not allowed');
        written.push('browser');
        assert.strictEqual(t, '/data/x');
      },
    };
    const p = await openPage({
      traits: c.transport === 'http' ? BROWSER : WINDOW,
      transport: c.transport,
      win: { navigator: clipboard ? { clipboard } : {} },
      answers: {
        CopyText: (t) => {
          if (c.service === 'fails') throw new Error('the clipboard cannot be reached from here');
          written.push('service');
          assert.strictEqual(t, '/data/x');
          return null;
        },
      },
    });
    p.page.store.set({ summary: structuredClone(SUMMARY) });
    p.page.selectTab('problems');
    await settle();
    const target = p.$('problemsBody').querySelector('tr');
    target.dispatchEvent(makeEvent('contextmenu', { clientX: 10, clientY: 10 }));
    p.$('ctxMenu').querySelector('[data-act="copy"]').click();
    await settle();
    assert.deepStrictEqual(written, c.written, JSON.stringify(c));
    assert.strictEqual(p.notice(), c.notice, JSON.stringify(c));
  }
});
