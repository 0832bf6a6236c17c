// The result tabs worked out without a page: the sort order of the tables
// (natural text order, keyless rows last, nesting), the sort keys of each
// table, the map's tooltip, and the texts of the hints and of "What if".
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import * as sort from '../../frontend/sort.js';
import * as cleanup from '../../frontend/view-cleanup.js';
import * as dupes from '../../frontend/view-dupes.js';
import * as map from '../../frontend/view-map.js';
import * as problems from '../../frontend/view-problems.js';
import * as whatif from '../../frontend/view-whatif.js';

const page = { ...sort, ...cleanup, ...dupes, ...map, ...problems, ...whatif };

const MB = 1024 * 1024;

test('compareKeys: natural, case- and accent-insensitive text; numbers; keyless rows last', () => {
  const cases = [
    // a, b, dir, sign of the result
    ['file2', 'file10', 1, -1],
    ['file2', 'file10', -1, 1],
    ['File3', 'file10', 1, -1],
    ['abc', 'ABC', 1, 0],
    ['Éclair', 'eclair', 1, 0],
    ['Éclair', 'fig', 1, -1],
    ['b', 'a', 1, 1],
    [10, 9, 1, 1],
    [10, 9, -1, -1],
    [0, 0, -1, 0],
    [Infinity, 1e18, 1, 1],
    [-5, 3, 1, -1],
    // without a key: after every keyed row, whatever the direction
    [null, 'a', 1, 1],
    [null, 'a', -1, 1],
    ['a', undefined, -1, -1],
    [null, 0, -1, 1],
    [NaN, 3, 1, 1],
    [null, undefined, 1, 0],
  ];
  for (const [a, b, dir, want] of cases) {
    assert.strictEqual(Math.sign(page.compareKeys(a, b, dir)), want, `${String(a)} vs ${String(b)}, dir ${dir}`);
  }
  const names = ['file10', 'File3', 'file2', 'éclair', 'Apple', 'file1'];
  assert.deepStrictEqual(names.slice().sort((a, b) => page.compareKeys(a, b, 1)),
    ['Apple', 'éclair', 'file1', 'file2', 'File3', 'file10']);
});

test('collationLocale skips what is not a language tag', () => {
  const cases = [
    [['C'], 'en'],
    [['POSIX', 'de-DE'], 'de-DE'],
    [[undefined, 'fr'], 'fr'],
    [[], 'en'],
    [null, 'en'],
    [['en-GB', 'en'], 'en-GB'],
  ];
  for (const [langs, want] of cases) assert.strictEqual(page.collationLocale(langs), want, String(langs));
});

test('isTextColumn and the header tooltip', () => {
  const cases = [
    [['c-name'], true],
    [['c-file'], true],
    [[], true],
    [['n'], false],
    [['n', 'c-size'], false],
    [['c-bar'], false],
    [['n', 'c-change'], false],
    [['c-name', 'n'], true],
  ];
  for (const [cls, want] of cases) assert.strictEqual(page.isTextColumn(cls), want, cls.join(' '));
  assert.strictEqual(page.sortTitle(' % of parent\n'), 'Sort by % of parent (click again to reverse)');
  assert.strictEqual(page.sortTitle('Newest file'), 'Sort by newest file (click again to reverse)');
});

// Rows as [name, depth, key] sorted by key; the result as names.
function nested(rows, dir) {
  return page.sortNested(rows, (r) => r[1], (r) => r[2], dir).map((r) => r[0]);
}

