// Exports as downloads, for a page in a browser, where the service cannot
// show a save dialog on the user's screen: the browser fetches the report
// from the loopback server's /download and saves it as it saves any
// download. The page never navigates away: a temporary link with the
// `download` attribute is clicked and removed.
//
// The server is asked first with HEAD, which costs it no report: a refusal
// (no result, a table this result lacks, an ended session) becomes the
// service's message, and the answer's Content-Disposition gives the file's
// name for the notice.
import { el } from './dom.js';
import { NOT_ANSWERING, SESSION_ENDED } from './bridge.js';

// The address of an export of the Export menu: "html", or a table's name.
export function downloadURL(what) {
  return what === 'html' ? '/download?what=html' : `/download?what=csv&table=${encodeURIComponent(what)}`;
}

// The file name a Content-Disposition value gives: its filename*= (UTF-8,
// percent-encoded) when present and readable, else its filename="…";
// '' when it names none.
export function fileNameOf(disposition) {
  const text = String(disposition || '');
  const star = /filename\*\s*=\s*UTF-8''([^;\s]*)/i.exec(text);
  if (star) {
    try {
      return decodeURIComponent(star[1]);
    } catch {
      // A broken encoding: the plain name below.
    }
  }
  const plain = /filename\s*=\s*"((?:[^"\\]|\\.)*)"/i.exec(text);
  return plain ? plain[1].replace(/\\(.)/g, '$1') : '';
}

// Downloads the export `what` in the window `win` (its document holds the
// temporary link); settles with the file's name, or fails with the reason.
export async function download(win, what) {
  const url = downloadURL(what);
  let head;
  try {
    head = await win.fetch(url, { method: 'HEAD', credentials: 'same-origin' });
  } catch {
    throw new Error(NOT_ANSWERING);
  }
  if (!head.ok) throw new Error(await refusal(win, url, head.status));
  const name = fileNameOf(head.headers.get('Content-Disposition'));
  const doc = win.document;
  const link = el('a', { href: url, download: name || true, hidden: true });
  doc.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
  return name;
}

// Why the server refused: a HEAD answer has no text, so the small error
// answer is asked for again in full.
async function refusal(win, url, status) {
  if (status === 403) return SESSION_ENDED;
  const fallback = `Kestrune Scan refused the download (HTTP ${status}).`;
  if (status !== 400 && status !== 409) return fallback;
  try {
    const res = await win.fetch(url, { credentials: 'same-origin' });
    return JSON.parse(await res.text()).error || fallback;
  } catch {
    return fallback;
  }
}
