// What the controller shows, worked out without a page: drives, the live
// list, summary lines and notes, tree cells, menus, the platform wording,
// and the agreement between the controller and the page it drives.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { svc } from '../../frontend/bridge.js';
import * as format from '../../frontend/format.js';
import * as menus from '../../frontend/menus.js';
import * as sort from '../../frontend/sort.js';
import * as texts from '../../frontend/texts.js';
import * as progress from '../../frontend/view-progress.js';
import * as start from '../../frontend/view-start.js';
import * as summary from '../../frontend/view-summary.js';
import * as toolbar from '../../frontend/view-toolbar.js';
import * as tree from '../../frontend/view-tree.js';

const page = { ...format, ...menus, ...sort, ...texts, ...progress, ...start, ...summary, ...toolbar, ...tree, svc };

const FRONT = fileURLToPath(new URL('../../frontend/', import.meta.url));
const html = fs.readFileSync(path.join(FRONT, 'index.html'), 'utf8');
// The sources of the page's scripts, all of them.
const appSource = fs.readdirSync(FRONT).filter((f) => f.endsWith('.js'))
  .map((f) => fs.readFileSync(path.join(FRONT, f), 'utf8')).join('\n');

const GB = 1024 ** 3;

test('driveView', () => {
  const cases = [
    {
      d: { Path: 'C:\\', Label: 'System', Type: 'Local', Total: 100 * GB, Free: 25 * GB },
      platform: 'windows',
      want: { name: 'C:', title: 'C: System', free: '25.0 GB free of 100 GB', tip: 'C:\\ (System)\n25.0 GB free of 100 GB', miniWidth: '75%', barWidth: '75.0%',
        usage: '75.0 GB used · 25.0 GB free of 100 GB', kind: 'Local drive' },
    },
    {
      d: { Path: '/', Label: '', Type: 'Local', Total: 3 * GB, Free: 2 * GB },
      platform: 'linux',
      want: { name: '/', title: '/', free: '2.0 GB free of 3.0 GB', tip: '/\n2.0 GB free of 3.0 GB', miniWidth: '33%', barWidth: '33.3%',
        usage: '1.0 GB used · 2.0 GB free of 3.0 GB', kind: 'Local drive' },
    },
    {
      d: { Path: '/media/ann/USB STICK', Label: 'USB STICK', Type: 'Removable', Total: 8 * GB, Free: 8 * GB },
      platform: 'linux',
      want: { name: '/media/ann/USB STICK', title: '/media/a…/USB STICK USB STICK', free: '8.0 GB free of 8.0 GB',
        tip: '/media/ann/USB STICK (USB STICK)\n8.0 GB free of 8.0 GB',
        miniWidth: '0%', barWidth: '0.0%', usage: '0 B used · 8.0 GB free of 8.0 GB', kind: 'Removable drive' },
    },
    {
      // a drive without a size: no division, an empty bar
      d: { Path: '/mnt/share', Label: '', Type: 'Network', Total: 0, Free: 0 },
      platform: 'linux',
      want: { name: '/mnt/share', title: '/mnt/share', free: '0 B free of 0 B', tip: '/mnt/share\n0 B free of 0 B', miniWidth: '0%', barWidth: '0.0%',
        usage: '0 B used · 0 B free of 0 B', kind: 'Network drive' },
    },
    {
      d: { Path: '/tmp', Label: '', Type: 'RAM disk', Total: 1000, Free: 1 },
      platform: 'linux',
      want: { name: '/tmp', title: '/tmp', free: '1 B free of 1000 B', tip: '/tmp\n1 B free of 1000 B', miniWidth: '100%', barWidth: '99.9%',
        usage: '999 B used · 1 B free of 1000 B', kind: 'RAM disk drive' },
    },
    {
      // a long mount point: cut in the middle on the button (24 characters)
      // and the card (19), whole in the tooltip
      d: { Path: '/run/media/ann/Photos and videos 2024', Label: '', Type: 'Removable', Total: 4 * GB, Free: 3 * GB },
      platform: 'linux',
      want: { name: '…/Photos and videos 2024', title: '…/Photos and videos 2024', free: '3.0 GB free of 4.0 GB',
        tip: '/run/media/ann/Photos and videos 2024\n3.0 GB free of 4.0 GB',
        miniWidth: '25%', barWidth: '25.0%', usage: '1.0 GB used · 3.0 GB free of 4.0 GB', kind: 'Removable drive' },
    },
  ];
  for (const c of cases) assert.deepStrictEqual(page.driveView(c.d, c.platform), c.want, c.d.Path);
});

