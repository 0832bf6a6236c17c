// The result view's tabs: which tab is shown, the tabs a result has (owners,
// duplicates, folders not read), and asking the tab's view to draw itself
// when it is chosen or the size mode changes.
import { finder } from './dom.js';

// `renderers` maps a tab's name to the function that draws it (may be
// async); a renderer whose rows are already built for the result and the
// size mode only shows them. Returns select(name, renderFolders): shows a
// tab; the folder tree, drawn with each result and following the size mode
// by itself, is drawn again only when asked.
export function mountTabs(panel, { store, fail, renderers }) {
  const $ = finder(panel);
  const tabs = [...panel.querySelectorAll('.tabs .tab')];

  async function select(name, renderFolders = false) {
    store.set({ tab: name });
    if (!store.get('summary') || (name === 'folders' && !renderFolders)) return;
    try {
      if (renderers[name]) await renderers[name]();
    } catch (e) {
      fail(e);
    }
  }

  for (const b of tabs) b.addEventListener('click', () => select(b.dataset.tab));

  store.watch(['tab'], (s) => {
    for (const b of tabs) b.classList.toggle('active', b.dataset.tab === s.tab);
    for (const p of panel.querySelectorAll('.panels > .panel')) p.hidden = p.id !== 'tab-' + s.tab;
    panel.querySelector('.panels').scrollTop = 0;
  });
  store.watch(['summary'], (s) => {
    if (!s.summary) return;
    $('ownersTab').hidden = !s.summary.HasOwners;
    $('dupesTab').hidden = !s.summary.HasDupes;
    $('problemsTab').hidden = !(s.summary.ErrorCount > 0);
  });
  // A new result opens on its folders.
  store.watch(['result'], () => select('folders'));
  // The tab shown follows a new size mode at once; the others when they
  // are next shown (their rows are built per mode).
  store.watch(['mode'], (s) => {
    if (s.summary && s.tab !== 'folders') select(s.tab);
  });
  store.watch(['view'], (s) => { panel.hidden = s.view !== 'resultView'; });
  return select;
}
