// The tables that draw only the rows in view: which rows a scroll position
// shows, where a row scrolls to, where the keys move, and a list mounted on
// a table of the stand-in document (rows at their places, reused rows, the
// focus kept while the chosen row is scrolled away). Also the tree's indent and child
// order, and the parts of a path cut in the middle.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import { MARGIN, OVERSCAN, keyTarget, mountVList, nextWindow, rowWindow, scrollFor } from '../../frontend/vlist.js';
import { indentOf, kidsOrder, INDENT_LEVELS } from '../../frontend/view-tree.js';
import { pathParts } from '../../frontend/format.js';
import { makeEvent, makeWindow, parseDocument } from './fake_dom.js';

test('rowWindow: the rows in view and a margin either side, within the list', () => {
  const cases = [
    // top of row 0 in the view, view height, row height, rows, overscan → [first, end)
    [0, 280, 28, 1000, 0, [0, 10]],
    [0, 280, 28, 1000, 5, [0, 15]],
    [-28, 280, 28, 1000, 0, [1, 11]], // scrolled by one row
    [-30, 280, 28, 1000, 0, [1, 12]], // a part of row 1 and of row 11 show
    [-27972, 280, 28, 1000, 0, [999, 1000]], // the end: never past the last row
    [-28000 * 10, 280, 28, 1000, 3, [1000, 1000]], // scrolled past everything: nothing
    [100, 280, 28, 1000, 0, [0, 7]], // something above the table takes the top 100 px
    [500, 280, 28, 1000, 2, [0, 0]], // the table starts below the view
    [0, 280, 28, 4, 10, [0, 4]],
    [0, 280, 28, 0, 10, [0, 0]],
    [0, 280, 0, 10, 10, [0, 0]],
    [-2800000, 560, 28, 100000, 10, [99990, 100000]], // the end of 100,000 rows
  ];
  for (const [top, h, rowH, count, over, want] of cases) {
    const w = rowWindow(top, h, rowH, count, over);
    assert.deepStrictEqual([w.first, w.end], want, `top ${top}, ${count} rows`);
  }
  assert.ok(OVERSCAN > 0);
});

test('nextWindow: the drawn rows stay while they cover the view and its margin', () => {
  const drawn = rowWindow(-2800, 280, 28, 1000); // rows 100..110 in view
  assert.deepStrictEqual(drawn, { first: 100 - OVERSCAN, end: 110 + OVERSCAN });
  const cases = [
    // top of row 0, rows → the same window, or a new one from
    [-2800, 1000, true],
    [-2800 - 28 * (OVERSCAN - MARGIN), 1000, true], // down to the margin's edge
    [-2800 - 28 * (OVERSCAN - MARGIN + 1), 1000, false],
    [-2800 + 28 * (OVERSCAN - MARGIN), 1000, true],
    [-2800 + 28 * (OVERSCAN - MARGIN + 1), 1000, false],
    [-2800, 110 + OVERSCAN - 1, false], // rows were taken away below the drawn ones
  ];
  for (const [top, count, same] of cases) {
    const w = nextWindow(drawn, top, 280, 28, count);
    assert.strictEqual(w === drawn, same, `top ${top} of ${count}`);
    if (!same) assert.deepStrictEqual(w, rowWindow(top, 280, 28, count), `top ${top}: a window around the view`);
  }
  assert.deepStrictEqual(nextWindow(null, 0, 280, 28, 5), { first: 0, end: 5 });
});

test('scrollFor: the least scroll that shows a whole row below the sticky header', () => {
  const cases = [
    // row top, row height, scrollTop, view height, header → new scrollTop
    [300, 28, 0, 560, 30, 0], // in view: no move
    [10, 28, 0, 560, 30, 0], // under the header at the top: as far up as there is
    [100, 28, 90, 560, 30, 70], // under the header: just below it
    [600, 28, 0, 560, 30, 68], // below: its bottom at the view's bottom
    [532, 28, 0, 560, 30, 0], // exactly fits at the bottom
    [533, 28, 0, 560, 30, 1],
  ];
  for (const [rowTop, rowH, top, viewH, headH, want] of cases) {
    assert.strictEqual(scrollFor(rowTop, rowH, top, viewH, headH), want, `row at ${rowTop}, view at ${top}`);
  }
});

test('keyTarget: arrows, Home and End, pages, within the list', () => {
  const cases = [
    // key, from, rows, page → row
    ['ArrowDown', 3, 10, 5, 4],
    ['ArrowDown', 9, 10, 5, 9],
    ['ArrowUp', 0, 10, 5, 0],
    ['ArrowUp', 3, 10, 5, 2],
    ['ArrowDown', -1, 10, 5, 0], // nothing chosen yet: the first row
    ['ArrowUp', -1, 10, 5, 0],
    ['Home', 7, 10, 5, 0],
    ['End', 2, 10, 5, 9],
    ['End', -1, 100000, 20, 99999],
    ['PageDown', 2, 10, 5, 7],
    ['PageDown', 7, 10, 5, 9],
    ['PageUp', 7, 10, 5, 2],
    ['PageUp', 3, 10, 5, 0],
    ['PageDown', 2, 10, 0, 3], // a view with room for no row still moves
    ['x', 2, 10, 5, null],
    ['Enter', 2, 10, 5, null],
    ['ArrowDown', 0, 0, 5, null],
  ];
  for (const [key, at, count, page, want] of cases) {
    assert.strictEqual(keyTarget(key, at, count, page), want, `${key} from ${at} of ${count}`);
  }
});

