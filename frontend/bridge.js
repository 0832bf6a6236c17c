// The page's only way to the application service, and the only code that
// touches the web view's message handler.
//
// `call(method, ...args)` posts {method, args} as JSON to the shell's "ks"
// message handler, which answers with the result's JSON text (text crosses
// from the shell far faster than an object), and settles with the decoded
// result (null for none or an empty list) or fails with the service's
// message. The shell delivers the service's events by calling
// `window.__ksEvent(name, values)`; `on(name, fn)` registers a listener that
// receives the values as its arguments.
//
// Views are handed a service object of this shape ({call, on}) rather than
// importing this file, so node tests can give them a fake one.

// The service of the window `win` (none outside a web view: every call then
// fails with a message saying so).
export function connect(win) {
  const listeners = {};
  const service = {
    call(method, ...args) {
      // Looked up on every call: the handler is the shell's, not ours to keep.
      const h = win && win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.ks;
      if (!h) return Promise.reject(new Error('The Kestrune Scan service is not available: open this page in the Kestrune Scan window.'));
      try {
        // The shell answers with the result's JSON text.
        return Promise.resolve(h.postMessage(JSON.stringify({ method, args })))
          .then((v) => (typeof v === 'string' ? JSON.parse(v) : v));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on(name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
    },
  };
  if (win) {
    win.__ksEvent = (name, values) => {
      for (const fn of listeners[name] || []) {
        try {
          fn(...(Array.isArray(values) ? values : []));
        } catch (e) {
          console.error(e);
        }
      }
    };
  }
  return service;
}

// The service of the window this page runs in.
export const svc = connect(typeof window !== 'undefined' ? window : null);
