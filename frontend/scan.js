// The scan controller: starts a scan, turns the service's progress, "done"
// and "failed" events into the store's state, and fetches the result's
// summary when a scan ends. No elements of its own.
//
// A very short scan can end before the answer to its StartScan call
// arrives; its end waits for that answer, so the page never shows a result
// before it has shown the scan.
//
// In a browser the event stream can drop and come back ("reconnected"),
// and a scan's end may have been missed meanwhile: a scan still shown as
// running then asks the service where scanning stands, and ends as the
// scan did (finished, or failed with its message).
export function createScan({ svc, store, notify, fail }) {
  let scanning = false;
  // A StartScan call is on its way: events of its scan wait for the answer.
  let starting = false;
  let held = [];

  // Whether a scan runs or is being started.
  const active = () => scanning || starting;

  async function start(path, options) {
    if (active()) return;
    starting = true;
    held = [];
    try {
      await svc.call('StartScan', path, options);
    } catch (e) {
      starting = false;
      held = [];
      fail(e);
      return;
    }
    starting = false;
    scanning = true;
    store.set({ busy: true, progress: null, view: 'scanView' });
    const ends = held;
    held = [];
    for (const [fn, args] of ends) fn(...args);
  }

  // Runs an end-of-scan handler now, or once the pending StartScan is answered.
  const atEnd = (fn) => (...args) => {
    if (starting) held.push([fn, args]);
    else fn(...args);
  };

  function onProgress(p) {
    if (!scanning || !p) return;
    store.set({ progress: p });
  }

  async function onDone() {
    scanning = false;
    let s;
    try {
      s = await svc.call('Summary');
    } catch (e) {
      fail(e);
      store.set({ summary: null, busy: false, view: 'startView' });
      return;
    }
    // A new result: nothing compared, chosen or zoomed yet.
    store.set({ summary: s, busy: false, result: store.get('result') + 1, compare: null, selId: null, mapId: null });
    store.set({ view: 'resultView' });
  }

  function onFailed(msg) {
    scanning = false;
    store.set({ busy: false, view: store.get('summary') ? 'resultView' : 'startView' });
    notify(String(msg), 7000);
  }

  async function onReconnected() {
    if (!scanning) return;
    let state;
    try {
      state = await svc.call('ScanState');
    } catch {
      return; // the stream is back, the service not yet: its events will tell
    }
    // The end's own event may have come meanwhile.
    if (!scanning || !state || state.Running) return;
    if (state.Failed) onFailed(state.Failed);
    else onDone();
  }

  svc.on('progress', onProgress);
  svc.on('reconnected', onReconnected);
  svc.on('done', atEnd(onDone));
  svc.on('failed', atEnd(onFailed));
  // A result the service already holds (a saved scan it was opened on).
  const show = () => onDone();
  return { start, active, show };
}