test('the tree indents a step a level, then shows the level instead', () => {
  assert.deepStrictEqual(indentOf(0), { px: 18, level: null });
  assert.deepStrictEqual(indentOf(1), { px: 36, level: null });
  assert.deepStrictEqual(indentOf(INDENT_LEVELS), { px: 18 + 18 * INDENT_LEVELS, level: null });
  assert.deepStrictEqual(indentOf(INDENT_LEVELS + 1), { px: 18 + 18 * INDENT_LEVELS, level: INDENT_LEVELS + 1 });
  assert.deepStrictEqual(indentOf(500), { px: 18 + 18 * INDENT_LEVELS, level: 500 });
  // The deepest indent leaves a name 120 px of a 400-px column (900-px
  // window): right padding, twisty, icon, level number and gaps take 80.
  assert.ok(400 - indentOf(500).px - 80 >= 120);
});

test('a folder opens largest first in the mode, the smaller folders last', () => {
  const kids = [
    { Kind: 'folder', Name: 'a', Size: 10, Alloc: 300 },
    { Kind: 'files', Name: 'Files in this folder', Size: 30, Alloc: 100 },
    { Kind: 'folder', Name: 'b', Size: 20, Alloc: 200 },
    { Kind: 'more', Name: '9 smaller folders', Size: 500, Alloc: 500 },
  ];
  assert.deepStrictEqual(kidsOrder(kids, 'Size').map((k) => k.Name), ['Files in this folder', 'b', 'a', '9 smaller folders']);
  assert.deepStrictEqual(kidsOrder(kids, 'Alloc').map((k) => k.Name), ['a', 'b', 'Files in this folder', '9 smaller folders']);
  // Items of a whole tree: each folder's children re-ordered under it.
  const it = (Name, depth, Size) => ({ depth, rec: { Kind: 'folder', Name, Size } });
  const tree = [it('root', 0, 9), it('x', 1, 1), it('x/p', 2, 1), it('x/q', 2, 5), it('y', 1, 8)];
  assert.deepStrictEqual(kidsOrder(tree, 'Size').map((k) => k.rec.Name), ['root', 'y', 'x', 'x/q', 'x/p']);
});

test('pathParts: the last part stays, the head gives way', () => {
  const cases = [
    ['/home/ann/projects/site', '/', '/home/ann/projects', '/site'],
    ['/home', '/', '', '/home'],
    ['/', '/', '', '/'],
    ['site', '/', '', 'site'],
    ['/var/log/', '/', '/var', '/log/'],
    ['C:\\Users\\ann\\Videos', '\\', 'C:\\Users\\ann', '\\Videos'],
    ['C:\\', '\\', '', 'C:\\'],
    ['\\\\server\\share\\docs', '\\', '\\\\server\\share', '\\docs'],
  ];
  for (const [p, sep, head, tail] of cases) {
    assert.deepStrictEqual(pathParts(p, sep), { head, tail }, p);
    assert.strictEqual(head + tail, p, `${p}: nothing lost`);
  }
});

// A table of `n` items in a scrolling box of the stand-in document, with
// the geometry a browser would give: the box 280 px high at the top of the
// window, the header 30 px, rows 28 px.
function mounted(n) {
  const doc = parseDocument('<html><body><div id="box"><table><thead><tr><th>Name</th><th>Size</th></tr></thead>'
    + '<tbody id="body"></tbody></table></div></body></html>');
  globalThis.document = doc;
  globalThis.window = makeWindow(doc);
  const box = doc.getElementById('box');
  const table = doc.querySelector('table');
  box.clientHeight = 280;
  box.getBoundingClientRect = () => ({ top: 0, bottom: 280 });
  table.getBoundingClientRect = () => ({ top: -box.scrollTop, height: 30 + 28 * n });
  table.tHead.offsetHeight = 30;
  const body = doc.getElementById('body');
  let built = 0;
  const chosen = [];
  const list = mountVList(body, {
    scroller: box,
    rowH: 28,
    render: (it, i) => {
      built++;
      const tr = doc.createElement('tr');
      tr.getBoundingClientRect = () => ({ top: 30 + i * 28 - box.scrollTop });
      const td = doc.createElement('td');
      td.textContent = it.name;
      tr.appendChild(td);
      return tr;
    },
    onSelect: (it) => chosen.push(it.name),
  });
  const items = Array.from({ length: n }, (_, i) => ({ name: `row ${i}` }));
  list.setRows(items);
  const names = () => body.rows.map((r) => r.textContent);
  // The body's height, and where its drawn rows sit in it.
  const height = () => parseFloat(body.style.height) || 0;
  const tops = () => body.rows.map((r) => parseFloat(r.style.top));
  const scroll = (y) => {
    box.scrollTop = y;
    box.dispatchEvent(makeEvent('scroll', { bubbles: false }));
  };
  return { doc, box, table, body, list, items, names, height, tops, scroll, built: () => built, chosen };
}

