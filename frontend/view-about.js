// The About dialog: the version, and forgetting the saved scans (which ends
// a comparison and draws the result again without it).
import { finder } from './dom.js';

// `panel` is the dialog. Returns setVersion(text).
export function mountAbout(panel, { svc, store, notify, fail }) {
  const $ = finder(panel);

  async function forgetScans(e) {
    e.preventDefault();
    if (!window.confirm('Delete all scan summaries Kestrune Scan has saved on this PC?')) return;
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
