// The page's own formats: sizes, counts, shares, bars, dates, seconds,
// changes and path parts.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import * as page from '../../frontend/format.js';

const KB = 1024;
const MB = KB * KB;
const GB = MB * KB;
const TB = GB * KB;
const EB = TB * KB * KB;

test('fmtSize', () => {
  const cases = [
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1075, '1.0 KB'],           // 1.0498 rounds down
    [1076, '1.1 KB'],           // 1.0508 rounds up
    [1024 * 1.25, '1.3 KB'],    // an exact half goes up
    [99.94 * KB, '99.9 KB'],
    [99.96 * KB, '100.0 KB'],   // under 100 before rounding: one decimal
    [100 * KB, '100 KB'],
    [102400, '100 KB'],
    [100.5 * KB, '101 KB'],     // halves up without decimals too
    [1048575, '1024 KB'],       // just under 1 MB stays in KB
    [MB, '1.0 MB'],
    [5368709120, '5.0 GB'],
    [1023.5 * GB, '1024 GB'],
    [TB, '1.0 TB'],
    [1.5 * TB * KB, '1.5 PB'],
    [EB, '1.0 EB'],
    [8 * EB, '8.0 EB'],
    [2048 * EB, '2048 EB'],     // E is the last unit
    [Number.MAX_SAFE_INTEGER, '8.0 PB'],
  ];
  for (const [n, want] of cases) assert.strictEqual(page.fmtSize(n), want, `fmtSize(${n})`);
});

test('fmtCount', () => {
  const cases = [
    [0, '0'],
    [7, '7'],
    [999, '999'],
    [1000, '1,000'],
    [65536, '65,536'],
    [999999, '999,999'],
    [1234567, '1,234,567'],
    [1000000000000, '1,000,000,000,000'],
    [-1234, '-1,234'],
    [-999, '-999'],
    [undefined, '0'],
  ];
  for (const [n, want] of cases) assert.strictEqual(page.fmtCount(n), want, `fmtCount(${n})`);
});

test('countOf: singular for exactly one', () => {
  const cases = [
    [[0, 'file'], '0 files'],
    [[1, 'file'], '1 file'],
    [[2, 'place'], '2 places'],
    [[1001, 'file'], '1,001 files'],
    [[1, 'copy', 'copies'], '1 copy'],
    [[3, 'copy', 'copies'], '3 copies'],
    [[undefined, 'file'], '0 files'],
  ];
  for (const [args, want] of cases) assert.strictEqual(page.countOf(...args), want, args.join(' '));
});

test('share', () => {
  const cases = [
    [[50, 200], 25],
    [[0, 200], 0],
    [[5, 0], 0],        // no total: no division
    [[5, -1], 0],
    [[300, 200], 150],  // a part larger than its total is not capped here
  ];
  for (const [[part, total], want] of cases) assert.strictEqual(page.share(part, total), want, `share(${part}, ${total})`);
});

test('pbarParts', () => {
  const cases = [
    [12.345, '12.3%', '12.3%'],
    [0, '0.0%', '0.0%'],
    [100, '100.0%', '100.0%'],
    [150, '100.0%', '150.0%'],   // the fill is capped, the label is not
    [99.96, '100.0%', '100.0%'],
    [0.04, '0.0%', '0.0%'],
  ];
  for (const [pct, width, label] of cases) {
    assert.deepStrictEqual(page.pbarParts(pct), { width, label }, `pbarParts(${pct})`);
  }
});

test('fmtDate', () => {
  const at = (y, m, d, h = 12) => new Date(y, m - 1, d, h).getTime() / 1000;
  const cases = [
    [0, ''],
    [undefined, ''],
    [null, ''],
    [at(2026, 3, 5), '5 Mar 2026'],
    [at(2026, 1, 1, 0), '1 Jan 2026'],
    [at(1999, 12, 31, 23), '31 Dec 1999'],
    [at(2024, 2, 29), '29 Feb 2024'],
    [at(2025, 9, 10), '10 Sep 2025'],
    [at(2030, 6, 15), '15 Jun 2030'],
  ];
  for (const [sec, want] of cases) assert.strictEqual(page.fmtDate(sec), want, `fmtDate(${sec})`);
});

test('fmtSecs', () => {
  const cases = [
    [0, '0.0 s'],
    [49, '0.0 s'],
    [50, '0.1 s'],
    [150, '0.2 s'],       // halves up, whatever binary fractions say
    [999, '1.0 s'],
    [12345, '12.3 s'],
    [3600000, '3600.0 s'],
    [undefined, '0.0 s'],
  ];
  for (const [ms, want] of cases) assert.strictEqual(page.fmtSecs(ms), want, `fmtSecs(${ms})`);
});

test('fmtChange', () => {
  const cases = [
    [0, 'no change'],
    [1, '+1 B'],
    [-1, '\u22121 B'],
    [1536, '+1.5 KB'],
    [-1536, '\u22121.5 KB'],
    [-5368709120, '\u22125.0 GB'],
    [1048575, '+1024 KB'],
  ];
  for (const [d, want] of cases) assert.strictEqual(page.fmtChange(d), want, `fmtChange(${d})`);
  assert.ok(!page.fmtChange(-1536).includes('-'), 'a minus sign, not a hyphen');
});

