// The large result tables draw only the rows in view. A table keeps its
// rows as a list of items (its model) and puts into its body only the rows
// that the scrolling panel container shows, a few more either side. The
// body is as high as all its rows would be and each drawn row sits at its
// own place in it, so a row put in or taken out moves no other. Every row
// has the same height, so the rows in view follow from the scroll position
// alone: a folder of 100,000 subfolders opens, scrolls and sorts at once.
//
// The pure functions come first (node tests load them); mountVList puts
// them to work on a table.
import { emptyRow } from './dom.js';

// Rows drawn beyond each edge of the visible area when the rows are drawn
// anew; the drawn rows then stay while they cover the view and MARGIN rows
// either side. Small steps spread over the frames of a scroll measured
// best in WebKit: each row put in costs its frame time, whole screens at
// once missed frames.
export const OVERSCAN = 8;
export const MARGIN = 0;

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

// The rows [first, end) to draw when row 0 of the table's body starts `top`
// pixels below the top of the visible area (negative once scrolled past it),
// the area is `height` pixels high and each of `count` rows `rowH` high.
export function rowWindow(top, height, rowH, count, overscan = OVERSCAN) {
  if (!(count > 0) || !(rowH > 0)) return { first: 0, end: 0 };
  const from = Math.floor(-top / rowH);
  const to = Math.ceil((height - top) / rowH);
  const first = clamp(from - overscan, 0, count);
  return { first, end: clamp(to + overscan, first, count) };
}

// The rows to draw next: those drawn (`drawn`, null for none) while they
// still cover the view and its margin, else a new window around the view.
export function nextWindow(drawn, top, height, rowH, count) {
  const need = rowWindow(top, height, rowH, count, MARGIN);
  if (drawn && drawn.end <= count && drawn.first <= need.first && drawn.end >= need.end) return drawn;
  return rowWindow(top, height, rowH, count, OVERSCAN);
}

// The scroll position that brings a row fully into view, moving as little
// as it can: `rowTop` is the row's top in the scrolled content, the view is
// `viewH` high at `scrollTop`, and its top `headH` pixels are covered by the
// sticky header.
export function scrollFor(rowTop, rowH, scrollTop, viewH, headH) {
  if (rowTop < scrollTop + headH) return Math.max(0, rowTop - headH);
  if (rowTop + rowH > scrollTop + viewH) return rowTop + rowH - viewH;
  return scrollTop;
}

// The row a key moves to from row `at` (-1: none chosen) of `count` rows,
// `page` rows a page; null for a key that moves nothing.
export function keyTarget(key, at, count, page) {
  if (count <= 0) return null;
  const step = Math.max(1, page);
  switch (key) {
    case 'ArrowDown': return at < 0 ? 0 : Math.min(at + 1, count - 1);
    case 'ArrowUp': return at < 0 ? 0 : Math.max(at - 1, 0);
    case 'Home': return 0;
    case 'End': return count - 1;
    case 'PageDown': return at < 0 ? 0 : Math.min(at + step, count - 1);
    case 'PageUp': return at < 0 ? 0 : Math.max(at - step, 0);
    default: return null;
  }
}