test('fitChips: every drive button that fits, else those beside the "+n" button', () => {
  const cases = [
    // [widths, room, gap, more width, buttons shown]
    [[], 300, 6, 40, 0],
    [[100, 100, 100], 312, 6, 40, 3],       // exactly the room: all, no "+n"
    [[100, 100, 100], 311, 6, 40, 2],       // one pixel short: two and "+1"
    [[100, 100, 100], 251, 6, 40, 1],       // 40 + 106 + 106 > 251
    [[100, 100, 100], 252, 6, 40, 2],
    [[300, 50, 50], 250, 6, 40, 1],         // never fewer than one
    [[80, 200, 60], 300, 6, 40, 1],         // in order: a narrow one later does not jump ahead
  ];
  for (const [widths, room, gap, more, want] of cases) {
    assert.strictEqual(page.fitChips(widths, room, gap, more), want, `${widths} in ${room}`);
  }
});

test('liveRows', () => {
  const cases = [
    [null, []],
    [[], []],
    [[{ Name: 'usr', Size: 2048 }, { Name: '', Size: 512 }, { Name: 'var', Size: 0 }], [
      { name: 'usr', width: '100.0%', size: '2.0 KB' },
      { name: 'Files in this folder', width: '25.0%', size: '512 B' },
      { name: 'var', width: '0.0%', size: '0 B' },
    ]],
    // the first entry below 1 byte: the scale is 1
    [[{ Name: 'a', Size: 0 }, { Name: 'b', Size: 0 }], [
      { name: 'a', width: '0.0%', size: '0 B' },
      { name: 'b', width: '0.0%', size: '0 B' },
    ]],
    [[{ Name: 'x', Size: 3 }, { Name: 'y', Size: 1 }], [
      { name: 'x', width: '100.0%', size: '3 B' },
      { name: 'y', width: '33.3%', size: '1 B' },
    ]],
  ];
  for (const [live, want] of cases) assert.deepStrictEqual(page.liveRows(live), want);

  const many = Array.from({ length: 40 }, (_, i) => ({ Name: `d${i}`, Size: 1000 - i }));
  const rows = page.liveRows(many);
  assert.strictEqual(rows.length, 25);
  assert.strictEqual(rows[24].name, 'd24');
});

test('hashLine', () => {
  const cases = [
    [0, 0, 'Comparing files for duplicates: 0 B of 0 B read (100%)'],
    [0, 4096, 'Comparing files for duplicates: 0 B of 4.0 KB read (0%)'],
    [1024, 4096, 'Comparing files for duplicates: 1.0 KB of 4.0 KB read (25%)'],
    [2 * GB, 3 * GB, 'Comparing files for duplicates: 2.0 GB of 3.0 GB read (67%)'],
    [4096, 4096, 'Comparing files for duplicates: 4.0 KB of 4.0 KB read (100%)'],
  ];
  for (const [done, total, want] of cases) assert.strictEqual(page.hashLine(done, total), want);
});

test('whereLine', () => {
  const base = { RootPath: '/home/ann', FileSystem: 'ext4', FastScan: false, Finished: '5 Mar 2026 14:07' };
  const cases = [
    [base, 'linux', '/home/ann · ext4 · scanned 5 Mar 2026 14:07', null],
    [{ ...base, FileSystem: '' }, 'linux', '/home/ann · unknown · scanned 5 Mar 2026 14:07', null],
    [{ ...base, RootPath: 'D:\\', FileSystem: 'NTFS', FastScan: true }, 'windows', 'D:\\ · NTFS · fast scan · scanned 5 Mar 2026 14:07',
      "Read straight from the drive's file table (run as administrator). Changes from the last few seconds may not show yet."],
    [{ ...base, RootPath: '/mnt/win', FileSystem: 'NTFS', FastScan: true }, 'linux', '/mnt/win · NTFS · fast scan · scanned 5 Mar 2026 14:07',
      "Read straight from the drive's file table (run as root). Changes from the last few seconds may not show yet."],
  ];
  for (const [s, platform, text, title] of cases) assert.deepStrictEqual(page.whereLine(s, platform), { text, title });
});

