// The order of the result tables: natural text order, keyless rows last,
// nested rows kept under their parents, and each table's sort keys. Pure
// functions; node tests load this file as it is.
import { baseName } from './format.js';

// Rows by their size in the mode, largest first (ties keep their order).
export function bySizeDesc(rows, mode) {
  return (rows || []).slice().sort((a, b) => (b[mode] || 0) - (a[mode] || 0));
}

// The locale whose collation orders names: the first of the page's
// languages that Intl knows, else English. Not the default: under the C
// locale the web view reports the language "C" and its default collation is
// the POSIX one, which puts every capital before every small letter.
export function collationLocale(langs) {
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
export function compareKeys(a, b, dir) {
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
export function isTextColumn(classes) {
  const has = (c) => classes.includes(c);
  return has('c-name') || has('c-file') || (!has('n') && !has('c-bar'));
}

// "Sort by size (click again to reverse)".
export function sortTitle(header) {
  return `Sort by ${header.trim().toLowerCase()} (click again to reverse)`;
}

// Orders nested rows: `depth(row)` gives the nesting and `key(row)` the
// sort key. Each row at the first row's depth heads a block with the deeper
// rows after it; blocks are sorted by their heads (stably) and each block's
// rows below the head the same way, so children stay under their parent.
export function sortNested(rows, depth, key, dir) {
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
export const SORT_KEYS = {
  treeBody(row, col, ctx) {
    const r = row.rec;
    // The "N smaller folders" row sums the folders the list leaves out; its
    // total is often larger than a listed folder's, so sorted by its size it
    // would sit among them and belie its name. It has no key: it stays last.
    if (r.Kind === 'more') return null;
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
export function rowKey(body, row, col, ctx) {
  if (!row || !row.rec || !SORT_KEYS[body]) return null;
  const k = SORT_KEYS[body](row, col, ctx);
  return k === undefined ? null : k;
}
