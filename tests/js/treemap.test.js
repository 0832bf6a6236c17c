// The treemap: squarified layout (order, areas, ties, zeros, degenerate
// rectangles) and drawing (gaps, thresholds for opening and labels, colours
// by top-level branch, shares) on a small stand-in for the page's document.
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import Treemap from '../../frontend/treemap.js';

const { squarify, draw, PALETTE } = Treemap;

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('squarify covers the rectangle with areas in proportion, in input order', () => {
  const rects = [
    { x: 0, y: 0, w: 600, h: 400 },
    { x: 10, y: 20, w: 50, h: 300 },
    { x: 0, y: 0, w: 1, h: 1 },
  ];
  const valueSets = [
    [6, 6, 4, 3, 2, 2, 1],
    [1],
    [5, 5, 5, 5],
    [1000, 1, 1, 1],
    [3, 0, 2, 0, 1],
  ];
  for (const rect of rects) {
    for (const values of valueSets) {
      const items = values.map((value, i) => ({ value, i }));
      const placed = squarify(items, rect);
      const positive = items.filter((it) => it.value > 0);
      assert.deepStrictEqual(placed.map((p) => p.i), positive.map((it) => it.i));
      const total = positive.reduce((s, it) => s + it.value, 0);
      let area = 0;
      for (const p of placed) {
        assert.ok(near((p.w * p.h) / (rect.w * rect.h), p.value / total), `area of ${p.i} in ${JSON.stringify(rect)}`);
        assert.ok(p.x >= rect.x - 1e-9 && p.y >= rect.y - 1e-9, 'inside, top-left');
        assert.ok(p.x + p.w <= rect.x + rect.w + 1e-9 && p.y + p.h <= rect.y + rect.h + 1e-9, 'inside, bottom-right');
        area += p.w * p.h;
      }
      assert.ok(near(area, rect.w * rect.h));
    }
  }
});

test('squarify places rows as the published example does', () => {
  // The classic 6 × 4 example: areas 6, 6, 4, 3, 2, 2, 1.
  const placed = squarify([6, 6, 4, 3, 2, 2, 1].map((value) => ({ value })), { x: 0, y: 0, w: 6, h: 4 });
  const r = (p) => [p.x, p.y, p.w, p.h].map((v) => Math.round(v * 1000) / 1000);
  // First a column at the left (wider than high): 6 and 6 stacked, 3 wide.
  assert.deepStrictEqual(r(placed[0]), [0, 0, 3, 2]);
  assert.deepStrictEqual(r(placed[1]), [0, 2, 3, 2]);
  // The rest (3 × 4, higher than wide) starts a row along the top.
  assert.deepStrictEqual(r(placed[2]), [3, 0, 1.714, 2.333]);
  assert.deepStrictEqual(r(placed[3]), [4.714, 0, 1.286, 2.333]);
});

test('squarify takes ties into the row', () => {
  // In a 2 × 2 square, [2] alone and [2, 2] both have a worst ratio of 2:
  // the tie takes the second item into the row, so the two share one column
  // of full width instead of standing side by side.
  const placed = squarify([{ value: 1 }, { value: 1 }], { x: 0, y: 0, w: 2, h: 2 });
  assert.deepStrictEqual(placed.map((p) => [p.x, p.y, p.w, p.h]), [[0, 0, 2, 1], [0, 1, 2, 1]]);
  // A worse ratio starts a new row: [3] then 1 in a 2 × 2 square.
  const split = squarify([{ value: 3 }, { value: 1 }], { x: 0, y: 0, w: 2, h: 2 });
  assert.deepStrictEqual(split.map((p) => [p.x, p.y, p.w, p.h]), [[0, 0, 1.5, 2], [1.5, 0, 0.5, 2]]);
});

test('squarify returns nothing for empty totals and degenerate rectangles', () => {
  const cases = [
    [[], { x: 0, y: 0, w: 10, h: 10 }],
    [[{ value: 0 }, { value: 0 }], { x: 0, y: 0, w: 10, h: 10 }],
    [[{ value: 3 }, { value: -5 }], { x: 0, y: 0, w: 10, h: 10 }],
    [[{ value: 1 }], { x: 0, y: 0, w: 0, h: 10 }],
    [[{ value: 1 }], { x: 0, y: 0, w: 10, h: 0 }],
    [[{ value: 1 }], { x: 0, y: 0, w: -4, h: 10 }],
  ];
  for (const [items, rect] of cases) assert.deepStrictEqual(squarify(items, rect), [], JSON.stringify([items, rect]));
});

// --- drawing, on a minimal document -------------------------------------

class FakeNode {
  constructor(doc, tag) {
    this.ownerDocument = doc;
    this.tagName = tag;
    this.children = [];
    this.className = '';
    this.text = '';
    const props = {};
    this.style = { setProperty: (k, v) => (props[k] = v), getPropertyValue: (k) => props[k] };
  }
  appendChild(c) {
    if (c.tagName === '#fragment') this.children.push(...c.children);
    else this.children.push(c);
    return c;
  }
  set textContent(v) {
    this.children = [];
    this.text = v;
  }
  get textContent() {
    return this.text + this.children.map((c) => c.textContent).join('');
  }
}

function host(w, h) {
  const doc = {
    createElement: (t) => new FakeNode(doc, t),
    createDocumentFragment: () => new FakeNode(doc, '#fragment'),
    createTextNode: (t) => Object.assign(new FakeNode(doc, '#text'), { text: t }),
  };
  const el = new FakeNode(doc, 'div');
  el.clientWidth = w;
  el.clientHeight = h;
  return el;
}