test('snapTimes: seconds only where two saved scans share a minute', () => {
  const list = [
    { ID: '20261215-132805.json.gz', When: '15 Dec 2026 13:28' },
    { ID: '20261215-132841.json.gz', When: '15 Dec 2026 13:28' },
    { ID: '20261215-120000.json.gz', When: '15 Dec 2026 12:00' },
    { ID: 'odd-name', When: '1 Jan 2026 00:00' },
    { ID: 'odd-again', When: '1 Jan 2026 00:00' },
  ];
  assert.deepStrictEqual([...page.snapTimes(list).values()],
    ['15 Dec 2026 13:28:05', '15 Dec 2026 13:28:41', '15 Dec 2026 12:00', '1 Jan 2026 00:00', '1 Jan 2026 00:00']);
  assert.strictEqual(page.snapTimes([]).size, 0);
});

test('summaryStats: the figures and their nouns, singular for one', () => {
  const cases = [
    [{ Size: 0, Alloc: 0, Files: 0, Dirs: 0 }, 'Size', 0, [['0 B', 'total'], ['0', 'files'], ['0', 'folders'], ['0.0 s', 'scan time']]],
    [{ Size: 5000, Alloc: 8192, Files: 1, Dirs: 1 }, 'Alloc', 1234, [['8.0 KB', 'on disk'], ['1', 'file'], ['1', 'folder'], ['1.2 s', 'scan time']]],
    [{ Size: 1024, Alloc: 0, Files: 2, Dirs: 1001 }, 'Size', 0, [['1.0 KB', 'total'], ['2', 'files'], ['1,001', 'folders'], ['0.0 s', 'scan time']]],
  ];
  for (const [root, mode, ms, want] of cases) assert.deepStrictEqual(page.summaryStats(root, mode, ms), want);
});

test('summaryNotes', () => {
  const quiet = { Cancelled: false, ErrorCount: 0, Elevated: false, CloudOnly: { Files: 0, Size: 0 }, HardLinks: { Files: 0, Size: 0 }, Links: 0 };
  const cases = [
    [quiet, 'linux', []],
    [{ ...quiet, Cancelled: true }, 'linux', [{ text: 'Stopped early: totals are incomplete', warn: true }]],
    [{ ...quiet, ErrorCount: 1234 }, 'windows',
      [{ text: '1,234 folders could not be read', warn: true, link: 'run as administrator to include them' }]],
    [{ ...quiet, ErrorCount: 3 }, 'linux',
      [{ text: '3 folders could not be read', warn: true, link: 'run as root to include them' }]],
    [{ ...quiet, ErrorCount: 3, Elevated: true }, 'linux',
      [{ text: '3 folders could not be read', warn: true, link: null }]],
    [{ ...quiet, CloudOnly: { Files: 2, Size: 3 * GB } }, 'windows',
      [{ text: '2 online-only files (3.0 GB) not stored on this PC' }]],
    [{ ...quiet, HardLinks: { Files: 12000, Size: 1536 } }, 'windows',
      [{ text: '12,000 hard links counted once (1.5 KB)', title: 'Windows stores some files once under several names. Each is counted once.' }]],
    [{ ...quiet, HardLinks: { Files: 5, Size: 0 } }, 'linux',
      [{ text: '5 hard links counted once (0 B)', title: 'Some files are stored once under several names (hard links). Each is counted once.' }]],
    [{ ...quiet, Links: 7 }, 'windows',
      [{ text: '7 junctions and links not followed', title: 'Shortcut-like folders that point elsewhere. Not followed, so nothing is counted twice.' }]],
    [{ ...quiet, Links: 1001 }, 'linux',
      [{ text: '1,001 symbolic links not followed', title: 'Shortcut-like folders that point elsewhere. Not followed, so nothing is counted twice.' }]],
  ];
  for (const [s, platform, want] of cases) assert.deepStrictEqual(page.summaryNotes(s, platform), want);

  // all at once, in their order; counts of one in the singular
  const ones = { Cancelled: true, ErrorCount: 1, Elevated: false, CloudOnly: { Files: 1, Size: 1 },
    HardLinks: { Files: 1, Size: 1 }, Links: 1 };
  assert.deepStrictEqual(page.summaryNotes(ones, 'windows').map((n) => n.text), ['Stopped early: totals are incomplete',
    '1 folder could not be read', '1 online-only file (1 B) not stored on this PC', '1 hard link counted once (1 B)',
    '1 junction or link not followed']);
  assert.strictEqual(page.summaryNotes(ones, 'linux')[1].link, 'run as root to include it');
  assert.deepStrictEqual(page.summaryNotes(ones, 'linux').map((n) => n.text).slice(1), ['1 folder could not be read',
    '1 online-only file (1 B) not stored on this PC', '1 hard link counted once (1 B)', '1 symbolic link not followed']);
});

