// Formats for people: sizes, counts, shares, dates, durations and changes of
// size, the parts of a path and paths cut to fit. Pure functions; node tests
// load this file as it is.

const SIZE_UNITS = ['K', 'M', 'G', 'T', 'P', 'E'];

// Bytes for people: 1023 B, 1.5 KB, 100 KB, 5.0 GB.
export function fmtSize(n) {
  n = Number(n) || 0;
  if (n < 1024) return `${n} B`;
  let q = n / 1024;
  let u = 0;
  while (q >= 1024 && u < SIZE_UNITS.length - 1) {
    q /= 1024;
    u++;
  }
  // Rounded half up; the choice of decimals looks at the quotient itself.
  const text = q >= 100 ? String(Math.round(q)) : (Math.round(q * 10) / 10).toFixed(1);
  return `${text} ${SIZE_UNITS[u]}B`;
}

// A count and its noun, singular for exactly one: "1 file", "2 files",
// "1,204 places".
export function countOf(n, one, many = `${one}s`) {
  return `${fmtCount(n)} ${Math.trunc(Number(n) || 0) === 1 ? one : many}`;
}

// A count with a comma between groups of three digits: 1,234,567.
export function fmtCount(n) {
  n = Math.trunc(Number(n) || 0);
  const digits = String(Math.abs(n));
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? '-' + out : out;
}

// part as a percentage of total; 0 when there is no total.
export function share(part, total) {
  return total > 0 ? (part * 100) / total : 0;
}

// The fill width and label of a percentage bar for a share.
export function pbarParts(pct) {
  const fill = Math.max(0, Math.min(pct, 100));
  return { width: fill.toFixed(1) + '%', label: pct.toFixed(1) + '%' };
}

// Abbreviated month names; written out so that every engine and locale
// version gives the same text as the service's own dates.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The local date of a Unix time in seconds, "5 Mar 2026"; empty for 0.
export function fmtDate(sec) {
  if (!sec) return '';
  const d = new Date(sec * 1000);
  if (isNaN(d.getTime())) return '';
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

// Milliseconds as seconds with one decimal: 12345 -> "12.3 s".
export function fmtSecs(ms) {
  return (Math.round((Number(ms) || 0) / 100) / 10).toFixed(1) + ' s';
}

// A signed change of size: "+1.5 KB", "−1.5 KB" (a real minus sign), "no change".
export function fmtChange(d) {
  if (!d) return 'no change';
  return (d > 0 ? '+' : '\u2212') + fmtSize(Math.abs(d));
}

// --------------------------------------------------------------------- paths

// The separator of the platform the service runs on; set at start-up.
let pathSep = '\\';

export function setPathSep(sep) {
  pathSep = sep;
}

// The folder part of a path: the text before the last separator, unless that
// separator is the first character; otherwise the whole path.
export function dirOf(p, sep = pathSep) {
  const i = p.lastIndexOf(sep);
  return i > 0 ? p.slice(0, i) : p;
}

// The name part of a path: the text after the last separator.
export function baseName(p, sep = pathSep) {
  const i = p.lastIndexOf(sep);
  return i < 0 ? p : p.slice(i + 1);
}

// A path cut in the middle to fit `room`, as `measure` gives a text's width
// (by default its length): the path's start, "…" and its end, which keeps at
// least the last name whole, "/home/ann/Pic…/holiday/2026". The path as it
// is when it fits, when no room is known or when it has no folder part to
// cut; "…" and the last name when even the start must go. Never splits a
// character made of two code units.
export function midCut(p, room, measure = (t) => t.length, sep = pathSep) {
  p = String(p);
  if (!(room > 0) || measure(p) <= room) return p;
  const cp = Array.from(p);
  let end = cp.length;
  while (end > 1 && cp[end - 1] === sep) end--; // a trailing separator stays with the last name
  let cut = end - 1;
  while (cut >= 0 && cp[cut] !== sep) cut--;
  if (cut <= 0) return p;
  const least = cp.length - cut; // the last name with its separator
  const text = (n) => {
    const tail = Math.max(least, Math.ceil(n / 2));
    return cp.slice(0, n - tail).join('') + '\u2026' + cp.slice(cp.length - tail).join('');
  };
  // The most characters kept that still fit; one more always widens the text.
  let lo = least;
  let hi = cp.length - 1;
  if (measure(text(lo)) > room) return text(lo);
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(text(mid)) <= room) lo = mid;
    else hi = mid - 1;
  }
  return text(lo);
}

// The message of a failed call: the error's message, or its text.
export function errText(e) {
  return e && e.message ? e.message : String(e);
}