test('dirOf', () => {
  const cases = [
    ['C:\\a\\b.txt', '\\', 'C:\\a'],
    ['C:\\b.txt', '\\', 'C:'],
    ['\\b.txt', '\\', '\\b.txt'],     // the only separator is the first character
    ['b.txt', '\\', 'b.txt'],
    ['/home/ann/x.iso', '/', '/home/ann'],
    ['/x.iso', '/', '/x.iso'],
    ['/', '/', '/'],
    ['', '/', ''],
    ['/home/ann/', '/', '/home/ann'],
    ['/a\\b/c', '/', '/a\\b'],        // a backslash in a Linux name is no separator
  ];
  for (const [p, sep, want] of cases) assert.strictEqual(page.dirOf(p, sep), want, `dirOf(${p}, ${sep})`);
});

test('baseName', () => {
  const cases = [
    ['C:\\a\\b.txt', '\\', 'b.txt'],
    ['C:\\Users\\report.csv', '\\', 'report.csv'],
    ['b.txt', '\\', 'b.txt'],
    ['/home/ann/folders.csv', '/', 'folders.csv'],
    ['/report.html', '/', 'report.html'],
    ['/home/ann/', '/', ''],
    ['', '/', ''],
    ['/tmp/a\\b.csv', '/', 'a\\b.csv'],
  ];
  for (const [p, sep, want] of cases) assert.strictEqual(page.baseName(p, sep), want, `baseName(${p}, ${sep})`);
});

test('midCut: the start, an ellipsis and at least the last name, as wide as the room allows', () => {
  const long = '/home/ann/Pictures/holiday/2026';
  const cases = [
    // path, room, separator, result
    [long, 40, '/', long],                              // fits
    [long, long.length, '/', long],                     // fits exactly
    [long, 20, '/', '/home/ann…liday/2026'],           // both ends, the end never shorter
    [long, 12, '/', '/home…y/2026'],                    // the end half, the start the rest
    [long, 6, '/', '…/2026'],                           // only the last name left
    [long, 3, '/', '…/2026'],                           // narrower still: the name stays whole
    [long, 0, '/', long],                               // no room known (not laid out)
    [long, NaN, '/', long],
    ['/averyveryverylongname', 8, '/', '/averyveryverylongname'], // no folder part to cut
    ['averyveryverylongname', 8, '/', 'averyveryverylongname'],
    ['C:\\Users\\ann\\Documents\\Projects', 20, '\\', 'C:\\Users\\…s\\Projects'],
    ['C:\\Users\\ann\\Documents\\', 16, '\\', 'C:\\U…\\Documents\\'], // a trailing separator stays
    ['/srv/a\\b\\c\\d\\e\\f\\g\\h', 12, '/', '…/a\\b\\c\\d\\e\\f\\g\\h'], // a backslash is no separator on Linux
  ];
  for (const [p, room, sep, want] of cases) {
    assert.strictEqual(page.midCut(p, room, undefined, sep), want, `midCut(${p}, ${room})`);
  }
});

test('midCut: every room from the last name up gives the widest text that fits', () => {
  const paths = ['/usr/share/locale/de/LC_MESSAGES/coreutils.mo', 'D:\\Games\\Steam\\steamapps\\common\\x'];
  for (const p of paths) {
    const sep = p.includes('\\') ? '\\' : '/';
    const last = p.slice(p.lastIndexOf(sep));
    for (let room = last.length + 1; room < p.length; room++) {
      const got = page.midCut(p, room, undefined, sep);
      const [head, tail] = got.split('…');
      assert.strictEqual(got.length, room, `${p} in ${room}: ${got}`);
      assert.ok(p.startsWith(head) && p.endsWith(tail) && tail.endsWith(last), `${p} in ${room}: ${got}`);
      assert.ok(tail.length >= head.length, `${p} in ${room}: the end is the larger part: ${got}`);
    }
  }
});

test('midCut: measured in pixels, and characters of two code units stay whole', () => {
  // A wide W (10 px) among narrow letters (5 px).
  const px = (t) => Array.from(t).reduce((w, c) => w + (c === 'W' ? 10 : 5), 0);
  const got = page.midCut('/WWWW/aaaa/bbbb/name', 60, px, '/');
  assert.ok(px(got) <= 60 && got.endsWith('/name') && got.includes('…'), got);
  assert.strictEqual(page.midCut('/WWWW/aaaa/bbbb/name', 60, (t) => t.length, '/'), '/WWWW/aaaa/bbbb/name');
  const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const emoji = '/\u{1F600}\u{1F600}\u{1F600}\u{1F600}/\u{1F4F7}\u{1F4F7}\u{1F4F7}/x';
  for (let room = 4; room < emoji.length; room++) {
    const cut = page.midCut(emoji, room, undefined, '/');
    assert.ok(!lone.test(cut) && cut.length <= Math.max(room, 3) + 1, `${room}: ${JSON.stringify(cut)}`);
  }
});

test('errText', () => {
  const cases = [
    [new Error('no scan yet'), 'no scan yet'],
    ['a scan is already running', 'a scan is already running'],
    [{ message: 'cannot read /x: access denied' }, 'cannot read /x: access denied'],
    [undefined, 'undefined'],
    [null, 'null'],
    [new Error(''), 'Error'],
  ];
  for (const [e, want] of cases) assert.strictEqual(page.errText(e), want);
});