test('tree cells', () => {
  const folder = { Kind: 'folder', HasKids: true, Skipped: '' };
  const cases = [
    // record, expandable, icon
    [folder, true, '📁'],
    [{ ...folder, HasKids: false }, false, '📁'],
    [{ ...folder, Skipped: 'link' }, false, '↪'],
    [{ ...folder, Skipped: 'mount' }, false, '📁'],
    [{ ...folder, Skipped: 'access denied' }, false, '📁'],
    [{ Kind: 'files', HasKids: true, Skipped: '' }, false, '📄'],
    [{ Kind: 'more', HasKids: true, Skipped: '' }, false, '⋯'],
  ];
  for (const [nv, can, icon] of cases) {
    assert.strictEqual(page.isExpandable(nv), can, JSON.stringify(nv));
    assert.strictEqual(page.iconFor(nv), icon, JSON.stringify(nv));
  }
});

test('skipText', () => {
  const cases = [
    ['link', 'windows', 'link, not followed'],
    ['cloud', 'windows', 'online-only, not opened'],
    ['cancelled', 'linux', 'not scanned'],
    ['access denied', 'linux', 'access denied'],
    ['mount', 'linux', 'other file system, not followed'],
    ['mount', 'windows', 'mount'],
    ['excluded', 'linux', 'left out, not opened'],
    ['excluded', 'windows', 'left out, not opened'],
  ];
  for (const [skipped, platform, want] of cases) assert.strictEqual(page.skipText(skipped, platform), want);
});

test('changeCell', () => {
  const nv = { Kind: 'folder', Size: 3000, Alloc: 4096, HasPrev: true, PrevSize: 1000, PrevAlloc: 8192 };
  const none = { text: '', cls: '', title: null };
  const cases = [
    [nv, 'Size', false, none],
    [nv, 'Size', true, { text: '+2.0 KB', cls: 'up', title: null }],   // 2000 B
    [nv, 'Alloc', true, { text: '\u22124.0 KB', cls: 'down', title: null }],
    [{ ...nv, PrevSize: 3000 }, 'Size', true, none],
    [{ ...nv, HasPrev: false }, 'Size', true, { text: 'new', cls: 'new', title: 'Not in the earlier scan, or under 1 MB then' }],
    [{ ...nv, Kind: 'files' }, 'Size', true, none],
    [{ ...nv, Kind: 'more', HasPrev: false }, 'Size', true, none],
  ];
  for (const [row, mode, comparing, want] of cases) assert.deepStrictEqual(page.changeCell(row, mode, comparing), want);
});

test('bySizeDesc', () => {
  const rows = [
    { Name: 'a', Size: 10, Alloc: 4096 },
    { Name: 'b', Size: 30, Alloc: 0 },
    { Name: 'c', Size: 10, Alloc: 8192 },
    { Name: 'd', Size: 20, Alloc: 4096 },
  ];
  const names = (list) => list.map((r) => r.Name).join('');
  assert.strictEqual(names(page.bySizeDesc(rows, 'Size')), 'bdac');   // ties keep their order
  assert.strictEqual(names(page.bySizeDesc(rows, 'Alloc')), 'cadb');
  assert.strictEqual(names(rows), 'abcd', 'the input is left alone');
  assert.deepStrictEqual(page.bySizeDesc(null, 'Size'), []);
});

test('placeMenu', () => {
  const cases = [
    // pointer, menu size, window -> position
    [[100, 100], [210, 80], [1280, 820], { left: 100, top: 100 }],
    [[1200, 100], [210, 80], [1280, 820], { left: 1062, top: 100 }],
    [[100, 800], [210, 80], [1280, 820], { left: 100, top: 732 }],
    [[1272, 812], [210, 80], [1280, 820], { left: 1062, top: 732 }],
    [[1062, 732], [210, 80], [1280, 820], { left: 1062, top: 732 }],  // exactly 8 px inside
    [[50, 50], [210, 80], [200, 60], { left: 0, top: 0 }],           // a window smaller than the menu
  ];
  for (const [[x, y], [w, h], [ww, wh], want] of cases) assert.deepStrictEqual(page.placeMenu(x, y, w, h, ww, wh), want);
});

test('excludeList', () => {
  const cases = [
    ['', []],
    [null, []],
    ['node_modules', ['node_modules']],
    [' a ; b;;c ', ['a', 'b', 'c']],
    ['Program Files; *.iso', ['Program Files', '*.iso']],  // blanks inside a pattern stay
    [' ; ', []],
  ];
  for (const [text, want] of cases) assert.deepStrictEqual(page.excludeList(text), want, String(text));
});