test('sortNested keeps children under their parents, sorted among themselves', () => {
  // An expanded tree: root, two opened folders with children, a files row.
  const tree = [
    ['root', 0, 100],
    ['a', 1, 30],
    ['a/x', 2, 5],
    ['a/y', 2, 20],
    ['a/y/deep', 3, 20],
    ['a/files', 2, 5],
    ['b', 1, 60],
    ['b/z', 2, 60],
    ['files', 1, 10],
  ];
  assert.deepStrictEqual(nested(tree, -1),
    ['root', 'b', 'b/z', 'a', 'a/y', 'a/y/deep', 'a/x', 'a/files', 'files']);
  assert.deepStrictEqual(nested(tree, 1),
    ['root', 'files', 'a', 'a/x', 'a/files', 'a/y', 'a/y/deep', 'b', 'b/z']);

  // Keyless rows (the "files" and "more" rows for the name column) stay last.
  const byName = [
    ['root', 0, 'root'],
    ['files', 1, null],
    ['Beta', 1, 'Beta'],
    ['beta/kid', 2, 'kid'],
    ['more', 1, null],
    ['alpha', 1, 'alpha'],
  ];
  assert.deepStrictEqual(nested(byName, 1), ['root', 'alpha', 'Beta', 'beta/kid', 'files', 'more']);
  assert.deepStrictEqual(nested(byName, -1), ['root', 'Beta', 'beta/kid', 'alpha', 'files', 'more']);

  // Flat rows; equal keys keep their order in both directions.
  const flat = [['p', 0, 2], ['q', 0, 1], ['r', 0, 2], ['s', 0, 1]];
  assert.deepStrictEqual(nested(flat, 1), ['q', 's', 'p', 'r']);
  assert.deepStrictEqual(nested(flat, -1), ['p', 'r', 'q', 's']);

  // Category rows with their extension rows at depth 1.
  const types = [
    ['Video', 0, 50], ['.mp4', 1, 40], ['.mkv', 1, 10],
    ['Audio', 0, 80],
    ['Docs', 0, 5], ['.pdf', 1, 1], ['.txt', 1, 4],
  ];
  assert.deepStrictEqual(nested(types, 1), ['Docs', '.pdf', '.txt', 'Video', '.mkv', '.mp4', 'Audio']);
  assert.deepStrictEqual(nested([], 1), []);
  assert.deepStrictEqual(nested([['only', 3, null]], -1), ['only']);
});

test('sortNested handles a very deep chain', () => {
  const rows = Array.from({ length: 20000 }, (_, i) => [String(i), i, i]);
  assert.deepStrictEqual(nested(rows, -1), rows.map((r) => r[0]));
});

test('sort keys per table', () => {
  const folder = { Kind: 'folder', Name: 'docs', Size: 300, Alloc: 400, Files: 7, Dirs: 2, Newest: 0,
    HasPrev: true, PrevSize: 100, PrevAlloc: 500 };
  const newFolder = { ...folder, HasPrev: false };
  const files = { Kind: 'files', Name: 'Files in this folder', Size: 50, Alloc: 60, Files: 3, Dirs: 0, Newest: 99 };
  const more = { Kind: 'more', Name: '179 smaller folders', Size: 320, Alloc: 400, Files: 9, Dirs: 179, Newest: 98 };
  const size = { mode: 'Size', comparing: false };
  const alloc = { mode: 'Alloc', comparing: true };
  const key = (body, rec, col, ctx, extra = {}) => page.rowKey(body, { rec, ...extra }, col, ctx);
  const cases = [
    ['treeBody', folder, 0, size, 'docs'],
    ['treeBody', files, 0, size, null],
    ['treeBody', folder, 1, alloc, 400],
    ['treeBody', folder, 2, size, null],
    ['treeBody', folder, 2, { mode: 'Size', comparing: true }, 200],
    ['treeBody', folder, 2, alloc, -100],
    ['treeBody', newFolder, 2, alloc, Infinity],
    ['treeBody', files, 2, alloc, null],
    ['treeBody', folder, 3, size, 300],
    ['treeBody', folder, 4, size, 7],
    ['treeBody', folder, 5, size, 2],
    ['treeBody', files, 5, size, null],
    ['treeBody', folder, 6, size, null],
    ['treeBody', files, 6, size, 99],
    // The smaller folders' row stays last whatever the column and order.
    ...[0, 1, 2, 3, 4, 5, 6].map((col) => ['treeBody', more, col, alloc, null]),
    ['typesBody', { Category: 'Video', Files: 4, Size: 10, Alloc: 4096, Largest: 8 }, 4, alloc, 2.5],
    ['typesBody', { Category: 'Video', Files: 0, Size: 0, Alloc: 0, Largest: 0 }, 4, size, 0],
    ['typesBody', { Category: 'Video', Files: 4, Size: 10, Alloc: 4096, Largest: 8 }, 1, alloc, 4096],
    ['dupesBody', { Size: 2 * MB, Files: ['/b/x', '/a/x', '/c/x'] }, 0, size, '/b/x'],
    ['dupesBody', { Size: 2 * MB, Files: ['/b/x', '/a/x', '/c/x'] }, 2, alloc, 3],
    ['dupesBody', { Size: 2 * MB, Files: ['/b/x', '/a/x', '/c/x'] }, 3, alloc, 4 * MB],
    ['ownersBody', { Owner: 'ann', Files: 2, Size: 5, Alloc: 8 }, 0, size, 'ann'],
    ['ownersBody', { Owner: 'ann', Files: 2, Size: 5, Alloc: 8 }, 2, alloc, 8],
    ['problemsBody', { Path: '/root/x', Err: 'access denied' }, 1, size, 'access denied'],
  ];
  for (const [body, rec, col, ctx, want] of cases) {
    assert.strictEqual(key(body, rec, col, ctx), want, `${body} column ${col} of ${JSON.stringify(rec)}`);
  }
  // Keys that come from the row rather than the record.
  const top = { Path: 'C:\\a\\file10.txt', Size: 5, Alloc: 8, Modified: 1700000000 };
  assert.strictEqual(key('filesBody', top, 0, size, { pos: 3 }), 3);
  assert.strictEqual(key('filesBody', top, 1, size, { pos: 3 }), 'file10.txt');
  assert.strictEqual(key('filesBody', top, 4, size, { pos: 3 }), 1700000000);
  assert.strictEqual(key('typesBody', { Ext: '' }, 0, size, { label: '(no extension)' }), '(no extension)');
  assert.strictEqual(key('ageBody', { Label: 'Over 5 years' }, 0, size, { pos: 4 }), 4);
  // Rows without a source record have no key.
  assert.strictEqual(page.rowKey('filesBody', { rec: null, pos: 1 }, 0, size), null);
  assert.strictEqual(page.rowKey('nosuchBody', { rec: top }, 0, size), null);
});

