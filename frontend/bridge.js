// The page's only way to the application service, and the only code that
// touches the shell: the desktop window's message handler, or the loopback
// server's HTTP routes when the page runs in a browser.
//
// `call(method, ...args)` sends {method, args} as JSON and settles with the
// decoded result (null for none or an empty list) or fails with the
// service's message. `on(name, fn)` registers a listener that receives an
// event's values as its arguments. `transport` says which way calls go:
// "window" (the message handler), "http" or "none"; what only a browser
// has (its clipboard, downloads) is used on "http" alone.
//
// In the window, calls go to the shell's "ks" message handler, which
// answers with the result's JSON text (text crosses from the shell far
// faster than an object), and the shell delivers events by calling
// `window.__ksEvent(name, values)`.
//
// In a browser (no message handler), calls are `POST /call` and events come
// from the server-sent event stream `GET /events`, each one's data the JSON
// array of its values. The session cookie goes with both by itself. The
// stream is opened at once and the first call waits until it is open (or
// has failed), since the server keeps no events for a page that is not
// listening. A stream that drops is opened again (the browser does so after
// a network error; this code after a refusal, which the browser gives up
// on); listeners belong to this service, not to a stream, so they survive.
// Once a stream opens again after a drop, the listeners of "reconnected"
// (an event of this file, never of the service) are told: events may have
// been missed meanwhile.
//
// Views are handed a service object of this shape ({call, on}) rather than
// importing this file, so node tests can give them a fake one.

// Delays before opening a refused event stream again, in milliseconds:
// doubled from the first to the last after every refusal in a row.
const REOPEN_FIRST_MS = 1000;
const REOPEN_LAST_MS = 30000;
const EVENTSOURCE_CLOSED = 2;

const NOT_AVAILABLE = 'The Kestrune Scan service is not available: open this page in the Kestrune Scan window.';
export const NOT_ANSWERING = 'Kestrune Scan does not answer: is it still running? Start it again and open the address it prints.';
export const SESSION_ENDED =
  'This page is not allowed to use Kestrune Scan (its session ended or belongs to an earlier run): open the address that Kestrune Scan printed when it started.';

// The service of the window `win`: through its web view's message handler
// when it has one, over HTTP when it can fetch and hold an event stream,
// and otherwise none (every call then fails with a message saying so).
export function connect(win) {
  const listeners = {};
  const deliver = (name, values) => {
    for (const fn of (listeners[name] || []).slice()) {
      try {
        fn(...(Array.isArray(values) ? values : []));
      } catch (e) {
        console.error(e);
      }
    }
  };
  // Looked up on every call: the handler is the shell's, not ours to keep.
  const handler = () => win && win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.ks;
  const http = !handler() && win && typeof win.fetch === 'function' && typeof win.EventSource === 'function'
    ? openHTTP(win, listeners, deliver)
    : null;

  const service = {
    call(method, ...args) {
      const h = handler();
      if (!h) return http ? http.call(method, args) : Promise.reject(new Error(NOT_AVAILABLE));
      try {
        // The shell answers with the result's JSON text.
        return Promise.resolve(h.postMessage(JSON.stringify({ method, args })))
          .then((v) => (typeof v === 'string' ? JSON.parse(v) : v));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    get transport() {
      if (handler()) return 'window';
      return http ? 'http' : 'none';
    },
    on(name, fn) {
      const known = Object.prototype.hasOwnProperty.call(listeners, name);
      (listeners[name] = known ? listeners[name] : []).push(fn);
      if (!known && http) http.listen(name);
    },
  };
  if (win) win.__ksEvent = deliver;
  return service;
}

// The address the program printed holds the session's token; a page opened
// with it while the session cookie was already held (a second tab, a
// bookmark) is served at once, so the token is taken out of the address
// here as well as by the server's unlock page.
function forgetToken(win) {
  const loc = win.location;
  if (loc && win.history && /^#token=/.test(loc.hash || '')) {
    win.history.replaceState(null, '', loc.pathname + (loc.search || ''));
  }
}

// The HTTP side: the event stream, kept open, and calls.
function openHTTP(win, listeners, deliver) {
  forgetToken(win);
  let source = null;
  let opened = false; // a stream has been open before: the next open is a reconnection
  let delay = REOPEN_FIRST_MS;
  let settle;
  // Settled when the first stream opened or failed: calls wait for it.
  const ready = new Promise((resolve) => {
    settle = resolve;
  });

  const listenOn = (es, name) => {
    es.addEventListener(name, (e) => {
      let values;
      try {
        values = JSON.parse(e.data);
      } catch (err) {
        console.error(err);
        return;
      }
      deliver(name, values);
    });
  };

  function open() {
    const es = new win.EventSource('/events');
    source = es;
    for (const name of Object.keys(listeners)) listenOn(es, name);
    es.addEventListener('open', () => {
      if (es !== source) return;
      delay = REOPEN_FIRST_MS;
      settle();
      if (opened) deliver('reconnected', []);
      opened = true;
    });
    es.addEventListener('error', () => {
      if (es !== source) return;
      settle();
      // After a network error the browser reconnects by itself; after a
      // refusal (a status other than 200) it closes the stream for good.
      if (es.readyState !== EVENTSOURCE_CLOSED) return;
      source = null;
      win.setTimeout(open, delay);
      delay = Math.min(delay * 2, REOPEN_LAST_MS);
    });
  }
  open();

  async function call(method, args) {
    await ready;
    let res, text;
    try {
      res = await win.fetch('/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ method, args }),
        credentials: 'same-origin',
      });
      text = await res.text();
    } catch {
      throw new Error(NOT_ANSWERING);
    }
    if (res.ok) return text ? JSON.parse(text) : null;
    if (res.status === 403) throw new Error(SESSION_ENDED);
    let msg = '';
    try {
      msg = JSON.parse(text).error || '';
    } catch {
      msg = String(text || '').trim();
    }
    throw new Error(msg || `Kestrune Scan refused the call ${method} (HTTP ${res.status}).`);
  }

  return {
    call,
    // A listener for a new event name: the open stream delivers it too.
    listen(name) {
      if (source) listenOn(source, name);
    },
  };
}

// The service of the window this page runs in.
export const svc = connect(typeof window !== 'undefined' ? window : null);
