// Treemap drawing for the Map tab: lays out the service's nested model of one
// folder as squarified rectangles and draws them as nested, absolutely
// positioned boxes. Keeps no state between calls; the Map tab's view
// (view-map.js) handles hovering, clicking and right-clicking the boxes,
// which carry their model node (`_node`) and their share of the view in
// percent (`_share`).

const Treemap = (function () {
  const HEADER = 18; // label strip of a box that shows its contents
  const PAD = 2; // inner margin left, right and bottom of such a box
  const PALETTE = [
    '#1a56db', '#0d9488', '#f59e0b', '#7c3aed', '#e11d48',
    '#16a34a', '#0284c7', '#ea580c', '#db2777', '#65a30d',
  ];
  const OPEN_W = 70; // a box opens when wider than this…
  const OPEN_H = HEADER + 24; // …and higher than this
  const LABEL_W = 46; // a closed box is labelled when wider…
  const LABEL_H = 16; // …and higher than these
  const TWO_LINES_H = 34; // a closed box higher than this labels on two lines
  const DOMINANT = 0.75; // share of the view that makes a top box dominant

  // The worst aspect ratio of a row of areas with sum `s` along `side`.
  function worst(s, max, min, side) {
    const s2 = s * s;
    const side2 = side * side;
    return Math.max((side2 * max) / s2, s2 / (side2 * min));
  }

  // Lays items ({value, …}) out in `rect` ({x, y, w, h}); returns copies
  // with x, y, w, h in the input order, leaving out items whose value is not
  // positive. Empty when nothing can be laid out.
  function squarify(items, rect) {
    let total = 0;
    for (const it of items) total += it.value;
    if (!(total > 0) || !(rect.w > 0) || !(rect.h > 0)) return [];
    const scale = (rect.w * rect.h) / total;
    const queue = [];
    for (const it of items) if (it.value > 0) queue.push({ item: it, area: it.value * scale });

    const out = [];
    const r = { x: rect.x, y: rect.y, w: rect.w, h: rect.h };
    let row = [];
    let sum = 0;
    let max = 0;
    let min = Infinity;

    const place = () => {
      if (r.w >= r.h) {
        // A column at the left edge, stacked from the top down.
        const t = sum / r.h;
        let y = r.y;
        for (const e of row) {
          const h = e.area / t;
          out.push(Object.assign({}, e.item, { x: r.x, y, w: t, h }));
          y += h;
        }
        r.x += t;
        r.w -= t;
      } else {
        // A row along the top edge, from the left to the right.
        const t = sum / r.w;
        let x = r.x;
        for (const e of row) {
          const w = e.area / t;
          out.push(Object.assign({}, e.item, { x, y: r.y, w, h: t }));
          x += w;
        }
        r.y += t;
        r.h -= t;
      }
      row = [];
      sum = 0;
      max = 0;
      min = Infinity;
    };

    let i = 0;
    while (i < queue.length) {
      const c = queue[i];
      const side = Math.min(r.w, r.h);
      const withC = worst(sum + c.area, Math.max(max, c.area), Math.min(min, c.area), side);
      if (row.length === 0 || withC <= worst(sum, max, min, side)) {
        row.push(c);
        sum += c.area;
        max = Math.max(max, c.area);
        min = Math.min(min, c.area);
        i++;
      } else {
        place();
      }
    }
    if (row.length) place();
    return out;
  }

  function kidsOf(n) {
    return Array.isArray(n.Kids) ? n.Kids : [];
  }

  function layoutKids(n, key, rect) {
    return squarify(kidsOf(n).map((k) => ({ node: k, value: k[key] || 0 })), rect);
  }

  // Builds the box of node `n` placed in `p` (x, y, w, h) at depth `d` with
  // colour `c`; null when it is too small to draw.
  function box(doc, n, p, d, c, key, hooks, total) {
    const w = Math.max(0, p.w - 1);
    const h = Math.max(0, p.h - 1);
    if (w < 2 || h < 2) return null;
    const el = doc.createElement('div');
    el.className = 'tm-box tm-' + n.Kind + ' tm-d' + Math.min(d, 4);
    el.style.left = p.x + 'px';
    el.style.top = p.y + 'px';
    el.style.width = w + 'px';
    el.style.height = h + 'px';
    el.style.setProperty('--c', c);
    const value = n[key] || 0;
    el._node = n;
    el._share = (value * 100) / total;

    const open = kidsOf(n).length > 0 && w > OPEN_W && h > OPEN_H;
    if (open || (w > LABEL_W && h > LABEL_H)) {
      const label = doc.createElement('div');
      label.className = open || h <= TWO_LINES_H ? 'tm-label' : 'tm-label tm-two';
      const name = doc.createElement('b');
      name.textContent = n.Name;
      label.appendChild(name);
      label.appendChild(doc.createTextNode(' ' + hooks.size(value)));
      el.appendChild(label);
    }
    if (open) {
      const placed = layoutKids(n, key, { x: PAD, y: HEADER, w: w - 2 * PAD, h: h - HEADER - PAD });
      const dominant = d === 1 && value >= DOMINANT * total;
      placed.forEach((q, j) => {
        const kid = box(doc, q.node, q, d + 1, dominant ? PALETTE[(j + 1) % PALETTE.length] : c, key, hooks, total);
        if (kid) el.appendChild(kid);
      });
    }
    return el;
  }

  // Empties `host` and draws the boxes of `root`'s children and below,
  // measured by `key` ("Size" or "Alloc"); hooks.size formats a size.
  function draw(host, root, key, hooks) {
    const doc = host.ownerDocument;
    host.textContent = '';
    if (!root) return;
    const W = host.clientWidth;
    const H = host.clientHeight;
    const total = root[key] > 0 ? root[key] : 1;
    const frag = doc.createDocumentFragment();
    layoutKids(root, key, { x: 0, y: 0, w: W, h: H }).forEach((p, i) => {
      const el = box(doc, p.node, p, 1, PALETTE[i % PALETTE.length], key, hooks, total);
      if (el) frag.appendChild(el);
    });
    host.appendChild(frag);
  }

  return { draw, squarify, PALETTE, HEADER, PAD };
})();

export default Treemap;