test('map tooltip: text and placement', () => {
  const folder = { Kind: 'folder', Name: 'Videos', Path: '/home/ann/Videos', Size: 1536, Alloc: 4096, Files: 1234 };
  assert.deepStrictEqual(page.tipView(folder, 12.345, 'Size'),
    { name: 'Videos', line: '1.5 KB · 12.3% of this view · 1,234 files', path: '/home/ann/Videos' });
  assert.deepStrictEqual(page.tipView({ ...folder, Kind: 'files' }, 100, 'Alloc'),
    { name: 'Videos', line: '4.0 KB · 100.0% of this view · 1,234 files', path: null });

  // pointer x, y, tip w, h, window w, h → left, top
  const cases = [
    [100, 100, 200, 60, 1280, 820, 114, 118],
    [1200, 100, 200, 60, 1280, 820, 1072, 118], // kept 8 inside the right edge
    [100, 780, 200, 60, 1280, 820, 114, 710], // above the pointer near the bottom
    [100, 742, 200, 60, 1280, 820, 114, 760], // just fits below
    [100, 743, 200, 60, 1280, 820, 114, 673],
    [5, 20, 2000, 900, 1280, 820, 0, 0], // larger than the window
  ];
  for (const [x, y, w, h, W, H, left, top] of cases) {
    assert.deepStrictEqual(page.placeTip(x, y, w, h, W, H), { left, top }, `${x},${y}`);
  }
});

test('hints of the unreadable folders and the duplicates', () => {
  const cases = [
    [{ ErrorCount: 3, Errors: [{}, {}, {}], Elevated: false }, 'windows',
      '3 folders could not be read with your account. Use "Run as administrator" (top right) to include them.'],
    [{ ErrorCount: 1500, Errors: new Array(1000).fill({}), Elevated: false }, 'linux',
      '1,500 folders could not be read with your account. Use "Run as root" (top right) to include them. The first 1,000 are listed.'],
    [{ ErrorCount: 2, Errors: null, Elevated: true }, 'windows', '2 folders could not be read even as administrator.'],
    [{ ErrorCount: 2, Errors: null, Elevated: true }, 'linux', '2 folders could not be read even as root.'],
    // one of them, in the singular
    [{ ErrorCount: 1, Errors: [{}], Elevated: false }, 'linux',
      '1 folder could not be read with your account. Use "Run as root" (top right) to include it.'],
    [{ ErrorCount: 1, Errors: null, Elevated: true }, 'windows', '1 folder could not be read even as administrator.'],
    [{ ErrorCount: 1, Errors: null, Elevated: true }, 'linux', '1 folder could not be read even as root.'],
  ];
  for (const [s, platform, want] of cases) assert.strictEqual(page.problemsHint(s, platform), want);

  assert.strictEqual(page.dupesHint({ Files: 0, Wasted: 0, Skipped: 0 }, 'windows'),
    '0 files have at least one identical copy, using 0 B of extra space. Right-click a file to show it in Explorer. Only files of 1 MB or more are compared.');
  assert.strictEqual(page.dupesHint({ Files: 5, Wasted: 3 * MB, Skipped: 1200 }, 'linux'),
    '5 files have at least one identical copy, using 3.0 MB of extra space. Right-click a file to show it in the file manager. 1,200 files could not be read. Only files of 1 MB or more are compared.');
  assert.ok(page.dupesHint({ Files: 2, Wasted: MB, Skipped: 1 }, 'linux').includes(' 1 file could not be read. '));
});

