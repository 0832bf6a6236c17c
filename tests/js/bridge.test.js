// The page's way to the service, run against fakes of both shells: the
// window's message handler, and the loopback server's HTTP routes (a fake
// fetch and EventSource). Calls and their failures, events in order, and
// the event stream's reconnection.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import { connect } from '../../frontend/bridge.js';

// Lets every answer and reaction already due run (no waiting on time).
const settle = () => new Promise((r) => setImmediate(r));

// A browser window without a message handler: `answer({method, args})`
// gives a call's reply as {status, body} or throws (the server is gone).
// Event streams and the timers set are recorded for the test to drive.
function browserWindow(answer = () => ({ status: 200, body: 'null' })) {
  const sources = [];
  const timers = [];
  const requests = [];
  class FakeEventSource {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.handlers = {};
      sources.push(this);
    }
    addEventListener(name, fn) {
      (this.handlers[name] ||= []).push(fn);
    }
    fire(name, e = {}) {
      for (const fn of this.handlers[name] || []) fn(e);
    }
    open() {
      this.readyState = 1;
      this.fire('open');
    }
    send(name, values) {
      this.fire(name, { data: JSON.stringify(values) });
    }
    // A network error: the browser tries again by itself.
    drop() {
      this.readyState = 0;
      this.fire('error');
    }
    // A refusal (403, 503): the browser closes the stream for good.
    refuse() {
      this.readyState = 2;
      this.fire('error');
    }
  }
  const win = {
    EventSource: FakeEventSource,
    async fetch(url, init) {
      requests.push({ url, method: init.method, body: JSON.parse(init.body) });
      const { status, body } = answer(JSON.parse(init.body));
      return { ok: status >= 200 && status < 300, status, text: async () => body };
    },
    setTimeout(fn, ms) {
      timers.push({ fn, ms });
    },
  };
  return { win, sources, timers, requests, last: () => sources[sources.length - 1] };
}

test('outside both shells every call fails with a message', async () => {
  for (const win of [null, {}, { fetch: async () => ({}) }]) {
    await assert.rejects(connect(win).call('Info'), /not available/);
  }
});

test('in the window calls go to the message handler and events come from the shell', async () => {
  const posted = [];
  const b = browserWindow();
  const win = { ...b.win, webkit: { messageHandlers: { ks: { postMessage: (m) => (posted.push(m), '{"Version":"1.2"}') } } } };
  const svc = connect(win);
  const got = [];
  svc.on('progress', (p) => got.push(p));
  assert.deepStrictEqual(await svc.call('Children', 3), { Version: '1.2' });
  assert.deepStrictEqual(posted.map((m) => JSON.parse(m)), [{ method: 'Children', args: [3] }]);
  win.__ksEvent('progress', [{ Files: 1 }]);
  assert.deepStrictEqual(got, [{ Files: 1 }]);
  assert.strictEqual(b.sources.length + b.requests.length, 0, 'no HTTP in the window');
});

test('the service says which way its calls go', () => {
  const b = browserWindow();
  const handler = { webkit: { messageHandlers: { ks: { postMessage: () => 'null' } } } };
  const cases = [
    [null, 'none'],
    [{}, 'none'],
    [b.win, 'http'],
    [{ ...b.win, ...handler }, 'window'],
  ];
  for (const [win, want] of cases) assert.strictEqual(connect(win).transport, want);
});

test('a call over HTTP waits for the event stream, then is posted and answered', async () => {
  const b = browserWindow(() => ({ status: 200, body: '[{"ID":4,"Name":"a"}]' }));
  const svc = connect(b.win);
  assert.strictEqual(b.sources.length, 1);
  assert.strictEqual(b.last().url, '/events');
  const answer = svc.call('Children', 3);
  await settle();
  assert.strictEqual(b.requests.length, 0, 'not sent before the stream listens');
  b.last().open();
  assert.deepStrictEqual(await answer, [{ ID: 4, Name: 'a' }]);
  assert.deepStrictEqual(b.requests, [{ url: '/call', method: 'POST', body: { method: 'Children', args: [3] } }]);
});