test('rememberFrom', () => {
  const cases = [[null, true], ['1', true], ['0', false], ['', true], ['false', true]];
  for (const [stored, want] of cases) assert.strictEqual(page.rememberFrom(stored), want, String(stored));
});

test('platform wording', () => {
  const cases = [
    ['Run as administrator', 'linux', 'Run as root'],
    ['Run as administrator', 'windows', 'Run as administrator'],
    ['Run as administrator', '', 'Run as administrator'],
    ['Show in Explorer', 'linux', 'Show in file manager'],
    ['Folder or drive to scan, e.g. C:\\Users', 'linux', 'Folder or drive to scan, e.g. /home'],
    ['Copy path', 'linux', 'Copy path'],
    ['toString', 'linux', 'toString'],
  ];
  for (const [text, platform, want] of cases) assert.strictEqual(page.platformText(text, platform), want);

  const swaps = [
    ['\n    Show in Explorer\n  ', 'linux', '\n    Show in file manager\n  '],
    [' Hard-linked files count once, junctions and links are not followed, and OneDrive online-only files are never downloaded.', 'linux',
      ' Hard-linked files count once, and symbolic links and other mounted file systems are not followed.'],
    ['\n  ', 'linux', '\n  '],
    [' Show in Explorer ', 'windows', ' Show in Explorer '],
    ['Show in Explorer now', 'linux', 'Show in Explorer now'],   // only whole texts
  ];
  for (const [raw, platform, want] of swaps) assert.strictEqual(page.swapText(raw, platform), want);

  const tpls = [
    ['{count} folders', { count: '1,234' }, '1,234 folders'],
    ['{a} of {b}', { a: 1, b: 2 }, '1 of 2'],
    ['{a} and {zz}', { a: 'x' }, 'x and {zz}'],
    ['no slots', { a: 1 }, 'no slots'],
  ];
  for (const [text, values, want] of tpls) assert.strictEqual(page.tpl(text, values), want);
});

test('Linux wording names no Windows things', () => {
  const windowsWords = /Explorer|administrator|OneDrive|junction|Windows|KestruneScan\.exe|Command Prompt|[A-Z]:\\/;
  for (const [win, linux] of Object.entries(page.LINUX_TEXTS)) {
    assert.match(win, windowsWords, `"${win}" names something of Windows`);
    assert.doesNotMatch(linux, windowsWords, linux);
    // the slots of a template survive
    assert.deepStrictEqual((linux.match(/\{\w+\}/g) || []).sort(), (win.match(/\{\w+\}/g) || []).sort(), linux);
  }
});

// Turns the page's markup into its texts: the text between tags, and the
// values of title, placeholder and aria-label.
function pageTexts(markup) {
  const unescape = (s) => s.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
  const texts = new Set();
  for (const m of markup.replace(/<script[\s\S]*?<\/script>/g, '').matchAll(/>([^<]+)</g)) texts.add(unescape(m[1].trim()));
  for (const m of markup.matchAll(/\b(?:title|placeholder|aria-label)="([^"]*)"/g)) texts.add(unescape(m[1]));
  return texts;
}

test('every Windows text of the page has its Linux wording', () => {
  const texts = pageTexts(html);
  const windowsWords = /Explorer|administrator|OneDrive|junction|Windows|[A-Z]:\\/;
  const named = [...texts].filter((t) => windowsWords.test(t));
  assert.ok(named.length >= 7, `found ${named.length} texts`);
  for (const t of named) assert.ok(Object.prototype.hasOwnProperty.call(page.LINUX_TEXTS, t), `no Linux wording for "${t}"`);
});

test('the controller addresses elements the page has', () => {
  const ids = new Set([...html.matchAll(/\bid="([^"]+)"/g)].map((m) => m[1]));
  const used = new Set([...appSource.matchAll(/\$\('([^']+)'\)/g)].map((m) => m[1]));
  assert.ok(used.size > 20);
  for (const id of used) assert.ok(ids.has(id), `#${id} is not on the page`);
  // every tab has its panel
  for (const m of html.matchAll(/data-tab="([^"]+)"/g)) assert.ok(ids.has('tab-' + m[1]), `panel of tab ${m[1]}`);
});

test('service calls outside the window fail with a message', async () => {
  await assert.rejects(page.svc.call('Info'), (e) => {
    assert.match(page.errText(e), /not available/);
    return true;
  });
});
