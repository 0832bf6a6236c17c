// Element helpers shared by the views, and the data that rows carry.
//
// Text from disk and from the service is always inserted as text content or
// attribute values, never as markup. What a row or line stands for (its
// source record, its place in the service's order, what a right-click on it
// shows) is kept in a WeakMap keyed by the element, not on the element.
import { midCut, pbarParts } from './format.js';

// Builds an element: "class" sets the class list, "text" the text content,
// "on…" adds a listener, "dataset" data- attributes, anything else an
// attribute (true gives an empty one; null, undefined and false are
// skipped). Children: elements, strings and numbers (as text), arrays of
// those; null, undefined and false are skipped.
export function el(tag, props, ...kids) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') n.className = v;
    else if (k === 'text') n.textContent = v;
    else if (k === 'dataset') Object.assign(n.dataset, v);
    else if (k.startsWith('on')) n.addEventListener(k.slice(2), v);
    // Set through the style object, not as an attribute: the page's content
    // policy refuses style attributes in a browser, but not styles set by
    // script.
    else if (k === 'style') setStyle(n, v);
    else n.setAttribute(k, v === true ? '' : v);
  }
  addKids(n, kids);
  return n;
}

function setStyle(n, text) {
  for (const decl of String(text).split(';')) {
    const i = decl.indexOf(':');
    if (i > 0) n.style.setProperty(decl.slice(0, i).trim(), decl.slice(i + 1).trim());
  }
}

function addKids(n, kids) {
  for (const k of kids) {
    if (k === undefined || k === null || k === false) continue;
    if (Array.isArray(k)) addKids(n, k);
    else if (typeof k === 'string' || typeof k === 'number') n.appendChild(document.createTextNode(String(k)));
    else n.appendChild(k);
  }
}

// A percentage bar with its label.
export function pbar(pct) {
  const p = pbarParts(pct);
  return el('div', { class: 'pbar' }, el('i', { style: `width:${p.width}` }), el('span', {}, p.label));
}

// The element finder of a view: it gives the element with a given id inside
// the view's panel (ids are plain names, nothing to escape).
export function finder(panel) {
  return (id) => panel.querySelector('#' + id);
}

// --------------------------------------------------------------- long paths

let ruler = null;

// The width in pixels of texts set in the font of element `n`, as a canvas
// measures them (no layout): the measure that midCut takes.
export function textWidth(n) {
  if (!ruler) ruler = document.createElement('canvas').getContext('2d');
  const cs = getComputedStyle(n);
  const font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
  return (t) => {
    ruler.font = font;
    return ruler.measureText(t).width;
  };
}

// Shows `path` in the one-line element `n`, cut in the middle to the width
// that `n` has (midCut: the start, "…" and at least the last name), with the
// whole path as its tooltip. Unchanged while `n` is not laid out.
export function fitPath(n, path) {
  n.textContent = path;
  n.title = path;
  const room = n.clientWidth;
  if (!(room > 0) || n.scrollWidth <= room) return;
  const width = textWidth(n);
  // The canvas and the layout may round differently: narrower until it fits.
  for (let r = room - 1; r > 0; r -= 6) {
    n.textContent = midCut(path, r, width);
    if (n.scrollWidth <= n.clientWidth) break;
  }
}

// ------------------------------------------------------------------ row data

const rowData = new WeakMap();

// What element `n` stands for: {rec, pos, label, target, …}; undefined for
// an element that carries nothing.
export function dataOf(n) {
  return rowData.get(n);
}

// Adds `fields` to what `n` carries; returns `n`.
export function setData(n, fields) {
  rowData.set(n, Object.assign(rowData.get(n) || {}, fields));
  return n;
}

// The one row of a table `body` with nothing to list: `text` across every
// column, in place of bare headers.
export function emptyRow(body, text) {
  const table = body.closest('table');
  const cols = table && table.tHead ? table.tHead.rows[0].cells.length : 1;
  return el('tr', { class: 'empty' }, el('td', { class: 'muted', colspan: cols }, text));
}

// A table row for record `rec`: cells are elements or [class, content] pairs;
// `extra` adds to what the row carries (its place, its label, its target).
export function tableRow(props, rec, cells, extra) {
  const tr = el('tr', props, cells.map((c) => (Array.isArray(c) ? el('td', { class: c[0] || null }, c[1]) : c)));
  return setData(tr, { rec, ...extra });
}
