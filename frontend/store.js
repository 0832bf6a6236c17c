// The page's shared state and its change notification. Views read the state
// and set what they decide; a view that shows a piece of the state watches
// its keys and redraws when one of them changes. Controllers set several
// keys at once so that each watcher runs once for them.
//
// The keys (see INITIAL): the service's platform ("linux", "windows"),
// what the shell around the page can do (its traits: native dialogs, a file
// manager the user sees, elevation, dropped paths; all of them until the
// service says otherwise), the size mode ("Size" or "Alloc"), whether a scan keeps the page busy, the
// shown view and result tab, the drives, the last progress report, the
// result's summary and its number (one more for every new result), the
// earlier scan compared with, and the folder chosen in the tree and zoomed
// on the map.

export const INITIAL = {
  platform: '',
  traits: { NativeDialogs: true, CanReveal: true, CanElevate: true, DropsPaths: true },
  mode: 'Size',
  busy: false,
  view: 'startView',
  tab: 'folders',
  drives: null,
  progress: null,
  summary: null,
  result: 0,
  compare: null,
  selId: null,
  mapId: null,
};

export function createStore(initial = INITIAL) {
  const state = { ...initial };
  const watchers = [];
  return {
    get(key) {
      return state[key];
    },
    // Sets the keys of `patch`, then runs, in the order they were added,
    // the watchers of the keys whose values changed.
    set(patch) {
      const changed = Object.keys(patch).filter((k) => !Object.is(state[k], patch[k]));
      Object.assign(state, patch);
      if (!changed.length) return;
      for (const w of watchers.slice()) {
        if (w.keys.some((k) => changed.includes(k))) w.fn(state, changed);
      }
    },
    // Runs fn(state, changedKeys) after each set that changes one of `keys`.
    watch(keys, fn) {
      watchers.push({ keys, fn });
    },
  };
}

// The root's size in the current mode: the whole of every "% of total".
export function rootSizeOf(store) {
  const s = store.get('summary');
  return s ? s.Root[store.get('mode')] || 0 : 0;
}