const hooks = { size: (n) => `${n} B` };
const boxes = (el) => el.children.filter((c) => c.className.startsWith('tm-box'));
const labelOf = (b) => b.children.find((c) => c.className.startsWith('tm-label'));
const folder = (name, size, kids) => ({ ID: 1, Kind: 'folder', Name: name, Path: '/r/' + name, Size: size, Alloc: size * 2, Files: 1, Kids: kids });

test('a box is one pixel smaller than its rectangle and opens, labels or vanishes by its size', () => {
  const kid = folder('k', 10);
  // One child fills the whole area: its box is the area less the 1-pixel gap.
  const cases = [
    // [area w, h, open (children drawn), label class or null, drawn]
    [72, 44, true, 'tm-label', true],
    [71, 44, false, 'tm-label tm-two', true],
    [72, 43, false, 'tm-label tm-two', true],
    [48, 18, false, 'tm-label', true],
    [48, 36, false, 'tm-label tm-two', true],
    [47, 36, false, null, true],
    [48, 17, false, null, true],
    [3, 3, false, null, true],
    [2.9, 40, false, null, false],
  ];
  for (const [w, h, open, label, drawn] of cases) {
    const el = host(w, h);
    draw(el, folder('root', 10, [folder('a', 10, [kid])]), 'Size', hooks);
    const top = boxes(el);
    assert.strictEqual(top.length, drawn ? 1 : 0, `${w}×${h} drawn`);
    if (!drawn) continue;
    const b = top[0];
    assert.strictEqual(b.style.width, `${w - 1}px`);
    assert.strictEqual(b.style.height, `${h - 1}px`);
    assert.strictEqual(boxes(b).length, open ? 1 : 0, `${w}×${h} open`);
    const l = labelOf(b);
    assert.strictEqual(l ? l.className : null, label, `${w}×${h} label`);
    if (l) assert.strictEqual(l.textContent, 'a 10 B');
    if (open) {
      const inner = boxes(b)[0];
      assert.strictEqual(inner.style.left, '2px');
      assert.strictEqual(inner.style.top, '18px');
      assert.ok(inner.className.includes('tm-d2'));
    }
  }
});

test('colours follow the top-level branch; a dominant folder colours its children', () => {
  const el = host(2000, 1000);
  const tops = [];
  for (let i = 0; i < 12; i++) tops.push(folder('t' + i, 100 - i));
  tops.splice(3, 0, folder('zero', 0)); // takes no colour
  draw(el, folder('root', 2000, tops), 'Size', hooks);
  const top = boxes(el);
  assert.strictEqual(top.length, 12);
  top.forEach((b, i) => assert.strictEqual(b.style.getPropertyValue('--c'), PALETTE[i % 10]));

  const dom = host(1000, 800);
  const kids = [folder('x', 40, [folder('deep', 40)]), folder('y', 30), folder('z', 10)];
  draw(dom, folder('root', 100, [folder('big', 80, kids), folder('small', 20)]), 'Size', hooks);
  const big = boxes(dom)[0];
  const inner = boxes(big);
  assert.deepStrictEqual(inner.map((b) => b.style.getPropertyValue('--c')), [PALETTE[1], PALETTE[2], PALETTE[3]]);
  // The grandchild inherits its parent's colour.
  assert.strictEqual(boxes(inner[0])[0].style.getPropertyValue('--c'), PALETTE[1]);
  // A non-dominant branch keeps one colour throughout.
  const small = boxes(dom)[1];
  assert.strictEqual(small.style.getPropertyValue('--c'), PALETTE[1]);
});

test('boxes carry their node, their share, depth and kind classes', () => {
  const el = host(800, 600);
  const files = { ID: -1, Kind: 'files', Name: 'Files in this folder', Path: '/r', Size: 30, Alloc: 0, Files: 3 };
  const other = { ID: -1, Kind: 'other', Name: '2 smaller items', Path: '/r', Size: 10, Alloc: 10, Files: 2 };
  const root = folder('root', 100, [folder('a', 60), files, other]);
  draw(el, root, 'Size', hooks);
  const b = boxes(el);
  assert.deepStrictEqual(b.map((x) => x._node.Name), ['a', 'Files in this folder', '2 smaller items']);
  assert.deepStrictEqual(b.map((x) => x._share), [60, 30, 10]);
  assert.deepStrictEqual(b.map((x) => x.className), ['tm-box tm-folder tm-d1', 'tm-box tm-files tm-d1', 'tm-box tm-other tm-d1']);
  // Measured on disk: the files box (0 bytes allocated) drops out.
  draw(el, root, 'Alloc', hooks);
  assert.deepStrictEqual(boxes(el).map((x) => x._node.Kind), ['folder', 'other']);
});

test('a folder of size 0 draws nothing and the view total counts as 1', () => {
  const el = host(400, 300);
  el.appendChild(new FakeNode(el.ownerDocument, 'div')); // an old drawing
  draw(el, folder('root', 0, [folder('a', 0), folder('b', 0)]), 'Size', hooks);
  assert.strictEqual(el.children.length, 0);
  draw(el, null, 'Size', hooks);
  assert.strictEqual(el.children.length, 0);
  // Depth classes stop at 4.
  const chain = folder('d1', 8, [folder('d2', 8, [folder('d3', 8, [folder('d4', 8, [folder('d5', 8)])])])]);
  const big = host(3000, 3000);
  draw(big, folder('root', 8, [chain]), 'Size', hooks);
  let b = boxes(big)[0];
  const classes = [];
  while (b) {
    classes.push(b.className.split(' ').pop());
    b = boxes(b)[0];
  }
  assert.deepStrictEqual(classes, ['tm-d1', 'tm-d2', 'tm-d3', 'tm-d4', 'tm-d4']);
});
