// The Map tab: three levels of one folder drawn by treemap.js as nested
// boxes; a click on a folder's box zooms in, Up zooms out, hovering shows a
// box's figures and a right-click its menu. A new size of the window draws
// the kept model again.
import { el, finder, fitPath } from './dom.js';
import { countOf, fmtSize } from './format.js';
import Treemap from './treemap.js';

// Where the map's tooltip (w x h) goes for the pointer at (x, y): 14 pixels
// right of it but at least 8 inside the window's right edge, 18 below it or,
// when that passes the bottom edge, with its bottom 10 above the pointer.
export function placeTip(x, y, w, h, winW, winH) {
  const left = Math.max(0, Math.min(x + 14, winW - w - 8));
  let top = y + 18;
  if (top + h > winH) top = Math.max(0, y - 10 - h);
  return { left, top };
}

// The tooltip of a map box: its name, the figures line, and the path for
// folders (null otherwise).
export function tipView(node, shareOfView, mode) {
  return {
    name: node.Name,
    line: `${fmtSize(node[mode] || 0)} · ${(shareOfView || 0).toFixed(1)}% of this view · ${countOf(node.Files, 'file')}`,
    path: node.Kind === 'folder' ? node.Path : null,
  };
}

// `tip` is the page's tooltip element. Returns render(folderID?).
// What the map says where it has no box to draw.
export function emptyMapText(node) {
  return node && node.Files > 0
    ? 'Nothing to show: the files in this folder take no space.'
    : 'Nothing to show: this folder holds no files.';
}

export function mountMap(panel, tip, { svc, store, fail, menus }) {
  const $ = finder(panel);
  const area = $('mapArea');
  let model = null; // the shown folder's model, kept for redrawing

  // Shows folder `want`, else the zoomed folder, else the selection, else
  // the root. Only the newest request's answer is drawn.
  let asked = 0;
  async function render(want) {
    const summary = store.get('summary');
    const id = want ?? store.get('mapId') ?? store.get('selId') ?? (summary ? summary.Root.ID : 0);
    const ask = ++asked;
    const answer = await svc.call('Treemap', id, 3, store.get('mode') === 'Alloc');
    if (!answer || ask !== asked) return;
    store.set({ mapId: id });
    model = answer;
    $('mapPath').textContent = model.Path;
    $('mapPath').title = model.Path;
    $('mapUp').disabled = !(model.ParentID >= 0);
    draw();
  }

  let drawnAt = '';
  function draw() {
    if (!model || panel.hidden) return;
    hideTip();
    // A long path is cut in the middle, so that the shown folder's name stays.
    fitPath($('mapPath'), model.Path);
    drawnAt = area.clientWidth + 'x' + area.clientHeight;
    const t0 = performance.now();
    Treemap.draw(area, model, store.get('mode'), { size: fmtSize });
    // A folder with nothing to draw says why, instead of a blank area.
    if (!area.getElementsByClassName('tm-box').length) area.appendChild(el('div', { class: 'tm-empty' }, emptyMapText(model)));
    void area.offsetHeight; // the layout is part of the drawing's cost
    window.__ksMapStats = { ms: performance.now() - t0, boxes: area.getElementsByClassName('tm-box').length };
  }

  function zoom(id) {
    if (id === undefined || id === null || id < 0) return;
    render(id).catch(fail);
  }

  let hotBox = null;
  function hideTip() {
    tip.hidden = true;
    if (hotBox) hotBox.classList.remove('hot');
    hotBox = null;
  }

  function onHover(e) {
    // The tip would cover a menu opened on the map.
    if (menus.isOpen()) {
      tip.hidden = true;
      return;
    }
    const b = e.target.closest && e.target.closest('.tm-box');
    if (!b || !b._node) {
      hideTip();
      return;
    }
    if (b !== hotBox) {
      if (hotBox) hotBox.classList.remove('hot');
      hotBox = b;
      b.classList.add('hot');
      const v = tipView(b._node, b._share, store.get('mode'));
      tip.replaceChildren(el('b', {}, v.name), el('div', {}, v.line), v.path !== null && el('div', { class: 'p' }, v.path));
    }
    tip.hidden = false;
    const at = placeTip(e.clientX, e.clientY, tip.offsetWidth, tip.offsetHeight, window.innerWidth, window.innerHeight);
    tip.style.left = at.left + 'px';
    tip.style.top = at.top + 'px';
  }

  // The boxes carry their model node (`_node`) and share, set by treemap.js.
  area.addEventListener('click', (e) => {
    const b = e.target.closest('.tm-box');
    if (b && b._node && b._node.Kind === 'folder') zoom(b._node.ID);
  });
  area.addEventListener('contextmenu', (e) => {
    const b = e.target.closest('.tm-box');
    if (b && b._node) {
      tip.hidden = true;
      menus.open(e, { path: b._node.Path, isFile: false });
    }
  });
  area.addEventListener('mousemove', onHover);
  area.addEventListener('mouseleave', hideTip);
  $('mapUp').addEventListener('click', () => {
    if (model) zoom(model.ParentID);
  });
  // A new size draws the kept model again once resizing has paused (the
  // drawing that follows a service answer is already at the new size).
  if (typeof ResizeObserver !== 'undefined') {
    let timer = 0;
    new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (area.clientWidth + 'x' + area.clientHeight !== drawnAt) draw();
      }, 60);
    }).observe(area);
  }

  store.watch(['result'], () => { model = null; });
  store.watch(['tab'], (s) => {
    if (s.tab !== 'map') hideTip();
  });
  return render;
}