test('cleanup paths and their list', () => {
  const cases = [
    ['/var/cache/apt/archives/x.deb', true],
    ['C:\\Windows\\Temp\\setup.LOG', true],
    ['/home/ann/.cache', true], // a dot and letters at the end
    ['/home/ann/thumbnails', false],
    ['/a/b.verylongext', false],
    ['/a/b.tar.gz', true],
    ['/a/b.', false],
    ['/a/b.é', false],
  ];
  for (const [p, want] of cases) assert.strictEqual(page.looksLikeFile(p), want, p);
  assert.strictEqual(page.showWhere(3), 'Show where (3)');
  assert.strictEqual(page.showWhere(24), 'Show where (24)');
  assert.strictEqual(page.showWhere(25), 'Show where (25+)');
});

test('the map says why it has nothing to draw', () => {
  assert.strictEqual(page.emptyMapText({ Files: 0, Size: 0 }), 'Nothing to show: this folder holds no files.');
  assert.strictEqual(page.emptyMapText({ Files: 3, Size: 0 }), 'Nothing to show: the files in this folder take no space.');
});

test('what if: ticked categories, age bands from the chosen one on', () => {
  const band = (Files, Size, Alloc) => ({ Files, Size, Alloc });
  const rows = [
    { Category: 'Archives', Age: [band(1, 100, 4096), band(0, 0, 0), band(2, 200, 8192), band(0, 0, 0), band(1, 700, 4096)] },
    { Category: 'Videos', Age: [band(5, 5000, 8192), band(0, 0, 0), band(0, 0, 0), band(0, 0, 0), band(0, 0, 0)] },
    { Category: 'Backup files', Age: null },
  ];
  assert.strictEqual(page.catAgeSize(rows[0], 'Size'), 1000);
  assert.strictEqual(page.catAgeSize(rows[0], 'Alloc'), 16384);
  assert.strictEqual(page.catAgeSize(rows[2], 'Size'), 0);
  const cases = [
    [['Archives'], 0, 'Size', 10000, 1000, '4 files · 10.0% of this scan', 'Archives, whatever their age.'],
    [['Archives'], 2, 'Size', 10000, 900, '3 files · 9.0% of this scan', 'Archives, not changed for 90 days or more.'],
    [['Videos', 'Archives', 'Backup files'], 4, 'Alloc', 8192, 4096, '1 file · 50.0% of this scan',
      'Archives, Videos, Backup files, not changed for 5 years or more.'],
    [[], 0, 'Size', 10000, 0, '0 files · 0.0% of this scan', 'Pick at least one file type.'],
    [['Videos'], 0, 'Size', 0, 5000, '5 files · 0.0% of this scan', 'Videos, whatever their age.'],
  ];
  const ageTexts = ['any time', '30 days or more', '90 days or more', 'a year or more', '5 years or more'];
  assert.strictEqual(page.whatIf([], new Set(['Archives']), 0, 'Size', 0, ageTexts[0]).note,
    'No files in this scan, so no file types to pick.');
  for (const [ticked, age, mode, root, size, line, note] of cases) {
    const r = page.whatIf(rows, new Set(ticked), age, mode, root, ageTexts[age]);
    assert.deepStrictEqual([r.size, r.line, r.note], [size, line, note], `${ticked} from band ${age}`);
  }
  assert.deepStrictEqual(page.WHATIF_DEFAULTS, ['Disk images (ISO, VHD)', 'Archives', 'Backup files']);
});