// Puts the table of `body` (a tbody) under virtual drawing. `scroller` is
// the element that scrolls it; `render(item, index)` builds the row of an
// item (a tr; it is kept and reused until the item is redrawn); `rowH` is
// the height the style sheet gives the rows, measured again once they show.
// Options: `onSelect(item)` when a row becomes the chosen one, `onKey(e,
// item, index)` for keys the list does not handle itself (true when handled).
//
// Returns the list: setRows(items, emptyText) replaces the model (redrawn at
// once; `emptyText` is the one row shown when there are none), redraw(item?)
// after an item changed (its row is built again; without one, every row),
// refresh() after items were put in or taken out, select(item, {focus,
// scroll}), selected(), itemOf(element) (the item of the row holding it)
// and scrollTo(item).
export function mountVList(body, { scroller, rowH = 28, render, onSelect = () => {}, onKey = () => false }) {
  const table = body.closest('table');
  let items = [];
  let empty = null;
  let sel = null;
  let drawn = { first: 0, end: 0 };
  let whole = true; // the body must be drawn afresh (the model changed)
  let measured = false;
  const rowOfItem = new WeakMap(); // item -> its built row
  const itemOfRow = new WeakMap(); // row -> its item

  table.classList.add('vlist');
  // Laid out as grid rows (style.css), the table states its parts itself.
  if (!table.hasAttribute('role')) table.setAttribute('role', 'grid');
  for (const part of [table.tHead, body]) if (part) part.setAttribute('role', 'rowgroup');
  if (table.tHead) {
    for (const tr of table.tHead.rows) {
      tr.setAttribute('role', 'row');
      for (const th of tr.cells) th.setAttribute('role', 'columnheader');
    }
  }
  // Reached with Tab; the keys then move from the chosen row.
  if (!table.hasAttribute('tabindex')) table.setAttribute('tabindex', '0');

  const rowFor = (item, i) => {
    let tr = rowOfItem.get(item);
    if (!tr) {
      tr = render(item, i);
      tr.setAttribute('role', 'row');
      for (const td of tr.cells) td.setAttribute('role', 'gridcell');
      rowOfItem.set(item, tr);
      itemOfRow.set(tr, item);
    }
    tr.setAttribute('aria-rowindex', String(i + 2)); // the header row is 1
    tr.style.top = i * rowH + 'px';
    mark(tr, item === sel);
    return tr;
  };

  function mark(tr, on) {
    tr.classList.toggle('sel', on);
    if (on) tr.setAttribute('aria-selected', 'true');
    else tr.removeAttribute('aria-selected');
  }

  // Where row 0 sits in the visible area, and how high that area is; for a
  // table not shown (nothing measures), the top of a window-high area.
  function view() {
    const h = scroller ? scroller.clientHeight : 0;
    const box = h ? table.getBoundingClientRect() : null;
    // A table in a hidden panel has no box (the scroller shows another).
    if (!box || !box.height) {
      return { top: 0, height: (typeof window !== 'undefined' && window.innerHeight) || 800, shown: false };
    }
    const head = table.tHead ? table.tHead.offsetHeight : 0;
    const top = box.top + head - scroller.getBoundingClientRect().top;
    return { top, height: h, head, shown: true };
  }

  // Measures the rows' height once they are shown: the style sheet's value
  // is what counts, `rowH` only where to start.
  function measure(v) {
    if (measured || !v.shown || !body.firstChild || body.firstChild.classList.contains('empty')) return false;
    const h = body.firstChild.getBoundingClientRect().height;
    measured = true;
    if (h > 0 && Math.abs(h - rowH) > 0.01) {
      rowH = h;
      return true;
    }
    return false;
  }

  const setHeight = (n) => { body.style.height = n * rowH + 'px'; };

  function draw() {
    if (!items.length) {
      body.style.height = '';
      table.setAttribute('aria-rowcount', '1');
      body.replaceChildren(...(empty ? [emptyRow(body, empty)] : []));
      drawn = { first: 0, end: 0 };
      whole = false;
      return;
    }
    const v = view();
    const w = whole ? rowWindow(v.top, v.height, rowH, items.length) : nextWindow(drawn, v.top, v.height, rowH, items.length);
    if (!whole && w === drawn) return;
    // The row in focus leaves the body: the table keeps the focus (and the
    // keys) until it comes back.
    const focused = document.activeElement;
    const losing = focused && focused.parentNode === body;
    if (whole || w.end <= drawn.first || w.first >= drawn.end) {
      const frag = document.createDocumentFragment();
      for (let i = w.first; i < w.end; i++) frag.appendChild(rowFor(items[i], i));
      body.replaceChildren(frag);
    } else {
      for (let i = drawn.first; i < w.first; i++) body.firstChild.remove();
      for (let i = w.end; i < drawn.end; i++) body.lastChild.remove();
      const head = document.createDocumentFragment();
      for (let i = w.first; i < Math.min(drawn.first, w.end); i++) head.appendChild(rowFor(items[i], i));
      if (head.firstChild) body.insertBefore(head, body.firstChild);
      const tail = document.createDocumentFragment();
      for (let i = Math.max(drawn.end, w.first); i < w.end; i++) tail.appendChild(rowFor(items[i], i));
      if (tail.firstChild) body.appendChild(tail);
    }
    drawn = w;
    whole = false;
    setHeight(items.length);
    table.setAttribute('aria-rowcount', String(items.length + 1));
    if (losing && focused.parentNode !== body) table.focus({ preventScroll: true });
    else if (focused === table && sel) {
      const tr = rowOfItem.get(sel);
      if (tr && tr.parentNode === body) focusRow(tr);
    }
    if (measure(v)) {
      whole = true;
      draw();
    }
  }

  function focusRow(tr) {
    tr.tabIndex = -1;
    tr.focus({ preventScroll: true });
  }

  function scrollTo(item) {
    const i = items.indexOf(item);
    const v = view();
    if (i < 0 || !v.shown) return;
    const base = scroller.scrollTop + v.top; // row 0 in the scrolled content
    const to = scrollFor(base + i * rowH, rowH, scroller.scrollTop, v.height, v.head);
    if (to !== scroller.scrollTop) scroller.scrollTop = to;
    draw();
  }

  function select(item, { focus = true, scroll = false } = {}) {
    const old = sel;
    sel = item || null;
    if (old && old !== sel && rowOfItem.get(old)) mark(rowOfItem.get(old), false);
    if (scroll && sel) scrollTo(sel);
    const tr = sel && rowOfItem.get(sel);
    if (tr) mark(tr, true);
    if (focus) {
      if (tr && tr.parentNode === body) focusRow(tr);
      else table.focus({ preventScroll: true });
    }
    if (sel && sel !== old) onSelect(sel);
  }

  // The item of the row that holds `n`, if any.
  function itemOf(n) {
    for (; n && n !== body; n = n.parentNode) {
      const it = itemOfRow.get(n);
      if (it) return it;
    }
    return null;
  }

  function pageRows() {
    const v = view();
    return Math.max(1, Math.floor((v.height - (v.head || 0)) / rowH) - 1);
  }

  table.addEventListener('keydown', (e) => {
    const from = itemOf(e.target) || sel;
    const at = from ? items.indexOf(from) : -1;
    const to = keyTarget(e.key, at, items.length, pageRows());
    if (to !== null) {
      select(items[to], { focus: true, scroll: true });
      e.preventDefault();
      return;
    }
    if (from && onKey(e, from, at)) e.preventDefault();
  });
  if (scroller) scroller.addEventListener('scroll', draw, { passive: true });
  if (typeof ResizeObserver !== 'undefined') {
    // Shown (a tab chosen) or a new size: other rows are in view.
    const ro = new ResizeObserver(() => draw());
    ro.observe(table);
    if (scroller) ro.observe(scroller);
  }

  return {
    setRows(list, emptyText = null) {
      items = list;
      empty = emptyText;
      if (sel && !items.includes(sel)) sel = null;
      whole = true;
      draw();
    },
    // The item (or every item) changed: its row is built again.
    redraw(item) {
      if (item) rowOfItem.delete(item);
      else for (const it of items) rowOfItem.delete(it);
      whole = true;
      draw();
    },
    refresh() {
      whole = true;
      draw();
    },
    select,
    selected: () => sel,
    itemOf,
    scrollTo,
  };
}
