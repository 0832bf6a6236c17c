// The notice at the bottom of the window: one message at a time, hidden
// again after a while.
import { errText } from './format.js';

export function mountNotice(toast) {
  let timer = 0;
  function notify(msg, ms = 3500) {
    toast.textContent = msg;
    toast.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(() => { toast.hidden = true; }, ms);
  }
  // A failed call's message, shown a little longer.
  function fail(e) {
    notify(errText(e), 6000);
  }
  return { notify, fail };
}
