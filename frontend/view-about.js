// The About dialog: the version, and forgetting the saved scans (which ends
// a comparison and draws the result again without it).
import { finder } from './dom.js';

// Asks with the page's own dialog `ask` (its buttons carry data-act);
// settles with the act chosen, or "" when it was closed otherwise (Escape).
export function askWith(ask) {
  return new Promise((resolve) => {
    let chosen = '';
    const onClick = (e) => {
      const b = e.target && e.target.closest ? e.target.closest('button[data-act]') : null;
      if (!b) return;
      chosen = b.dataset.act;
      ask.close();
    };
    const onClose = () => {
      ask.removeEventListener('click', onClick);
      ask.removeEventListener('close', onClose);
      resolve(chosen);
    };
    ask.addEventListener('click', onClick);
    ask.addEventListener('close', onClose);
    ask.showModal();
  });
}

// `panel` is the dialog, `ask` the question before forgetting. Returns
// setVersion(text).
export function mountAbout(panel, { svc, store, notify, fail, ask }) {
  const $ = finder(panel);

  async function forgetScans(e) {
    e.preventDefault();
    if ((await askWith(ask)) !== 'forget') return;
    try {
      await svc.call('ForgetScans');
      store.set({ compare: null });
      notify('Saved scans forgotten');
      if (store.get('summary')) store.set({ summary: await svc.call('Summary') });
    } catch (err) {
      fail(err);
    }
  }

  $('forgetBtn').addEventListener('click', forgetScans);
  return (text) => { $('aboutVer').textContent = text; };
}