test('a stream that cannot open does not hold calls back', async () => {
  const b = browserWindow(() => ({ status: 200, body: '{"Version":"1.2"}' }));
  const svc = connect(b.win);
  b.last().refuse();
  assert.deepStrictEqual(await svc.call('Info'), { Version: '1.2' });
});

test('answers over HTTP: results and failures with the service message', async () => {
  const cases = [
    { reply: { status: 200, body: '{"Files":3}' }, want: { Files: 3 } },
    { reply: { status: 200, body: 'null' }, want: null },
    { reply: { status: 200, body: '' }, want: null },
    { reply: { status: 422, body: '{"error":"unknown folder"}' }, fails: /^Error: unknown folder$/ },
    { reply: { status: 400, body: '{"error":"argument 1 of Children must be a number"}' }, fails: /^Error: argument 1 of Children must be a number$/ },
    { reply: { status: 403, body: 'forbidden\n' }, fails: /session.*open the address that Kestrune Scan printed/ },
    { reply: { status: 503, body: 'too many open pages\n' }, fails: /^Error: too many open pages$/ },
    { reply: { status: 500, body: '' }, fails: /HTTP 500/ },
    { reply: new TypeError('Failed to fetch'), fails: /does not answer/ },
  ];
  for (const c of cases) {
    const b = browserWindow(() => {
      if (c.reply instanceof Error) throw c.reply;
      return c.reply;
    });
    const svc = connect(b.win);
    b.last().open();
    const what = JSON.stringify(c.reply.status || String(c.reply));
    if (c.fails) await assert.rejects(svc.call('Children', 1), c.fails, what);
    else assert.deepStrictEqual(await svc.call('Children', 1), c.want, what);
  }
});

test('events reach their listeners in order, with their values as arguments', async () => {
  const b = browserWindow();
  const svc = connect(b.win);
  const got = [];
  svc.on('progress', (p) => got.push(['progress', p]));
  svc.on('failed', (msg) => got.push(['failed', msg]));
  svc.on('progress', (p) => got.push(['progress again', p.Files]));
  b.last().open();
  svc.on('done', (...values) => got.push(['done', values])); // after the stream opened
  svc.on('broken', () => got.push(['broken']));
  const es = b.last();
  es.send('progress', [{ Files: 1 }]);
  es.send('done', []);
  es.fire('broken', { data: '[1,' }); // not JSON: dropped, the rest go on
  es.send('failed', ['the drive went away']);
  es.send('progress', [{ Files: 2 }]);
  es.send('dropped', ['/nobody/listens']);
  assert.deepStrictEqual(got, [
    ['progress', { Files: 1 }],
    ['progress again', 1],
    ['done', []],
    ['failed', 'the drive went away'],
    ['progress', { Files: 2 }],
    ['progress again', 2],
  ]);
});

test('listeners survive a reconnection and are told of it', async () => {
  const b = browserWindow();
  const svc = connect(b.win);
  const got = [];
  svc.on('progress', (p) => got.push(p.Files));
  svc.on('reconnected', () => got.push('reconnected'));
  const first = b.last();
  first.open();
  first.send('progress', [{ Files: 1 }]);

  // A network error: the browser opens the same stream again.
  first.drop();
  assert.strictEqual(b.sources.length, 1);
  assert.strictEqual(b.timers.length, 0, 'the browser reconnects by itself');
  first.open();
  first.send('progress', [{ Files: 2 }]);

  // Refused: the browser gives up, and a new stream is opened later, each
  // time later again until one opens.
  first.refuse();
  assert.deepStrictEqual(b.timers.map((t) => t.ms), [1000]);
  b.timers.shift().fn();
  assert.strictEqual(b.sources.length, 2);
  b.last().refuse();
  b.timers.shift().fn();
  b.last().refuse();
  assert.deepStrictEqual(b.timers.map((t) => t.ms), [4000]);
  b.timers.shift().fn();
  const now = b.last();
  svc.on('done', () => got.push('done')); // a new name while the stream is being opened
  now.open();
  now.send('progress', [{ Files: 3 }]);
  now.send('done', []);
  assert.deepStrictEqual(got, [1, 'reconnected', 2, 'reconnected', 3, 'done']);

  // Opened again, the next refusal waits the first delay again.
  now.refuse();
  assert.deepStrictEqual(b.timers.map((t) => t.ms), [1000]);
  await settle();
});