test('a list of 100,000 rows draws the rows in view, each at its place in a body of the whole height', () => {
  const t = mounted(100000);
  // 30 px of header, then rows 0..8 in the 250 px left of the box, and the
  // margin below.
  assert.strictEqual(t.body.rows.length, 9 + OVERSCAN);
  assert.deepStrictEqual(t.names().slice(0, 2), ['row 0', 'row 1']);
  assert.strictEqual(t.height(), 100000 * 28);
  assert.deepStrictEqual(t.tops().slice(0, 3), [0, 28, 56]);
  assert.strictEqual(t.table.getAttribute('aria-rowcount'), '100001');
  assert.strictEqual(t.body.rows[0].getAttribute('aria-rowindex'), '2');

  // Scrolled to the end: the last rows, and nothing built in between.
  const end = 100000 * 28 + 30 - 280;
  t.scroll(end);
  assert.strictEqual(t.names().at(-1), 'row 99999');
  assert.strictEqual(t.body.rows.at(-1).getAttribute('aria-rowindex'), '100001');
  assert.ok(t.body.rows.length <= 10 + 2 * OVERSCAN + 1, `${t.body.rows.length} rows drawn`);
  assert.strictEqual(t.tops().at(-1), 99999 * 28);
  assert.strictEqual(t.height(), 100000 * 28);
  assert.ok(t.built() < 2 * (10 + 2 * OVERSCAN), `${t.built()} rows built`);

  // A small step changes nothing in the page; a larger one draws the rows
  // around the view again, keeping those still in it (the same elements).
  const before = t.body.rows;
  t.scroll(end - 28 * 3);
  assert.deepStrictEqual(t.body.rows, before);
  const kept = t.body.rows[0];
  t.scroll(end - 28 * (OVERSCAN - MARGIN + 2));
  assert.notDeepStrictEqual(t.body.rows, before);
  assert.ok(t.body.rows.includes(kept));
  assert.strictEqual(t.names()[0], `row ${Math.floor((end - 28 * (OVERSCAN - MARGIN + 2) - 30) / 28) - OVERSCAN}`);
  assert.deepStrictEqual(t.tops(), t.names().map((n) => Number(n.slice(4)) * 28), 'every row at its own place');
});

test('keys move the chosen row and bring it into view; the table keeps the focus meanwhile', () => {
  const t = mounted(5000);
  const key = (k, target = t.doc.activeElement || t.table) => {
    const e = makeEvent('keydown', { key: k });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  t.body.rows[2].firstChild.dispatchEvent(makeEvent('click'));
  t.list.select(t.items[2]);
  assert.strictEqual(t.doc.activeElement, t.body.rows.find((r) => r.textContent === 'row 2'));
  assert.ok(key('End'));
  assert.deepStrictEqual(t.body.querySelectorAll('tr.sel').map((r) => r.textContent), ['row 4999']);
  assert.strictEqual(t.doc.activeElement.textContent, 'row 4999', 'the chosen row has the focus');
  assert.strictEqual(t.box.scrollTop, 5000 * 28 + 30 - 280, 'scrolled to the end, the row whole');
  assert.ok(key('PageUp'));
  assert.strictEqual(t.list.selected().name, `row ${4999 - 7}`, 'a page: the rows that fit under the header, less one');
  assert.ok(key('Home'));
  assert.strictEqual(t.list.selected().name, 'row 0');
  assert.strictEqual(t.box.scrollTop, 0);
  assert.ok(key('ArrowDown'));
  assert.strictEqual(t.list.selected().name, 'row 1');
  assert.ok(!key('x'), 'other keys are left to the page');

  // Scrolled away, the chosen row leaves the body: the focus goes to the
  // table, and the keys go on from the chosen row.
  t.scroll(3000 * 28);
  assert.strictEqual(t.doc.activeElement, t.table);
  assert.ok(key('ArrowDown'));
  assert.strictEqual(t.list.selected().name, 'row 2');
  assert.strictEqual(t.doc.activeElement.textContent, 'row 2');
  assert.deepStrictEqual(t.chosen, ['row 2', 'row 4999', `row ${4999 - 7}`, 'row 0', 'row 1', 'row 2']);
});

test('an empty list shows its one line; new rows replace the old', () => {
  const t = mounted(3);
  assert.deepStrictEqual(t.names(), ['row 0', 'row 1', 'row 2']);
  t.list.setRows([], 'No files in this scan.');
  assert.deepStrictEqual(t.names(), ['No files in this scan.']);
  assert.strictEqual(t.height(), 0);
  t.list.setRows([{ name: 'again' }]);
  assert.deepStrictEqual(t.names(), ['again']);
});
