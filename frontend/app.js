// Kestrune Scan: the page's controller.
//
// It runs in the desktop window's web view, after treemap.js, without any
// framework. Everything on the page that changes is driven from here: scans
// are started and stopped, their progress shown, the finished result shown
// in the result view's tabs, and the user's actions relayed to the
// application service behind the bridge.
//
// The bridge: `svc.call(method, ...args)` posts {method, args} as JSON to the
// shell's "ks" message handler, which answers with the result's JSON text
// (text crosses from the shell far faster than an object), and settles with
// the decoded result (null for none or an empty list) or fails with the
// service's message. The shell delivers the service's events by calling
// `window.__ksEvent(name, values)`; `onEvent(name, fn)` registers a listener
// that receives the values as its arguments.
//
// Text from disk and from the service is always inserted as text content or
// attribute values, never as markup. The pure helpers at the top carry no
// page state; node loads this file without a document to test them.
'use strict';

// ------------------------------------------------------------------ formats

const SIZE_UNITS = ['K', 'M', 'G', 'T', 'P', 'E'];

// Bytes for people: 1023 B, 1.5 KB, 100 KB, 5.0 GB.
function fmtSize(n) {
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

// A count with a comma between groups of three digits: 1,234,567.
function fmtCount(n) {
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
function share(part, total) {
  return total > 0 ? (part * 100) / total : 0;
}

// The fill width and label of a percentage bar for a share.
function pbarParts(pct) {
  const fill = Math.max(0, Math.min(pct, 100));
  return { width: fill.toFixed(1) + '%', label: pct.toFixed(1) + '%' };
}

// Abbreviated month names; written out so that every engine and locale
// version gives the same text as the service's own dates.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// The local date of a Unix time in seconds, "5 Mar 2026"; empty for 0.
function fmtDate(sec) {
  if (!sec) return '';
  const d = new Date(sec * 1000);
  if (isNaN(d.getTime())) return '';
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

// Milliseconds as seconds with one decimal: 12345 -> "12.3 s".
function fmtSecs(ms) {
  return (Math.round((Number(ms) || 0) / 100) / 10).toFixed(1) + ' s';
}

// A signed change of size: "+1.5 KB", "−1.5 KB" (a real minus sign), "no change".
function fmtChange(d) {
  if (!d) return 'no change';
  return (d > 0 ? '+' : '\u2212') + fmtSize(Math.abs(d));
}

// --------------------------------------------------------------------- paths

// The separator of the platform the service runs on; set at start-up.
let pathSep = '\\';

// The folder part of a path: the text before the last separator, unless that
// separator is the first character; otherwise the whole path.
function dirOf(p, sep = pathSep) {
  const i = p.lastIndexOf(sep);
  return i > 0 ? p.slice(0, i) : p;
}

// The name part of a path: the text after the last separator.
function baseName(p, sep = pathSep) {
  const i = p.lastIndexOf(sep);
  return i < 0 ? p : p.slice(i + 1);
}

// The message of a failed call: the error's message, or its text.
function errText(e) {
  return e && e.message ? e.message : String(e);
}

// ------------------------------------------------------------ platform texts

// Texts that name Windows things, and what Linux users read instead. The
// page and the code below hold the Windows texts; on Linux they are swapped
// at start-up (static texts) or when they are shown (the others).
const LINUX_TEXTS = {
  'Run as administrator': 'Run as root',
  'Folder or drive to scan, e.g. C:\\Users': 'Folder or drive to scan, e.g. /home',
  'Totals space per file owner. Slower: Windows is asked about every file.':
    'Totals space per file owner. Slower: the owner of every file is looked up.',
  'Compares files of 1 MB or more that share a size by reading them. Files are never changed. Online-only OneDrive files are skipped.':
    'Compares files of 1 MB or more that share a size by reading them. Files are never changed.',
  'Pick a drive or folder, or drop a folder on this window. Kestrune Scan only reads folder listings (run as administrator and whole drives are read from the file table in seconds). It never changes or deletes your files.':
    'Pick a drive or folder, or drop a folder on this window. Kestrune Scan only reads folder listings (run as root and NTFS drives are read from their file table in seconds). It never changes or deletes your files.',
  'Show in Explorer': 'Show in file manager',
  'Hard-linked files count once, junctions and links are not followed, and OneDrive online-only files are never downloaded.':
    'Hard-linked files count once, and symbolic links and other mounted file systems are not followed.',
  "Read straight from the drive's file table (run as administrator). Changes from the last few seconds may not show yet.":
    "Read straight from the drive's file table (run as root). Changes from the last few seconds may not show yet.",
  'run as administrator to include them': 'run as root to include them',
  'Windows stores some files once under several names. Each is counted once.':
    'Some files are stored once under several names (hard links). Each is counted once.',
  '{count} junctions and links not followed': '{count} symbolic links not followed',
  '{count} folders could not be read even as administrator.': '{count} folders could not be read even as root.',
  'Places where space can usually be freed safely, with the Windows tool or step that does it. Kestrune Scan never deletes anything itself.':
    'Places where space can usually be freed safely, with the tool or step that does it. Kestrune Scan never deletes anything itself.',
  '{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to show it in Explorer. {skipped}Only files of 1 MB or more are compared.':
    '{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to show it in the file manager. {skipped}Only files of 1 MB or more are compared.',
};

// The wording of a text for a platform ("linux" or "windows").
function platformText(text, platform) {
  if (platform === 'linux' && Object.prototype.hasOwnProperty.call(LINUX_TEXTS, text)) return LINUX_TEXTS[text];
  return text;
}

// platformText for a text with white space around it, kept as it is (text
// nodes of the page start and end with line breaks and spaces).
function swapText(raw, platform) {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(raw);
  const t = platformText(m[2], platform);
  return t === m[2] ? raw : m[1] + t + m[3];
}

// Fills "{name}" slots of a text; unknown names stay as they are.
function tpl(text, values) {
  return text.replace(/\{(\w+)\}/g, (all, k) => (Object.prototype.hasOwnProperty.call(values, k) ? String(values[k]) : all));
}

// --------------------------------------------------------------- page models

// What a drive button and a drive card show. On Windows a drive is named by
// its letter and colon; on Linux by its mount point.
function driveView(d, platform) {
  const total = d.Total || 0;
  const free = d.Free || 0;
  const used = total - free;
  const pct = Math.max(0, Math.min(share(used, total), 100));
  const name = platform === 'linux' ? d.Path : String(d.Path).slice(0, 2);
  return {
    name,
    title: d.Label ? `${name} ${d.Label}` : name,
    tip: `${fmtSize(free)} free of ${fmtSize(total)}`,
    miniWidth: pct.toFixed(0) + '%',
    barWidth: pct.toFixed(1) + '%',
    usage: `${fmtSize(used)} used · ${fmtSize(free)} free of ${fmtSize(total)}`,
    kind: `${d.Type} drive`,
  };
}

// The live list: at most 25 rows, bars scaled to the first (largest) entry.
const LIVE_ROWS = 25;
function liveRows(live) {
  const list = (live || []).slice(0, LIVE_ROWS);
  const scale = list.length && list[0].Size >= 1 ? list[0].Size : 1;
  return list.map((f) => ({
    name: f.Name || 'Files in this folder',
    width: Math.min(share(f.Size, scale), 100).toFixed(1) + '%',
    size: fmtSize(f.Size),
  }));
}

// The progress line while duplicates are compared.
function hashLine(done, total) {
  const pct = total > 0 ? Math.round((done * 100) / total) : 100;
  return `Comparing files for duplicates: ${fmtSize(done)} of ${fmtSize(total)} read (${pct}%)`;
}

// The scan line under the summary figures.
function whereLine(s, platform) {
  const fast = s.FastScan ? ' · fast scan' : '';
  return {
    text: `${s.RootPath} · ${s.FileSystem || 'unknown'}${fast} · scanned ${s.Finished}`,
    title: s.FastScan
      ? platformText("Read straight from the drive's file table (run as administrator). Changes from the last few seconds may not show yet.", platform)
      : null,
  };
}

// The notes under the summary, in order: {text, warn, title, link}. `link`
// is the text of a link that asks for a restart with more rights.
function summaryNotes(s, platform) {
  const T = (t) => platformText(t, platform);
  const notes = [];
  if (s.Cancelled) notes.push({ text: 'Stopped early: totals are incomplete', warn: true });
  if (s.ErrorCount > 0) {
    notes.push({
      text: `${fmtCount(s.ErrorCount)} folders could not be read`,
      warn: true,
      link: s.Elevated ? null : T('run as administrator to include them'),
    });
  }
  const cloud = s.CloudOnly || {};
  if (cloud.Files > 0) {
    notes.push({ text: `${fmtCount(cloud.Files)} online-only files (${fmtSize(cloud.Size)}) not stored on this PC` });
  }
  const hard = s.HardLinks || {};
  if (hard.Files > 0) {
    notes.push({
      text: `${fmtCount(hard.Files)} hard links counted once (${fmtSize(hard.Size)})`,
      title: T('Windows stores some files once under several names. Each is counted once.'),
    });
  }
  if (s.Links > 0) {
    notes.push({
      text: tpl(T('{count} junctions and links not followed'), { count: fmtCount(s.Links) }),
      title: 'Shortcut-like folders that point elsewhere. Not followed, so nothing is counted twice.',
    });
  }
  return notes;
}

// Tree rows ------------------------------------------------------------------

function isExpandable(nv) {
  return nv.Kind === 'folder' && !!nv.HasKids && !nv.Skipped;
}

function iconFor(nv) {
  if (nv.Kind === 'files') return '📄';
  if (nv.Kind === 'more') return '⋯';
  if (nv.Skipped === 'link') return '↪';
  return '📁';
}

// The note after a skipped folder's name.
function skipText(skipped, platform) {
  switch (skipped) {
    case 'link': return 'link, not followed';
    case 'cloud': return 'online-only, not opened';
    case 'cancelled': return 'not scanned';
    // Only Linux reports folders on another file system this way.
    case 'mount': return platform === 'linux' ? 'other file system, not followed' : skipped;
    default: return skipped;
  }
}

// The Change cell of a tree row: {text, cls, title}.
function changeCell(nv, mode, comparing) {
  if (!comparing || nv.Kind !== 'folder') return { text: '', cls: '', title: null };
  if (!nv.HasPrev) return { text: 'new', cls: 'new', title: 'Not in the earlier scan, or under 1 MB then' };
  const d = (nv[mode] || 0) - ((mode === 'Alloc' ? nv.PrevAlloc : nv.PrevSize) || 0);
  return { text: d ? fmtChange(d) : '', cls: d > 0 ? 'up' : d < 0 ? 'down' : '', title: null };
}

// Rows by their size in the mode, largest first (ties keep their order).
function bySizeDesc(rows, mode) {
  return (rows || []).slice().sort((a, b) => (b[mode] || 0) - (a[mode] || 0));
}

// Where a menu of w x h opened at the pointer (x, y) goes so that it stays at
// least 8 pixels inside the window's right and bottom edges.
function placeMenu(x, y, w, h, winW, winH) {
  return { left: Math.max(0, Math.min(x, winW - w - 8)), top: Math.max(0, Math.min(y, winH - h - 8)) };
}

// The Remember box's state from its stored value: checked unless "0".
function rememberFrom(stored) {
  return stored !== '0';
}

// ------------------------------------------------------------- result tabs

// Where the map's tooltip (w x h) goes for the pointer at (x, y): 14 pixels
// right of it but at least 8 inside the window's right edge, 18 below it or,
// when that passes the bottom edge, with its bottom 10 above the pointer.
function placeTip(x, y, w, h, winW, winH) {
  const left = Math.max(0, Math.min(x + 14, winW - w - 8));
  let top = y + 18;
  if (top + h > winH) top = Math.max(0, y - 10 - h);
  return { left, top };
}

// The tooltip of a map box: its name, the figures line, and the path for
// folders (null otherwise).
function tipView(node, shareOfView, mode) {
  return {
    name: node.Name,
    line: `${fmtSize(node[mode] || 0)} · ${(shareOfView || 0).toFixed(1)}% of this view · ${fmtCount(node.Files)} files`,
    path: node.Kind === 'folder' ? node.Path : null,
  };
}

// Cleanup paths count as files when they end in a dot and 1 to 8 letters or
// digits.
function looksLikeFile(p) {
  return /\.[A-Za-z0-9]{1,8}$/.test(p);
}

// "Show where (n)", with "+" when the service stopped listing at 25.
function showWhere(n) {
  return `Show where (${fmtCount(n)}${n >= 25 ? '+' : ''})`;
}

// The hint above the unreadable folders.
function problemsHint(s, platform) {
  const count = fmtCount(s.ErrorCount || 0);
  if (s.Elevated) return tpl(platformText('{count} folders could not be read even as administrator.', platform), { count });
  const listed = (s.Errors || []).length;
  let t = `${count} folders could not be read with your account. Use "${platformText('Run as administrator', platform)}" (top right) to include them.`;
  if ((s.ErrorCount || 0) > listed) t += ` The first ${fmtCount(listed)} are listed.`;
  return t;
}

// The hint above the duplicate groups.
function dupesHint(d, platform) {
  const skipped = d.Skipped > 0 ? `${fmtCount(d.Skipped)} files could not be read. ` : '';
  return tpl(platformText('{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to show it in Explorer. {skipped}Only files of 1 MB or more are compared.', platform),
    { files: fmtCount(d.Files || 0), wasted: fmtSize(d.Wasted || 0), skipped });
}

// Categories ticked in "What if" when nothing was chosen yet.
const WHATIF_DEFAULTS = ['Disk images (ISO, VHD)', 'Archives', 'Backup files'];

// The size in the mode of a category-by-age row, all five bands.
function catAgeSize(row, mode) {
  return (row.Age || []).reduce((t, b) => t + (b[mode] || 0), 0);
}

// The "What if" result for the ticked categories and files not changed for
// the age band `age` (0 to 4) or longer: {size, files, share, line, note}.
function whatIf(rows, ticked, age, mode, rootSize, ageText) {
  let size = 0;
  let files = 0;
  const names = [];
  for (const r of rows || []) {
    if (!ticked.has(r.Category)) continue;
    names.push(r.Category);
    (r.Age || []).forEach((b, i) => {
      if (i < age) return;
      size += b[mode] || 0;
      files += b.Files || 0;
    });
  }
  const pct = share(size, rootSize);
  return {
    size,
    files,
    share: pct,
    line: `${fmtCount(files)} files · ${pct.toFixed(1)}% of this scan`,
    note: names.length ? `${names.join(', ')}, not changed for ${ageText}.` : 'Pick at least one file type.',
  };
}

// ---------------------------------------------------------------- sorting

// The locale whose collation orders names: the first of the page's
// languages that Intl knows, else English. Not the default: under the C
// locale the web view reports the language "C" and its default collation is
// the POSIX one, which puts every capital before every small letter.
function collationLocale(langs) {
  for (const l of langs || []) {
    try {
      if (typeof l === 'string' && Intl.Collator.supportedLocalesOf([l]).length) return l;
    } catch (e) {
      // Not a language tag ("C", "POSIX"): try the next.
    }
  }
  return 'en';
}

// Natural text order: digits as numbers, case and accents ignored.
const textOrder = new Intl.Collator(
  collationLocale(typeof navigator !== 'undefined' ? [...(navigator.languages || []), navigator.language] : []),
  { numeric: true, sensitivity: 'base' });

const noKey = (k) => k === undefined || k === null || (typeof k === 'number' && Number.isNaN(k));

// Compares two sort keys in direction `dir` (1 or -1). Rows without a key
// go after every row with one, in both directions.
function compareKeys(a, b, dir) {
  const na = noKey(a);
  const nb = noKey(b);
  if (na || nb) return na === nb ? 0 : na ? 1 : -1;
  let c;
  if (typeof a === 'string' || typeof b === 'string') c = textOrder.compare(String(a), String(b));
  else c = a < b ? -1 : a > b ? 1 : 0;
  return c * dir || 0;
}

// Whether a header's column sorts as text (first click ascending): it has
// c-name or c-file, or neither n nor c-bar.
function isTextColumn(classes) {
  const has = (c) => classes.includes(c);
  return has('c-name') || has('c-file') || (!has('n') && !has('c-bar'));
}

// "Sort by size (click again to reverse)".
function sortTitle(header) {
  return `Sort by ${header.trim().toLowerCase()} (click again to reverse)`;
}

// Orders nested rows: `depth(row)` gives the nesting and `key(row)` the
// sort key. Each row at the first row's depth heads a block with the deeper
// rows after it; blocks are sorted by their heads (stably) and each block's
// rows below the head the same way, so children stay under their parent.
function sortNested(rows, depth, key, dir) {
  const items = rows.map((r) => ({ r, d: depth(r), k: key(r) }));
  // The rows of [lo, hi) split into blocks: a row at the range's top depth
  // (or shallower) and the deeper rows under it.
  const blocksOf = (lo, hi) => {
    const top = items[lo].d;
    const heads = [];
    for (let i = lo; i < hi; i++) if (i === lo || items[i].d <= top) heads.push(i);
    const blocks = heads.map((h, j) => ({ head: h, end: j + 1 < heads.length ? heads[j + 1] : hi }));
    blocks.sort((a, b) => compareKeys(items[a.head].k, items[b.head].k, dir));
    return blocks;
  };
  // An explicit stack rather than recursion: a folder chain thousands of
  // levels deep must not run out of call stack.
  const out = [];
  const stack = items.length ? [{ blocks: blocksOf(0, items.length), next: 0 }] : [];
  while (stack.length) {
    const frame = stack[stack.length - 1];
    if (frame.next === frame.blocks.length) { stack.pop(); continue; }
    const b = frame.blocks[frame.next++];
    out.push(items[b.head].r);
    if (b.head + 1 < b.end) stack.push({ blocks: blocksOf(b.head + 1, b.end), next: 0 });
  }
  return out;
}

// The sort key of a row of one of the result tables for column `col`.
// A row carries its source record (`rec`), its position in the service's
// order or rank (`pos`) and, for file types, its label (`label`); `ctx`
// holds the size mode and whether a comparison is active.
const SORT_KEYS = {
  treeBody(row, col, ctx) {
    const r = row.rec;
    const folder = r.Kind === 'folder';
    switch (col) {
      case 0: return folder ? r.Name : null;
      case 1: case 3: return r[ctx.mode] || 0;
      case 2:
        if (!ctx.comparing || !folder) return null;
        if (!r.HasPrev) return Infinity;
        return (r[ctx.mode] || 0) - ((ctx.mode === 'Alloc' ? r.PrevAlloc : r.PrevSize) || 0);
      case 4: return r.Files || 0;
      case 5: return r.Kind === 'files' ? null : r.Dirs || 0;
      case 6: return r.Newest ? r.Newest : null;
      default: return null;
    }
  },
  filesBody(row, col, ctx) {
    const r = row.rec;
    return [row.pos, baseName(r.Path), r[ctx.mode] || 0, r[ctx.mode] || 0, r.Modified || 0][col];
  },
  typesBody(row, col, ctx) {
    const r = row.rec;
    const avg = r.Files > 0 ? (r.Size || 0) / r.Files : 0;
    return [row.label, r[ctx.mode] || 0, r[ctx.mode] || 0, r.Files || 0, avg, r.Largest || 0][col];
  },
  ageBody(row, col, ctx) {
    const r = row.rec;
    return [row.pos, r[ctx.mode] || 0, r[ctx.mode] || 0, r.Files || 0][col];
  },
  dupesBody(row, col) {
    const r = row.rec;
    const files = r.Files || [];
    return [files[0], r.Size || 0, files.length, (r.Size || 0) * Math.max(0, files.length - 1)][col];
  },
  ownersBody(row, col, ctx) {
    const r = row.rec;
    return [r.Owner, r[ctx.mode] || 0, r[ctx.mode] || 0, r.Files || 0][col];
  },
  problemsBody(row, col) {
    return [row.rec.Path, row.rec.Err][col];
  },
};

// A row's sort key, or none when it has no source record.
function rowKey(body, row, col, ctx) {
  if (!row || !row.rec || !SORT_KEYS[body]) return null;
  const k = SORT_KEYS[body](row, col, ctx);
  return k === undefined ? null : k;
}

// ====================================================================== page

const svc = {
  call(method, ...args) {
    const h = typeof window !== 'undefined' && window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ks;
    if (!h) return Promise.reject(new Error('The Kestrune Scan service is not available: open this page in the Kestrune Scan window.'));
    try {
      // The shell answers with the result's JSON text.
      return Promise.resolve(h.postMessage(JSON.stringify({ method, args })))
        .then((v) => (typeof v === 'string' ? JSON.parse(v) : v));
    } catch (e) {
      return Promise.reject(e);
    }
  },
};

const eventListeners = {};
function onEvent(name, fn) {
  (eventListeners[name] = eventListeners[name] || []).push(fn);
}

if (typeof window !== 'undefined') {
  window.__ksEvent = (name, values) => {
    for (const fn of eventListeners[name] || []) {
      try {
        fn(...(Array.isArray(values) ? values : []));
      } catch (e) {
        console.error(e);
      }
    }
  };
}

if (typeof document !== 'undefined') (function page() {
  const $ = (id) => document.getElementById(id);

  // Builds an element: "class" sets the class list, "text" the text content,
  // "on…" adds a listener, "dataset" data- attributes, anything else an
  // attribute (true gives an empty one; null, undefined and false are
  // skipped). Children: elements, strings and numbers (as text), arrays of
  // those; null, undefined and false are skipped.
  function el(tag, props, ...kids) {
    const n = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') n.className = v;
      else if (k === 'text') n.textContent = v;
      else if (k === 'dataset') Object.assign(n.dataset, v);
      else if (k.startsWith('on')) n.addEventListener(k.slice(2), v);
      else n.setAttribute(k, v === true ? '' : v);
    }
    addKids(n, kids);
    return n;
  }
  function addKids(n, kids) {
    for (const k of kids) {
      if (k === undefined || k === null || k === false) continue;
      if (Array.isArray(k)) addKids(n, k);
      else if (typeof k === 'string' || typeof k === 'number') n.appendChild(document.createTextNode(String(k)));
      else n.appendChild(k);
    }
  }

  function pbar(pct) {
    const p = pbarParts(pct);
    return el('div', { class: 'pbar' }, el('i', { style: `width:${p.width}` }), el('span', {}, p.label));
  }

  // ------------------------------------------------------------ page state

  const state = {
    mode: 'Size',
    summary: null,
    scanning: false,
    ctxTarget: null,
    cats: null,
    exts: null,
    catAge: null,
    selId: null,
    mapId: null,
    mapData: null,
    compare: null,
    sort: {},
  };
  let tab = 'folders';
  let toastTimer = 0;
  let platform = '';
  // A StartScan call is on its way: events of its scan wait for the answer.
  let starting = false;
  let heldEvents = [];

  // --------------------------------------------------------------- notices

  function notify(msg, ms = 3500) {
    const t = $('toast');
    t.textContent = msg;
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { t.hidden = true; }, ms);
  }
  function fail(e) {
    notify(errText(e), 6000);
  }

  // On Linux, swap the page's texts that name Windows things.
  function applyPlatformTexts() {
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const t = swapText(n.nodeValue, platform);
      if (t !== n.nodeValue) n.nodeValue = t;
    }
    for (const node of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
      for (const a of ['title', 'placeholder', 'aria-label']) {
        const v = node.getAttribute(a);
        if (v !== null && platformText(v, platform) !== v) node.setAttribute(a, platformText(v, platform));
      }
    }
  }

  function showView(id) {
    for (const v of ['startView', 'scanView', 'resultView']) $(v).hidden = v !== id;
  }

  // ---------------------------------------------------------------- drives

  function drawDrives(list) {
    const chips = document.createDocumentFragment();
    const cards = document.createDocumentFragment();
    for (const d of list || []) {
      const v = driveView(d, platform);
      const go = () => startScan(d.Path);
      chips.appendChild(el('button', { class: 'ghost drive-chip', title: v.tip, disabled: state.scanning, onclick: go },
        el('span', {}, v.name), el('span', { class: 'mini' }, el('i', { style: `width:${v.miniWidth}` }))));
      cards.appendChild(el('button', { class: 'drive-card', onclick: go },
        el('span', { class: 'title' }, v.title),
        el('span', { class: 'bar' }, el('i', { style: `width:${v.barWidth}` })),
        el('span', { class: 'sub' }, v.usage),
        el('span', { class: 'sub' }, v.kind)));
    }
    $('drives').replaceChildren(chips);
    $('driveCards').replaceChildren(cards);
  }

  // ------------------------------------------------------------------ scans

  async function startScan(given) {
    const path = (typeof given === 'string' && given.trim() ? given : $('path').value).trim();
    if (!path) {
      $('path').focus();
      return;
    }
    if (state.scanning || starting) return;
    $('path').value = path;
    starting = true;
    heldEvents = [];
    try {
      await svc.call('StartScan', path, { Owners: $('owners').checked, Dupes: $('dupes').checked, Remember: $('remember').checked });
    } catch (e) {
      starting = false;
      heldEvents = [];
      fail(e);
      return;
    }
    starting = false;
    state.scanning = true;
    setBusy(true);
    $('pFiles').textContent = '0';
    $('pBytes').textContent = '0 B';
    $('pDirs').textContent = '0';
    $('pTime').textContent = '0.0 s';
    $('pErrors').textContent = '';
    $('pCurrent').textContent = '';
    $('liveList').textContent = '';
    showView('scanView');
    // A very short scan can end before its StartScan answer arrives.
    const held = heldEvents;
    heldEvents = [];
    for (const [fn, args] of held) fn(...args);
  }

  // Runs an end-of-scan handler now, or once the pending StartScan is answered.
  function scanEnd(fn) {
    return (...args) => {
      if (starting) heldEvents.push([fn, args]);
      else fn(...args);
    };
  }

  function setBusy(busy) {
    $('scanBtn').hidden = busy;
    $('cancelBtn').hidden = !busy;
    for (const id of ['browseBtn', 'owners', 'dupes']) $(id).disabled = busy;
    for (const b of $('drives').querySelectorAll('button')) b.disabled = busy;
    $('exportBtn').disabled = busy || !state.summary;
  }

  function onProgress(p) {
    if (!state.scanning || !p) return;
    $('pFiles').textContent = fmtCount(p.Files);
    $('pBytes').textContent = fmtSize(p.Bytes);
    $('pDirs').textContent = fmtCount(p.Dirs);
    $('pTime').textContent = fmtSecs(p.ElapsedMs);
    $('pErrors').textContent = p.Errors > 0 ? ` · ${fmtCount(p.Errors)} not readable` : '';
    if (p.Phase === 'duplicates') {
      $('pCurrent').textContent = hashLine(p.HashDone, p.HashTotal);
      return;
    }
    if (p.Current) $('pCurrent').textContent = p.Current;
    // Rows are kept and updated in place so that their bars move smoothly.
    const list = $('liveList');
    const rows = liveRows(p.Live);
    while (list.children.length > rows.length) list.lastChild.remove();
    while (list.children.length < rows.length) {
      list.appendChild(el('div', { class: 'live-row' },
        el('span', { class: 'nm' }), el('span', { class: 'track' }, el('i')), el('span', { class: 'n' })));
    }
    rows.forEach((r, i) => {
      const row = list.children[i];
      row.children[0].textContent = r.name;
      row.children[0].title = r.name;
      row.children[1].firstChild.style.width = r.width;
      row.children[2].textContent = r.size;
    });
  }

  async function onDone() {
    state.scanning = false;
    let s;
    try {
      s = await svc.call('Summary');
    } catch (e) {
      fail(e);
      state.summary = null;
      setBusy(false);
      showView('startView');
      return;
    }
    state.summary = s;
    setBusy(false);
    state.cats = state.exts = state.catAge = null;
    state.selId = state.mapId = state.mapData = null;
    state.compare = null;
    $('wiCats').textContent = '';
    drawSummary();
    buildTree();
    selectTab('folders');
    showView('resultView');
  }

  function onFailed(msg) {
    state.scanning = false;
    setBusy(false);
    showView(state.summary ? 'resultView' : 'startView');
    notify(String(msg), 7000);
  }

  // --------------------------------------------------------------- summary

  function stat(value, label, cls = 'stat') {
    return el('span', { class: cls }, el('b', {}, value), label);
  }

  function drawSummary() {
    const s = state.summary;
    const r = s.Root;
    const m = state.mode;
    const box = $('summary');
    const parts = [
      stat(fmtSize(r[m]), m === 'Size' ? 'total' : 'on disk'),
      stat(fmtCount(r.Files), 'files'),
      stat(fmtCount(r.Dirs), 'folders'),
      stat(fmtSecs(s.ElapsedMs), 'scan time'),
    ];
    if (state.compare) {
      const d = r[m] - (state.compare[m] || 0);
      parts.push(stat(fmtChange(d), `since ${state.compare.When}`, d < 0 ? 'stat delta down' : 'stat delta'));
    }
    parts.push(compareControl());
    const where = whereLine(s, platform);
    parts.push(el('div', { class: 'where', title: where.title }, where.text));
    box.replaceChildren(...parts);

    const old = box.nextElementSibling;
    if (old && old.classList.contains('notes')) old.remove();
    const notes = el('div', { class: 'notes' }, summaryNotes(s, platform).map((n) =>
      el('span', { class: n.warn ? 'note warn' : 'note', title: n.title }, n.text,
        n.link && [' · ', el('a', { href: '#', onclick: (e) => { e.preventDefault(); restartAsAdmin(); } }, n.link)])));
    box.after(notes);

    $('ownersTab').hidden = $('exportOwners').hidden = !s.HasOwners;
    $('dupesTab').hidden = $('exportDupes').hidden = !s.HasDupes;
    $('problemsTab').hidden = !(s.ErrorCount > 0);
  }

  function compareControl() {
    const cmp = state.compare;
    const sel = el('select', { id: 'compareSel', title: 'Show what changed since an earlier scan of this folder', onchange: onCompare },
      el('option', { value: '' }, 'Compare with an earlier scan…'),
      cmp && el('option', { value: cmp.ID, selected: true }, cmp.When));
    const wrap = el('span', { class: 'compare', hidden: true }, sel);
    svc.call('Snapshots').then((list) => {
      for (const snap of list || []) {
        if (cmp && snap.ID === cmp.ID) continue;
        sel.appendChild(el('option', { value: snap.ID }, `${snap.When} (${fmtSize(snap.Size)})`));
      }
      wrap.hidden = sel.options.length < 2;
    }, () => {});
    return wrap;
  }

  async function onCompare(e) {
    const sel = e.target;
    let s;
    try {
      state.compare = (await svc.call('Compare', sel.value)) || null;
      s = await svc.call('Summary');
    } catch (err) {
      fail(err);
      sel.value = state.compare ? state.compare.ID : '';
      return;
    }
    state.summary = s;
    drawSummary();
    buildTree();
  }

  // ------------------------------------------------------------------ tabs

  const renderers = {
    folders: buildTree,
    map: renderMap,
    files: renderFiles,
    types: renderTypes,
    age: () => renderList('Age', 'ageBody', 'Label'),
    cleanup: renderCleanup,
    whatif: renderWhatIf,
    dupes: renderDupes,
    owners: () => renderList('Owners', 'ownersBody', 'Owner'),
    problems: renderProblems,
  };

  async function selectTab(name, renderFolders = false) {
    const prev = tab;
    tab = name;
    for (const b of document.querySelectorAll('.tabs .tab')) b.classList.toggle('active', b.dataset.tab === name);
    for (const p of document.querySelectorAll('.panels > .panel')) p.hidden = p.id !== 'tab-' + name;
    if (prev !== name) document.querySelector('.panels').scrollTop = 0;
    if (name !== 'map') hideTip();
    if (!state.summary || (name === 'folders' && !renderFolders)) return;
    try {
      if (renderers[name]) await renderers[name]();
    } catch (e) {
      fail(e);
    }
  }

  // The root's size in the current mode: the whole of every "% of total".
  const rootSize = () => (state.summary ? state.summary.Root[state.mode] || 0 : 0);

  // A table row: cells are elements or [class, content] pairs.
  function row(props, rec, cells) {
    const tr = el('tr', props, cells.map((c) => (Array.isArray(c) ? el('td', { class: c[0] || null }, c[1]) : c)));
    tr._rec = rec;
    return tr;
  }

  // ------------------------------------------------------------------- map

  // Shows folder `want`, else the zoomed folder, else the selection, else
  // the root. Only the newest request's answer is drawn.
  let mapAsked = 0;
  async function renderMap(want) {
    const id = want ?? state.mapId ?? state.selId ?? (state.summary ? state.summary.Root.ID : 0);
    const ask = ++mapAsked;
    const model = await svc.call('Treemap', id, 3, state.mode === 'Alloc');
    if (!model || ask !== mapAsked) return;
    state.mapId = id;
    state.mapData = model;
    $('mapPath').textContent = model.Path;
    $('mapPath').title = model.Path;
    $('mapUp').disabled = !(model.ParentID >= 0);
    drawMap();
  }

  let mapDrawnAt = '';
  function drawMap() {
    const area = $('mapArea');
    if (!state.mapData || $('tab-map').hidden) return;
    hideTip();
    mapDrawnAt = area.clientWidth + 'x' + area.clientHeight;
    const t0 = performance.now();
    Treemap.draw(area, state.mapData, state.mode, { size: fmtSize });
    void area.offsetHeight; // the layout is part of the drawing's cost
    window.__ksMapStats = { ms: performance.now() - t0, boxes: area.getElementsByClassName('tm-box').length };
  }

  function zoomMap(id) {
    if (id === undefined || id === null || id < 0) return;
    renderMap(id).catch(fail);
  }

  let hotBox = null;
  function hideTip() {
    $('tmTip').hidden = true;
    if (hotBox) hotBox.classList.remove('hot');
    hotBox = null;
  }

  function onMapHover(e) {
    const b = e.target.closest && e.target.closest('.tm-box');
    if (!b || !b._node) {
      hideTip();
      return;
    }
    if (b !== hotBox) {
      if (hotBox) hotBox.classList.remove('hot');
      hotBox = b;
      b.classList.add('hot');
      const v = tipView(b._node, b._share, state.mode);
      $('tmTip').replaceChildren(el('b', {}, v.name), el('div', {}, v.line), v.path !== null && el('div', { class: 'p' }, v.path));
    }
    const tip = $('tmTip');
    tip.hidden = false;
    const at = placeTip(e.clientX, e.clientY, tip.offsetWidth, tip.offsetHeight, window.innerWidth, window.innerHeight);
    tip.style.left = at.left + 'px';
    tip.style.top = at.top + 'px';
  }

  function wireMap() {
    const area = $('mapArea');
    area.addEventListener('click', (e) => {
      const b = e.target.closest('.tm-box');
      if (b && b._node && b._node.Kind === 'folder') zoomMap(b._node.ID);
    });
    area.addEventListener('contextmenu', (e) => {
      const b = e.target.closest('.tm-box');
      if (b && b._node) openCtx(e, { path: b._node.Path, isFile: false });
    });
    area.addEventListener('mousemove', onMapHover);
    area.addEventListener('mouseleave', hideTip);
    $('mapUp').addEventListener('click', () => {
      if (state.mapData) zoomMap(state.mapData.ParentID);
    });
    // A new size draws the kept model again once resizing has paused (the
    // drawing that follows a service answer is already at the new size).
    let timer = 0;
    new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (area.clientWidth + 'x' + area.clientHeight !== mapDrawnAt) drawMap();
      }, 60);
    }).observe(area);
  }

  // --------------------------------------------------------- largest files

  async function renderFiles() {
    const m = state.mode;
    const total = rootSize();
    const rows = document.createDocumentFragment();
    bySizeDesc(await svc.call('TopFiles'), m).forEach((f, i) => {
      const tr = row({}, f, [
        ['n muted', fmtCount(i + 1)],
        el('td', { class: 'file-cell', title: f.Path },
          el('span', { class: 'fn' }, baseName(f.Path)), el('span', { class: 'dir' }, dirOf(f.Path))),
        ['n', fmtSize(f[m] || 0)],
        el('td', { class: 'c-bar' }, pbar(share(f[m] || 0, total))),
        ['n', fmtDate(f.Modified)],
      ]);
      tr._pos = i + 1;
      tr._target = { path: f.Path, isFile: true };
      rows.appendChild(tr);
    });
    $('filesBody').replaceChildren(rows);
    applySort('filesBody');
  }

  // ------------------------------------------------------------ file types

  const MAX_EXT_ROWS = 50;

  function typeRow(cls, label, r) {
    const m = state.mode;
    const avg = r.Files > 0 ? Math.round((r.Size || 0) / r.Files) : 0;
    const tr = row({ class: cls }, r, [
      [null, label],
      ['n', fmtSize(r[m] || 0)],
      el('td', { class: 'c-bar' }, pbar(share(r[m] || 0, rootSize()))),
      ['n', fmtCount(r.Files)],
      ['n', fmtSize(avg)],
      ['n', fmtSize(r.Largest || 0)],
    ]);
    tr._label = label;
    return tr;
  }

  async function renderTypes() {
    if (!state.cats) {
      const [cats, exts] = await Promise.all([svc.call('Categories'), svc.call('Extensions')]);
      state.cats = cats || [];
      state.exts = exts || [];
    }
    const rows = document.createDocumentFragment();
    for (const c of bySizeDesc(state.cats, state.mode)) rows.appendChild(typeRow('cat', c.Category, c));
    $('typesBody').replaceChildren(rows);
    applySort('typesBody');
  }

  function toggleCategory(tr) {
    if (tr.classList.toggle('open')) {
      const exts = bySizeDesc(state.exts.filter((x) => x.Category === tr._rec.Category), state.mode).slice(0, MAX_EXT_ROWS);
      const rows = document.createDocumentFragment();
      for (const x of exts) rows.appendChild(typeRow('ext', x.Ext || '(no extension)', x));
      tr.after(rows);
      applySort('typesBody');
    } else {
      while (tr.nextElementSibling && tr.nextElementSibling.classList.contains('ext')) tr.nextElementSibling.remove();
    }
  }

  // ------------------------------------------------------- age and owners

  async function renderList(method, bodyId, labelField) {
    const m = state.mode;
    const total = rootSize();
    const rows = document.createDocumentFragment();
    (await svc.call(method) || []).forEach((r, i) => {
      const tr = row({}, r, [
        [null, r[labelField]],
        ['n', fmtSize(r[m] || 0)],
        el('td', { class: 'c-bar' }, pbar(share(r[m] || 0, total))),
        ['n', fmtCount(r.Files)],
      ]);
      tr._pos = i;
      rows.appendChild(tr);
    });
    $(bodyId).replaceChildren(rows);
    applySort(bodyId);
  }

  // ------------------------------------------------------ unreadable folders

  function renderProblems() {
    const s = state.summary;
    $('problemsHint').textContent = problemsHint(s, platform);
    const rows = document.createDocumentFragment();
    for (const e of s.Errors || []) {
      const tr = row({}, e, [['wrap', e.Path], [null, e.Err]]);
      tr._target = { path: e.Path, isFile: false };
      rows.appendChild(tr);
    }
    $('problemsBody').replaceChildren(rows);
    applySort('problemsBody');
  }

  // --------------------------------------------------------------- cleanup

  async function renderCleanup() {
    const list = (await svc.call('Cleanup')) || [];
    $('cleanupHint').textContent = platformText(
      'Places where space can usually be freed safely, with the Windows tool or step that does it. Kestrune Scan never deletes anything itself.', platform);
    const box = $('cleanupList');
    if (!list.length) {
      box.replaceChildren(el('p', { class: 'muted' }, 'Nothing obvious to clean up in this scan.'));
      return;
    }
    const total = list.reduce((t, g) => t + (g.Size || 0), 0);
    const out = [el('div', { class: 'total-line' }, 'You could free up to ', el('b', {}, fmtSize(total)), ` in ${fmtCount(list.length)} places.`)];
    for (const g of list) {
      const paths = g.Paths || [];
      out.push(el('div', { class: 'sugg' },
        el('h3', {}, g.Title),
        el('div', { class: 'amt' }, fmtSize(g.Size || 0)),
        el('div', { class: 'why' }, `${g.Why} ${fmtCount(g.Files)} files.`),
        el('div', { class: 'how' }, `How: ${g.How}`),
        paths.length > 0 && el('details', { class: 'paths' },
          el('summary', {}, showWhere(paths.length)),
          paths.map((p) => {
            const line = el('div', { class: 'p' }, p);
            line._target = { path: p, isFile: looksLikeFile(p) };
            return line;
          }))));
    }
    box.replaceChildren(...out);
  }

  // --------------------------------------------------------------- what if

  async function renderWhatIf() {
    if (!state.catAge) state.catAge = (await svc.call('CatAge')) || [];
    const box = $('wiCats');
    const prior = [...box.querySelectorAll('input[type=checkbox]')];
    const ticked = new Set(prior.length ? prior.filter((c) => c.checked).map((c) => c.value) : WHATIF_DEFAULTS);
    const lines = document.createDocumentFragment();
    for (const r of state.catAge) {
      lines.appendChild(el('label', {},
        el('input', { type: 'checkbox', value: r.Category, checked: ticked.has(r.Category) }),
        el('span', {}, r.Category),
        el('span', { class: 'sz' }, fmtSize(catAgeSize(r, state.mode)))));
    }
    box.replaceChildren(lines);
    whatIfResult();
  }

  function whatIfResult() {
    if (!state.catAge) return;
    const ticked = new Set([...$('wiCats').querySelectorAll('input[type=checkbox]:checked')].map((c) => c.value));
    const age = $('wiAge');
    const r = whatIf(state.catAge, ticked, Number(age.value) || 0, state.mode, rootSize(),
      age.options[age.selectedIndex] ? age.options[age.selectedIndex].text : '');
    $('wiResult').replaceChildren(
      el('div', { class: 'big' }, fmtSize(r.size)),
      el('div', {}, r.line),
      el('div', { class: 'muted' }, r.note),
      pbar(r.share));
  }

  // ------------------------------------------------------------ duplicates

  async function renderDupes() {
    const d = await svc.call('Duplicates');
    if (!d) return;
    $('dupesHint').textContent = dupesHint(d, platform);
    const rows = document.createDocumentFragment();
    for (const g of d.Groups || []) {
      const files = g.Files || [];
      rows.appendChild(row({}, g, [
        el('td', { class: 'dup-files' }, files.map((p) => {
          const line = el('div', { title: p }, p);
          line._target = { path: p, isFile: true };
          return line;
        })),
        ['n', fmtSize(g.Size || 0)],
        ['n', fmtCount(files.length)],
        ['n', fmtSize((g.Size || 0) * Math.max(0, files.length - 1))],
      ]));
    }
    $('dupesBody').replaceChildren(rows);
    applySort('dupesBody');
  }

  // --------------------------------------------------------------- sorting

  const SORT_BODIES = ['treeBody', 'filesBody', 'typesBody', 'ageBody', 'dupesBody', 'ownersBody', 'problemsBody'];

  function headersOf(bodyId) {
    return [...$(bodyId).closest('table').tHead.rows[0].cells];
  }

  function wireSorting() {
    for (const bodyId of SORT_BODIES) {
      headersOf(bodyId).forEach((th, col) => {
        th.classList.add('sortable');
        th.title = sortTitle(th.textContent);
        th.addEventListener('click', () => {
          const cur = state.sort[bodyId];
          const dir = cur && cur.col === col ? -cur.dir : isTextColumn([...th.classList]) ? 1 : -1;
          state.sort[bodyId] = { col, dir };
          showSortHeaders(bodyId);
          applySort(bodyId);
        });
      });
    }
  }

  function showSortHeaders(bodyId) {
    const s = state.sort[bodyId];
    headersOf(bodyId).forEach((th, col) => {
      if (s && s.col === col) th.setAttribute('aria-sort', s.dir > 0 ? 'ascending' : 'descending');
      else th.removeAttribute('aria-sort');
    });
  }

  // Puts a table's rows in its chosen order, children under their parents.
  // Nothing to do while no column is chosen.
  function applySort(bodyId) {
    const s = state.sort[bodyId];
    if (!s) return;
    const body = $(bodyId);
    const ctx = { mode: state.mode, comparing: !!state.compare };
    const depth = bodyId === 'treeBody' ? (tr) => Number(tr.dataset.depth) || 0
      : (tr) => (tr.classList.contains('ext') ? 1 : 0);
    const key = (tr) => rowKey(bodyId, { rec: tr._rec, pos: tr._pos, label: tr._label }, s.col, ctx);
    const sorted = sortNested([...body.rows], depth, key, s.dir);
    const focused = document.activeElement;
    const rows = document.createDocumentFragment();
    for (const tr of sorted) rows.appendChild(tr);
    body.appendChild(rows);
    if (focused && focused !== document.activeElement && body.contains(focused)) focused.focus({ preventScroll: true });
  }

  // Right-clicks on rows and lines that carry a target of their own.
  function wireTargets() {
    for (const id of ['filesBody', 'problemsBody', 'cleanupList', 'dupesBody']) {
      $(id).addEventListener('contextmenu', (e) => {
        for (let n = e.target; n && n !== e.currentTarget; n = n.parentNode) {
          if (n._target) {
            openCtx(e, n._target);
            return;
          }
        }
      });
    }
    $('typesBody').addEventListener('click', (e) => {
      const tr = e.target.closest('tr.cat');
      if (tr) toggleCategory(tr);
    });
    $('wiCats').addEventListener('change', whatIfResult);
    $('wiAge').addEventListener('change', whatIfResult);
  }

  // ----------------------------------------------------------- folder tree

  function buildTree() {
    const s = state.summary;
    if (!s) return;
    const body = $('treeBody');
    body.closest('table').classList.toggle('comparing', !!state.compare);
    const root = treeRow(s.Root, 0, s.Root[state.mode]);
    body.replaceChildren(root);
    toggleRow(root);
  }

  function treeRow(nv, depth, parentSize) {
    const m = state.mode;
    const v = nv[m] || 0;
    const can = isExpandable(nv);
    const ch = changeCell(nv, m, !!state.compare);
    const tr = el('tr', { class: nv.Kind, dataset: { id: nv.ID, depth } },
      el('td', { style: `padding-left:${18 + 18 * depth}px` },
        el('div', {},
          el('span', { class: 'twisty' }, can ? '▶' : ''),
          el('span', { class: 'icon' }, iconFor(nv)),
          el('span', { class: 'label', title: nv.Path }, nv.Name),
          nv.Skipped && el('span', { class: 'skip' }, skipText(nv.Skipped, platform)))),
      el('td', { class: 'n c-size' }, fmtSize(v)),
      el('td', { class: ch.cls ? 'n c-change ' + ch.cls : 'n c-change', title: ch.title }, ch.text),
      el('td', { class: 'c-bar' }, pbar(share(v, parentSize))),
      el('td', { class: 'n' }, fmtCount(nv.Files)),
      el('td', { class: 'n' }, nv.Kind === 'files' ? '' : fmtCount(nv.Dirs)),
      el('td', { class: 'n' }, fmtDate(nv.Newest)));
    tr._rec = nv;
    tr._parentSize = parentSize;
    tr._can = can;
    return tr;
  }

  const depthOf = (tr) => Number(tr.dataset.depth);

  async function toggleRow(tr) {
    if (!tr._can) return;
    const twisty = tr.querySelector('.twisty');
    if (tr.classList.contains('open')) {
      const d = depthOf(tr);
      while (tr.nextElementSibling && depthOf(tr.nextElementSibling) > d) tr.nextElementSibling.remove();
      tr.classList.remove('open');
      twisty.textContent = '▶';
      tr._load = null;
      return;
    }
    tr.classList.add('open');
    twisty.textContent = '▼';
    const load = (tr._load = {});
    let kids;
    try {
      kids = await svc.call('Children', tr._rec.ID);
    } catch (e) {
      fail(e);
      return;
    }
    // Closed again, or the tree rebuilt, while the answer was on its way.
    if (tr._load !== load || !tr.isConnected) return;
    const m = state.mode;
    const rows = document.createDocumentFragment();
    for (const k of bySizeDesc(kids, m)) rows.appendChild(treeRow(k, depthOf(tr) + 1, tr._rec[m]));
    tr.after(rows);
    applySort('treeBody');
  }

  function selectRow(tr) {
    if (tr._rec && tr._rec.Kind === 'folder') {
      state.selId = tr._rec.ID;
      state.mapId = null;
    }
    for (const r of tr.parentNode.querySelectorAll('tr.sel')) if (r !== tr) r.classList.remove('sel');
    tr.classList.add('sel');
    tr.tabIndex = -1;
    tr.focus({ preventScroll: true });
  }

  function wireTree() {
    const body = $('treeBody');
    const rowOf = (e) => e.target.closest && e.target.closest('#treeBody > tr');
    body.addEventListener('click', (e) => {
      const tr = rowOf(e);
      if (!tr) return;
      selectRow(tr);
      if (e.target.closest('.twisty')) toggleRow(tr);
    });
    body.addEventListener('dblclick', (e) => {
      const tr = rowOf(e);
      if (tr) toggleRow(tr);
    });
    body.addEventListener('contextmenu', (e) => {
      const tr = rowOf(e);
      if (!tr || !tr._rec) return;
      selectRow(tr);
      openCtx(e, { path: tr._rec.Path, isFile: false });
    });
    body.addEventListener('keydown', (e) => {
      const tr = rowOf(e);
      if (!tr) return;
      const open = tr.classList.contains('open');
      switch (e.key) {
        case 'ArrowDown':
        case 'ArrowUp': {
          const next = e.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling;
          if (next) {
            selectRow(next);
            next.scrollIntoView({ block: 'nearest' });
          }
          break;
        }
        case 'ArrowRight':
          if (tr._can && !open) toggleRow(tr);
          break;
        case 'ArrowLeft':
          if (open) toggleRow(tr);
          break;
        case 'Enter':
          toggleRow(tr);
          break;
        default:
          return;
      }
      e.preventDefault();
    });
  }

  // ----------------------------------------------------------------- menus

  function closeMenus() {
    $('ctxMenu').hidden = true;
    $('exportMenu').hidden = true;
  }

  // Opens the context menu at the pointer for {path, isFile}.
  function openCtx(e, target) {
    e.preventDefault();
    $('exportMenu').hidden = true;
    state.ctxTarget = target;
    const m = $('ctxMenu');
    m.hidden = false;
    const at = placeMenu(e.clientX, e.clientY, m.offsetWidth, m.offsetHeight, window.innerWidth, window.innerHeight);
    m.style.left = at.left + 'px';
    m.style.top = at.top + 'px';
  }

  async function onCtxAction(e) {
    const b = e.target.closest('button[data-act]');
    if (!b) return;
    closeMenus();
    const t = state.ctxTarget;
    if (!t) return;
    try {
      if (b.dataset.act === 'explorer') {
        await svc.call('OpenInExplorer', t.path, !!t.isFile);
      } else if (b.dataset.act === 'copy') {
        await svc.call('CopyText', t.path);
        notify('Path copied');
      }
    } catch (err) {
      fail(err);
    }
  }

  async function onExport(e) {
    const b = e.target.closest('button[data-export]');
    if (!b) return;
    closeMenus();
    const what = b.dataset.export;
    try {
      const saved = what === 'html' ? await svc.call('ExportHTML') : await svc.call('ExportCSV', what);
      if (saved) notify(`Saved ${baseName(saved)}`);
    } catch (err) {
      fail(err);
    }
  }

  // --------------------------------------------------------- other actions

  function restartAsAdmin() {
    svc.call('RestartAsAdmin').catch(fail);
  }

  async function forgetScans(e) {
    e.preventDefault();
    if (!window.confirm('Delete all scan summaries Kestrune Scan has saved on this PC?')) return;
    try {
      await svc.call('ForgetScans');
      state.compare = null;
      notify('Saved scans forgotten');
      if (state.summary) {
        state.summary = await svc.call('Summary');
        drawSummary();
        buildTree();
      }
    } catch (err) {
      fail(err);
    }
  }

  function onSizeMode() {
    state.mode = $('sizeMode').value === 'Alloc' ? 'Alloc' : 'Size';
    if (!state.summary) return;
    drawSummary();
    selectTab(tab, true);
  }

  function wireRemember() {
    const box = $('remember');
    let stored = null;
    try {
      stored = window.localStorage.getItem('remember');
    } catch (e) {
      // No storage (a plain file in a browser): the box keeps its default.
    }
    box.checked = rememberFrom(stored);
    box.addEventListener('change', () => {
      try {
        window.localStorage.setItem('remember', box.checked ? '1' : '0');
      } catch (e) {
        // As above: the choice then lasts for this run only.
      }
    });
  }

  function wireDragging() {
    // Enter and leave fire for every element crossed; count them to know
    // when the drag has left the window.
    let depth = 0;
    const body = document.body;
    window.addEventListener('dragenter', (e) => {
      e.preventDefault();
      depth++;
      body.classList.add('dragging');
    });
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('dragleave', () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) body.classList.remove('dragging');
    });
    window.addEventListener('drop', (e) => {
      // The shell reports the dropped folder to the service ("dropped").
      e.preventDefault();
      depth = 0;
      body.classList.remove('dragging');
    });
  }

  // ---------------------------------------------------------------- wiring

  function wire() {
    $('scanBtn').addEventListener('click', () => startScan());
    $('path').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') startScan();
    });
    $('browseBtn').addEventListener('click', async () => {
      try {
        const p = await svc.call('PickFolder');
        if (p) startScan(p);
      } catch (e) {
        fail(e);
      }
    });
    $('cancelBtn').addEventListener('click', () => svc.call('CancelScan').catch(fail));
    $('sizeMode').addEventListener('change', onSizeMode);
    $('adminBtn').addEventListener('click', restartAsAdmin);
    $('aboutBtn').addEventListener('click', () => $('about').showModal());
    $('forgetBtn').addEventListener('click', forgetScans);
    $('siteLink').addEventListener('click', (e) => {
      e.preventDefault();
      svc.call('OpenWebsite').catch(fail);
    });

    $('exportBtn').addEventListener('click', (e) => {
      e.stopPropagation();
      $('ctxMenu').hidden = true;
      $('exportMenu').hidden = !$('exportMenu').hidden;
    });
    $('exportMenu').addEventListener('click', onExport);
    $('ctxMenu').addEventListener('click', onCtxAction);
    document.addEventListener('click', closeMenus);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') closeMenus();
    });
    // Right-clicks that no target took: the web view's own menu only in the
    // path box.
    document.addEventListener('contextmenu', (e) => {
      if (e.defaultPrevented) return;
      closeMenus();
      if (e.target !== $('path')) e.preventDefault();
    });

    for (const b of document.querySelectorAll('.tabs .tab')) {
      b.addEventListener('click', () => selectTab(b.dataset.tab));
    }
    wireTree();
    wireMap();
    wireSorting();
    wireTargets();
    wireRemember();
    wireDragging();

    onEvent('progress', onProgress);
    onEvent('done', scanEnd(onDone));
    onEvent('failed', scanEnd(onFailed));
    onEvent('dropped', (path) => {
      if (path) startScan(String(path));
    });
  }

  async function start() {
    wire();
    try {
      const info = (await svc.call('Info')) || {};
      platform = info.Platform || '';
      if (platform === 'linux') {
        pathSep = '/';
        applyPlatformTexts();
      }
      $('aboutVer').textContent = info.Version || '';
      $('adminBtn').hidden = !!info.Elevated;
      if (info.StartPath) startScan(info.StartPath);
    } catch (e) {
      fail(e);
    }
    try {
      drawDrives(await svc.call('Drives'));
    } catch (e) {
      fail(e);
    }
  }

  window.addEventListener('load', start);
})();

if (typeof module !== 'undefined') {
  module.exports = {
    fmtSize, fmtCount, share, pbarParts, fmtDate, fmtSecs, fmtChange,
    dirOf, baseName, errText,
    LINUX_TEXTS, platformText, swapText, tpl,
    driveView, liveRows, hashLine, whereLine, summaryNotes,
    isExpandable, iconFor, skipText, changeCell, bySizeDesc, placeMenu, rememberFrom,
    placeTip, tipView, looksLikeFile, showWhere, problemsHint, dupesHint, WHATIF_DEFAULTS, catAgeSize, whatIf,
    collationLocale, compareKeys, isTextColumn, sortTitle, sortNested, SORT_KEYS, rowKey,
    svc, onEvent,
  };
}
