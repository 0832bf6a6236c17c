#!/usr/bin/env python3
"""End-to-end tests of the result view's tabs in the real window: the map
(box areas, zooming, hovering, the right-click menu, redrawing on a resize),
the largest files, file types, age, owners, duplicates, cleanup and what-if
tabs on a small known tree, column sorting, and a scan of an empty folder.
Pictures of every tab in light and dark go to --out.

Timings are reported, never asserted. Exits 0 when every check passed, 1 when
one failed, 77 (skipped) without the tools."""
import os
import pwd
import re
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check, figure, step  # noqa: E402

MiB = 1 << 20
DAY = 86400
YEAR = 365 * DAY

# ------------------------------------------------------------------ formats


def files_text(n):
    """A count of files as the page words it: singular for exactly one."""
    return "1 file" if n == 1 else f"{n} files"

def fmt_size(n):
    """The page's size text: 1023 B, 1.5 KB, 100 KB, 5.0 GB."""
    if n < 1024:
        return f"{n} B"
    q, u = n / 1024, 0
    while q >= 1024 and u < 5:
        q, u = q / 1024, u + 1
    text = str(int(q + 0.5)) if q >= 100 else f"{int(q * 10 + 0.5) / 10:.1f}"
    return f"{text} {'KMGTPE'[u]}B"


def nat_key(text):
    """Natural, case- and accent-blind order: file2 < File3 < file10."""
    plain = "".join(c for c in unicodedata.normalize("NFKD", text) if not unicodedata.combining(c))
    return [(0, int(t), "") if t.isdigit() else (1, 0, t) for t in re.split(r"(\d+)", plain.casefold()) if t]


def owner_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


# ------------------------------------------------------------------ fixture

A = os.urandom(3 * MiB // 2)  # three copies
B = os.urandom(2 * MiB)  # two copies

# path: (contents or a size for a file of holes, age in days, owner uid)
FILES = {
    "media/disk.iso": (12 * MiB, 2 * 365 + 10, 0),
    "media/photos/a.jpg": (A, 0, 1000),
    "media/photos/b.jpg": (A, 0, 1000),
    "media/photos/old/c.jpg": (A, 6 * 365 + 10, 65534),
    "backup/site.bak": (3 * MiB, 6 * 365 + 10, 0),
    "backup/archive.zip": (B, 40, 65534),
    "backup/copy/archive-copy.zip": (B, 200, 65534),
    "docs/manual.pdf": (os.urandom(MiB + 12345), 0, 1000),
    "docs/file2.txt": (b"2" * 2000, 0, 0),
    "docs/file10.txt": (b"1" * 1000, 0, 0),
    "docs/File3.txt": (b"3" * 3000, 0, 0),
    "docs/\u00c9clair.txt": (b"e" * 4000, 0, 0),
    "docs/notes": (b"n" * 500, 0, 0),
    "README": (os.urandom(600 * 1024), 0, 0),
}


def size_of(rel):
    c = FILES[rel][0]
    return c if isinstance(c, int) else len(c)


TOTAL = sum(size_of(r) for r in FILES)
# Ages in days that end each band: under 30, 90, 365, 1825 days, then over.
BAND_FILES = [sum(1 for r in FILES if FILES[r][1] < 30),
              sum(1 for r in FILES if 30 <= FILES[r][1] < 90),
              sum(1 for r in FILES if 90 <= FILES[r][1] < 365),
              sum(1 for r in FILES if 365 <= FILES[r][1] < 1825),
              sum(1 for r in FILES if FILES[r][1] >= 1825)]
AGE_LABELS = ["Under 30 days", "30 to 90 days", "90 days to 1 year", "1 to 5 years", "Over 5 years"]
OLD_KINDS = (".iso", ".zip", ".bak")  # the what-if tab's default ticks


def make_fixture(base):
    """FILES under base/fixture, with their ages and owners; returns the folder."""
    root = os.path.join(base, "fixture")
    now = time.time()
    for rel, (content, days, uid) in FILES.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if isinstance(content, int):
                f.truncate(content)
            else:
                f.write(content)
        os.utime(path, (now - days * DAY, now - days * DAY))
        os.chown(path, uid, uid)
    return root


# ------------------------------------------------------------------ page helpers

def start_session(driver, binary):
    s = driver.session(binary)
    s.wait("return document.readyState === 'complete' && !document.getElementById('startView').hidden",
           timeout=60, what="the start view")
    return s


def tick(s, ids, on=True):
    s.script("for (const id of arguments[0]) document.getElementById(id).checked = arguments[1]; return 1",
             ids, on)


def scan_from_page(s, folder):
    """Scans `folder` from the path box; the previous result view is hidden
    first, so that the wait sees this scan's result."""
    s.script("window.__ksMapStats = undefined; document.getElementById('resultView').hidden = true; return 1")
    s.type("#path", folder)
    s.click("#scanBtn")
    s.wait("return !document.getElementById('resultView').hidden"
           " && document.querySelectorAll('#treeBody > tr').length > 0", timeout=120, what="the result view")


def settle(s):
    s.script("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"
             ".then(() => new Promise(r => setTimeout(r, 150))).then(() => 1)")


def open_tab(s, name, ready="return true"):
    s.click(f".tabs .tab[data-tab={name}]")
    s.wait("const p = document.getElementById('tab-' + arguments[0]); return !p.hidden && p.offsetParent !== null",
           name, what=f"the {name} panel")
    s.wait(ready, timeout=30, what=f"the {name} tab's contents")
    settle(s)


def cells(s, body, sel="tr"):
    """The text of every cell of the rows of tbody #body matching `sel`."""
    return s.script("return [...document.querySelectorAll('#' + arguments[0] + ' > ' + arguments[1])]"
                    ".map(r => [...r.cells].map(c => c.textContent.trim()))", body, sel)


def toast(s):
    return s.script("const t = document.getElementById('toast'); return t.hidden ? '' : t.textContent")


def set_select(s, id_, value):
    s.script("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
             " e.dispatchEvent(new Event('change', {bubbles: true})); return 1", id_, value)


def middle(s, js, *args):
    """The viewport point in the middle of the element `js` returns."""
    r = s.script("const e = (() => {" + js + "})(); if (!e) return null;"
                 " const b = e.getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2]", *args)
    check(r, f"no element for {js}")
    return int(r[0]), int(r[1])


def pointer(s, at, click=False):
    """Moves the real pointer to `at` in the viewport; clicks there."""
    acts = [{"type": "pointerMove", "duration": 0, "origin": "viewport", "x": at[0], "y": at[1]}]
    if click:
        acts += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    s._do("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                            "parameters": {"pointerType": "mouse"}, "actions": acts}]})
    s._do("DELETE", "/actions")


def right_click(s, at):
    """A right-click at `at`. (The driver's own right button also sends a
    left click on release, which closes any menu at once.)"""
    s.script("const [x, y] = arguments[0]; document.elementFromPoint(x, y).dispatchEvent(new MouseEvent("
             "'contextmenu', {bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2})); return 1",
             list(at))
    shown = s.script("return !document.getElementById('ctxMenu').hidden")
    s.script("document.body.click(); return 1")
    return shown


def sort_by(s, body, header):
    """Clicks the header cell named `header` of the table around #body."""
    s.script("const t = document.getElementById(arguments[0]).closest('table');"
             " [...t.querySelectorAll('thead th')].find(h => h.textContent.trim() === arguments[1]).click(); return 1",
             body, header)
    settle(s)


def aria_sorts(s, body):
    return s.script("return [...document.getElementById(arguments[0]).closest('table').querySelectorAll('thead th')]"
                    ".filter(h => h.hasAttribute('aria-sort')).map(h => [h.textContent.trim(), h.getAttribute('aria-sort')])",
                    body)


TOP_BOXES = """
  const area = document.getElementById('mapArea');
  return {W: area.clientWidth, H: area.clientHeight,
          path: document.getElementById('mapPath').textContent,
          title: document.getElementById('mapPath').title,
          up: document.getElementById('mapUp').disabled,
          stats: window.__ksMapStats || null,
          all: area.querySelectorAll('.tm-box').length,
          boxes: [...area.querySelectorAll(':scope > .tm-box')].map(b => ({
            x: parseFloat(b.style.left), y: parseFloat(b.style.top),
            w: parseFloat(b.style.width), h: parseFloat(b.style.height),
            kind: b._node.Kind, name: b._node.Name, path: b._node.Path, id: b._node.ID,
            size: b._node.Size, files: b._node.Files, share: b._share}))};
"""

# Every box lies inside the box (or the area) that holds it.
NESTING = """
  const bad = [];
  for (const b of document.querySelectorAll('#mapArea .tm-box')) {
    const p = b.parentElement;
    const ok = p.id === 'mapArea' || p.classList.contains('tm-box');
    const x = parseFloat(b.style.left), y = parseFloat(b.style.top);
    const w = parseFloat(b.style.width), h = parseFloat(b.style.height);
    const pw = p.id === 'mapArea' ? p.clientWidth : parseFloat(p.style.width);
    const ph = p.id === 'mapArea' ? p.clientHeight : parseFloat(p.style.height);
    if (!ok || !b._node || x < -0.01 || y < -0.01 || x + w > pw + 1.01 || y + h > ph + 1.01)
      bad.push([b._node && b._node.Name, x, y, w, h, pw, ph]);
  }
  return bad.slice(0, 5);
"""


def check_fill(m, what):
    """The top boxes fill the area, each in proportion to its size."""
    W, H, boxes = m["W"], m["H"], m["boxes"]
    check(W > 100 and H > 100, f"{what}: map area {W}x{H}")
    check(boxes, f"{what}: no boxes")
    for b in boxes:
        check(b["x"] >= -0.01 and b["y"] >= -0.01 and b["x"] + b["w"] <= W + 0.01 and b["y"] + b["h"] <= H + 0.01,
              f"{what}: {b['name']} at {b['x']},{b['y']} {b['w']}x{b['h']} outside {W}x{H}")
    area = sum((b["w"] + 1) * (b["h"] + 1) for b in boxes)
    check(abs(area - W * H) <= 2 * (W + H), f"{what}: boxes cover {area:.0f} of {W * H} px")
    scale = W * H / sum(b["size"] for b in boxes)
    for b in boxes:
        want = b["size"] * scale
        got = (b["w"] + 1) * (b["h"] + 1)
        # A pixel or so of rounding on each side.
        check(abs(got - want) <= 1.5 * (b["w"] + b["h"] + 2) + 4,
              f"{what}: {b['name']} covers {got:.0f} px for {b['size']} bytes, want {want:.0f}")
    check(m["stats"] and m["stats"]["boxes"] == m["all"], f"{what}: stats {m['stats']} for {m['all']} boxes")


# ------------------------------------------------------------------ the steps

@step("map: box areas, zoom, up, hover, right-click, resize")
def map_checks(s, root, sh, out, scheme):
    # Counts the page's Treemap calls, where the bridge lets its post be
    # wrapped (in a browser: its requests).
    counted = s.script("""
      window.__mapCalls = 0;
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ks;
      if (!h) {
        if (!window.__mapWrap) {
          const fetch = window.fetch.bind(window);
          window.__mapWrap = (url, opts) => {
            if (String(url).endsWith('/call') && String(opts && opts.body).includes('"Treemap"')) window.__mapCalls++;
            return fetch(url, opts);
          };
          window.fetch = window.__mapWrap;
        }
        return window.fetch === window.__mapWrap;
      }
      if (!window.__mapWrap) {
        const post = h.postMessage.bind(h);
        window.__mapWrap = (m) => {
          if (String(m).includes('"Treemap"')) window.__mapCalls++;
          return post(m);
        };
        try { h.postMessage = window.__mapWrap; } catch (e) { /* read-only: not counted */ }
      }
      return h.postMessage === window.__mapWrap;""")
    open_tab(s, "map", "return !!window.__ksMapStats && document.querySelectorAll('#mapArea .tm-box').length > 0")
    m = s.script(TOP_BOXES)
    figure(f"map of the fixture: {m['stats']['boxes']} boxes in {m['stats']['ms']:.1f} ms, area {m['W']}x{m['H']}")
    s.screenshot(os.path.join(out, f"map-{scheme}.png"))
    check(m["path"] == root and m["title"] == root, f"map path {m['path']!r} / {m['title']!r}")
    check(m["up"], "Up is enabled at the scan root")
    names = {b["name"]: b for b in m["boxes"]}
    check({"media", "backup", "docs"} <= set(names), sorted(names))
    check(names["media"]["size"] == sum(size_of(r) for r in FILES if r.startswith("media/")), names["media"])
    check_fill(m, "first draw")
    bad = s.script(NESTING)
    check(not bad, f"boxes outside their parents: {bad}")

    # Hovering the largest folder's label strip.
    media = middle(s, "return [...document.querySelectorAll('#mapArea > .tm-box')]"
                   ".find(b => b._node.Name === 'media').querySelector(':scope > .tm-label')")
    pointer(s, media)
    s.wait("return !document.getElementById('tmTip').hidden", timeout=5, what="the tip")
    tip = s.script("const t = document.getElementById('tmTip'); const b = t.querySelector('b');"
                   " const p = t.querySelector('.p');"
                   " return {name: b && b.textContent, text: t.innerText, p: p && p.textContent,"
                   "  hot: [...document.querySelectorAll('#mapArea .tm-box.hot')].map(e => e._node.Name)}")
    mb = names["media"]
    check(tip["name"] == "media" and tip["hot"] == ["media"], tip)
    line = f"{re.escape(fmt_size(mb['size']))} \u00b7 ([0-9.]+)% of this view \u00b7 {files_text(mb['files'])}"
    found = [re.fullmatch(line, ln.strip()) for ln in tip["text"].split("\n")]
    found = [f for f in found if f]
    check(found, f"no line like {line!r} in {tip['text']!r}")
    shown = found[0].group(1)
    places = len(shown.split(".")[1]) if "." in shown else 0
    check(abs(float(shown) - mb["share"]) <= 0.5 * 10 ** -places + 1e-9, f"share {shown} for {mb['share']}")
    check(tip["p"] == mb["path"], f"tip path {tip['p']!r}")
    s.script("document.getElementById('mapArea').dispatchEvent(new MouseEvent('mouseleave')); return 1")
    check(s.script("return document.getElementById('tmTip').hidden"), "the tip stays after leaving the map")

    check(right_click(s, media), "no menu on a right-click")
    # The tip never covers the menu: hidden when it opens, and while it is
    # open, hovering the map does not bring it back.
    pointer(s, media)
    s.wait("return !document.getElementById('tmTip').hidden", timeout=5, what="the tip")
    hidden = s.script(
        "const [x, y] = arguments[0]; const at = document.elementFromPoint(x, y);"
        " at.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2}));"
        " const menu = !document.getElementById('ctxMenu').hidden, tip = document.getElementById('tmTip');"
        " const atOpen = tip.hidden;"
        " at.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: x + 2, clientY: y + 2}));"
        " const r = {menu, atOpen, afterMove: tip.hidden}; document.body.click(); return r", list(media))
    check(hidden == {"menu": True, "atOpen": True, "afterMove": True}, f"the tip over the menu: {hidden}")

    # Zoom into the largest folder and back.
    pointer(s, media, click=True)
    s.wait("return document.getElementById('mapPath').textContent === arguments[0]", mb["path"],
           what="the zoomed map")
    z = s.script(TOP_BOXES)
    check(not z["up"], "Up is disabled below the root")
    check({b["name"] for b in z["boxes"] if b["kind"] == "folder"} == {"photos"}, z["boxes"])
    check_fill(z, "zoomed")
    s.click("#mapUp")
    s.wait("return document.getElementById('mapPath').textContent === arguments[0]", root, what="the map's root")
    check(s.script("return document.getElementById('mapUp').disabled"), "Up is enabled back at the root")

    # A smaller window redraws the same model.
    calls = s.script("window.__oldTop = [...document.querySelectorAll('#mapArea > .tm-box')].map(b => b._node);"
                     " window.__oldStats = window.__ksMapStats; return window.__mapCalls")
    try:
        sh.resize(s, 1000, 640)
        s.wait("return window.__ksMapStats !== window.__oldStats", timeout=10, what="a redraw after the resize")
        time.sleep(0.3)  # a late second redraw would show in the figures below
        r = s.script(TOP_BOXES)
        figure(f"map redraw at {r['W']}x{r['H']}: {r['stats']['boxes']} boxes in {r['stats']['ms']:.1f} ms")
        check((r["W"], r["H"]) != (m["W"], m["H"]), f"the area stayed {r['W']}x{r['H']}")
        check_fill(r, "resized")
        same = s.script("const now = [...document.querySelectorAll('#mapArea > .tm-box')].map(b => b._node);"
                        " return now.length > 0 && now.every(n => window.__oldTop.includes(n))")
        check(same, "the resized map holds new model nodes")
        if counted:
            check(s.script("return window.__mapCalls") == calls, "the resize asked the service again")
        else:
            figure("map: bridge calls could not be counted; the same model nodes show there was no new call")
    finally:
        sh.resize(s, 1280, 820)
        s.wait("return document.getElementById('mapArea').clientWidth > arguments[0]", m["W"] - 10,
               timeout=10, what="the window's size back")


def stripe_spans(path, rect, dpr):
    """The stripes of the box at `rect` (viewport px) in screenshot `path`:
    the lightness range of the whole box and the smallest range in any run
    of 14 px of one row (a stripe and a gap are 13 px across a row). Where
    stripes run together, some run has little range."""
    w, h, rows = harness.png_pixels(path)
    x0, x1 = int((rect["x"] + 6) * dpr), int((rect["x"] + rect["w"] - 6) * dpr)
    y0, y1 = int((rect["y"] + 40) * dpr), int((rect["y"] + rect["h"] - 6) * dpr)
    check(0 <= x0 < x1 <= w and 0 <= y0 < y1 <= h, f"box {rect} outside the {w}x{h} picture")
    run = int(14 * dpr)
    low, high, least = 255, 0, 255
    for y in range(y0, y1, 5):
        light = [(299 * r + 587 * g + 114 * b) / 1000 for r, g, b in rows[y][x0:x1]]
        low, high = min(low, *light), max(high, *light)
        least = min(least, min(max(light[i:i + run]) - min(light[i:i + run]) for i in range(len(light) - run)))
    return high - low, least


@step("map: a large box of files keeps its stripes all through")
def stripe_checks(s, root, out, scheme):
    open_tab(s, "map", "return document.querySelectorAll('#mapArea .tm-box').length > 0")
    docs = os.path.join(root, "docs")
    # The docs folder holds files only: zoomed in, one box fills the map.
    s.script("[...document.querySelectorAll('#mapArea > .tm-box')].find(b => b._node.Name === 'docs').click(); return 1")
    s.wait("return document.getElementById('mapPath').textContent === arguments[0]"
           " && document.querySelectorAll('#mapArea > .tm-box').length === 1", docs, what="the docs folder's map")
    settle(s)
    box = s.script("const b = document.querySelector('#mapArea > .tm-box'); const r = b.getBoundingClientRect();"
                   " document.getElementById('tmTip').hidden = true;"
                   " return {kind: b._node.Kind, x: r.x, y: r.y, w: r.width, h: r.height, dpr: devicePixelRatio}")
    check(box["kind"] == "files" and box["w"] > 800 and box["h"] > 300, f"the box of docs' files: {box}")
    shot = os.path.join(out, f"map-files-{scheme}.png")
    s.screenshot(shot)
    full, least = stripe_spans(shot, box, box["dpr"])
    figure(f"stripes of a {box['w']:.0f}x{box['h']:.0f} files' box ({scheme}): lightness range {full:.1f},"
           f" least in a 14-px run {least:.1f}")
    check(full >= 10, f"no stripes to see: lightness range {full:.1f}")
    check(least >= 0.6 * full, f"stripes run together: a 14-px run spans {least:.1f} of {full:.1f}")
    s.click("#mapUp")
    s.wait("return document.getElementById('mapPath').textContent === arguments[0]", root, what="the map's root")


def luminance(rgb):
    """The relative luminance (WCAG 2) of a computed colour, "rgb(r, g, b)"."""
    def lin(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (int(v) for v in re.findall(r"\d+", rgb)[:3])
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def contrast(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


@step("share bars: the fill stands out from its track and from the selected row")
def bar_checks(s, out, scheme):
    open_tab(s, "folders", "return document.querySelectorAll('#treeBody > tr').length > 2")
    # A folder row with a part of the bar filled and a part empty.
    row = middle(s, "return [...document.querySelectorAll('#treeBody > tr')]"
                 ".find(r => r.querySelector('.label').textContent === 'backup').querySelector('.label')")
    pointer(s, row, click=True)
    s.wait("const r = document.querySelector('#treeBody > tr.sel');"
           " return !!r && r.querySelector('.label').textContent === 'backup'", what="the selected row")
    pointer(s, (5, 5))  # off the row, which would show its hover colour
    settle(s)
    c = s.script("const r = document.querySelector('#treeBody > tr.sel'), bar = r.querySelector('.pbar');"
                 " const css = (e, p) => getComputedStyle(e)[p];"
                 " return {row: css(r, 'backgroundColor'), track: css(bar, 'backgroundColor'),"
                 "  fill: css(bar.querySelector('i'), 'backgroundColor'), label: css(bar.querySelector('span'), 'color'),"
                 "  width: bar.querySelector('i').getBoundingClientRect().width / bar.getBoundingClientRect().width}")
    s.screenshot(os.path.join(out, f"bars-{scheme}.png"))
    ratios = {"fill on track": contrast(c["fill"], c["track"]), "fill on selected row": contrast(c["fill"], c["row"]),
              "label on fill": contrast(c["label"], c["fill"]), "label on track": contrast(c["label"], c["track"])}
    figure(f"share bars ({scheme}): " + ", ".join(f"{k} {v:.2f} : 1" for k, v in ratios.items())
           + f" ({c['fill']} on {c['track']}, selected row {c['row']})")
    check(0.05 < c["width"] < 0.95, f"the bar of backup is filled to {c['width']:.2f}")
    for what, least in (("fill on track", 3), ("fill on selected row", 2), ("label on fill", 4.5),
                        ("label on track", 4.5)):
        check(ratios[what] >= least, f"{scheme}: {what} {ratios[what]:.2f} : 1, under {least} : 1 ({c})")
    # The scan's root selected again: the map starts from it.
    s.script("document.querySelector('#treeBody > tr').click(); return 1")


@step("tabs: files, types, age, owners, duplicates, cleanup, what if")
def tab_checks(s, root, out, scheme, sh):
    check(s.script("return document.getElementById('problemsTab').hidden"), "Not read shown with nothing failed")
    check(not s.script("return document.getElementById('dupesTab').hidden"
                       " || document.getElementById('ownersTab').hidden"), "Duplicates or Owners tab hidden")

    # Largest files: every file, the largest first.
    open_tab(s, "files", "return document.querySelectorAll('#filesBody > tr').length > 0")
    s.screenshot(os.path.join(out, f"files-{scheme}.png"))
    rows = s.script("return [...document.querySelectorAll('#filesBody > tr')].map(r => ({"
                    " cells: [...r.cells].map(c => c.textContent.trim()),"
                    " fn: r.querySelector('.fn').textContent, dir: r.querySelector('.dir').textContent,"
                    " title: r.querySelector('td.file-cell').title, pct: r.querySelector('.pbar span').textContent}))")
    check(len(rows) == len(FILES), f"{len(rows)} file rows")
    first = rows[0]
    check(first["fn"] == "disk.iso" and first["title"] == os.path.join(root, "media/disk.iso"), first)
    check(first["cells"][0] == "1" and first["cells"][2] == fmt_size(12 * MiB), first["cells"])
    check(first["pct"] == f"{12 * MiB * 100 / TOTAL:.1f}%", first["pct"])
    check(os.path.join(root, "media") in first["dir"], first["dir"])
    check(re.fullmatch(r"\d{1,2} [A-Z][a-z]{2} \d{4}", first["cells"][4]), first["cells"][4])
    check(right_click(s, middle(s, "return document.querySelector('#filesBody > tr td.file-cell')")),
          "no menu on a file row")

    # File types: one row per category; a category opens to its extensions.
    open_tab(s, "types", "return document.querySelectorAll('#typesBody > tr.cat').length > 0")
    cats = {r[0]: r for r in cells(s, "typesBody", "tr.cat")}
    want = {"Disk images (ISO, VHD)": 1, "Archives": 2, "Backup files": 1, "Images": 3, "Documents": 5,
            "No extension": 2}
    check(set(cats) == set(want), sorted(cats))
    for c, n in want.items():
        check(cats[c][3] == str(n), f"{c}: {cats[c]}")
    check(cats["Images"][1] == fmt_size(len(A) * 3), cats["Images"])
    check(cats["Disk images (ISO, VHD)"][5] == fmt_size(12 * MiB), cats["Disk images (ISO, VHD)"])
    toggle = ("const r = [...document.querySelectorAll('#typesBody > tr.cat')]"
              ".find(r => r.cells[0].textContent.trim() === arguments[0]); r.click(); return 1")
    s.script(toggle, "Documents")
    s.wait("return document.querySelectorAll('#typesBody > tr.ext').length > 0", what="the extension rows")
    order = s.script("return [...document.querySelectorAll('#typesBody > tr')]"
                     ".map(r => [r.className, r.cells[0].textContent.trim()])")
    at = [o[1] for o in order].index("Documents")
    exts = [o[1] for o in order[at + 1:] if "ext" in o[0].split()]
    check("open" in order[at][0].split(), order[at])
    check(sorted(exts) == [".pdf", ".txt"] and all("ext" in o[0].split() for o in order[at + 1:at + 3]), order)
    s.screenshot(os.path.join(out, f"types-{scheme}.png"))
    s.script(toggle, "Documents")
    s.wait("return document.querySelectorAll('#typesBody > tr.ext').length === 0", what="the closed category")

    # Age: five bands, every one used by the fixture.
    open_tab(s, "age", "return document.querySelectorAll('#ageBody > tr').length === 5")
    s.screenshot(os.path.join(out, f"age-{scheme}.png"))
    age = cells(s, "ageBody")
    check([r[0] for r in age] == AGE_LABELS, age)
    check([r[3] for r in age] == [str(n) for n in BAND_FILES], f"{age} for {BAND_FILES}")

    # Owners: one row per owner.
    open_tab(s, "owners", "return document.querySelectorAll('#ownersBody > tr').length > 0")
    s.screenshot(os.path.join(out, f"owners-{scheme}.png"))
    owners = {r[0]: r[3] for r in cells(s, "ownersBody")}
    want = {}
    for _, _, uid in FILES.values():
        want[owner_name(uid)] = want.get(owner_name(uid), 0) + 1
    check(owners == {k: str(v) for k, v in want.items()}, f"{owners} for {want}")

    # Duplicates: two groups, the hint's totals.
    open_tab(s, "dupes", "return document.querySelectorAll('#dupesBody > tr').length > 0")
    s.screenshot(os.path.join(out, f"dupes-{scheme}.png"))
    wasted = 2 * len(A) + len(B)
    hint = s.script("return document.getElementById('dupesHint').textContent.trim()")
    if sh.kind == "window":
        check(hint == f"5 files have at least one identical copy, using {fmt_size(wasted)} of extra space. Right-click"
              " a file to show it in the file manager. Only files of 1 MB or more are compared.", hint)
    else:
        # No file manager the user sees: the advice is another, or none.
        check(re.fullmatch(rf"5 files have at least one identical copy, using {re.escape(fmt_size(wasted))} of extra"
                           r" space\.( Right-click a file to [^.]+\.)? Only files of 1 MB or more are compared\.", hint)
              and "file manager" not in hint, hint)
    groups = s.script("return [...document.querySelectorAll('#dupesBody > tr')].map(r => ["
                      " [...r.querySelectorAll('td.dup-files > div')].map(d => d.textContent.trim()),"
                      " ...[...r.cells].slice(1).map(c => c.textContent.trim())])")
    check([g[1:] for g in groups] == [[fmt_size(len(A)), "3", fmt_size(2 * len(A))],
                                      [fmt_size(len(B)), "2", fmt_size(len(B))]], groups)
    check(len(groups[0][0]) == 3 and all(p.endswith(".jpg") for p in groups[0][0]), groups[0][0])

    # Cleanup: the old disk image and backup, over the 10 MB floor.
    open_tab(s, "cleanup", "return document.getElementById('cleanupList').children.length > 0")
    s.screenshot(os.path.join(out, f"cleanup-{scheme}.png"))
    c = s.script("const l = document.getElementById('cleanupList');"
                 " return {hint: document.getElementById('cleanupHint').textContent,"
                 "  total: (l.querySelector('.total-line') || {}).textContent,"
                 "  cards: [...l.querySelectorAll('.sugg')].map(g => ({title: g.querySelector('h3').textContent,"
                 "   amt: g.querySelector('.amt').textContent, how: g.querySelector('.how').textContent,"
                 "   summary: g.querySelector('details.paths summary').textContent,"
                 "   paths: [...g.querySelectorAll('details.paths .p')].map(p => p.textContent)}))}")
    old = 15 * MiB
    check(re.fullmatch(rf"You could free up to {re.escape(fmt_size(old))} in 1 place\.", (c["total"] or "").strip()),
          c["total"])
    check(len(c["cards"]) == 1, c["cards"])
    card = c["cards"][0]
    check(card["title"] == "Old disk images, archives and backups" and fmt_size(old) in card["amt"], card)
    check(card["how"].startswith("How: "), card["how"])
    check(card["summary"].strip() == "Show where (2)" and sorted(os.path.basename(p) for p in card["paths"])
          == ["disk.iso", "site.bak"], card)

    # What if: disk images, archives and backups ticked by default.
    open_tab(s, "whatif", "return document.querySelectorAll('#wiCats input[type=checkbox]').length > 0")
    s.screenshot(os.path.join(out, f"whatif-{scheme}.png"))
    ticked = s.script("return [...document.querySelectorAll('#wiCats input[type=checkbox]')]"
                      ".filter(b => b.checked).map(b => b.value)")
    defaults = ["Disk images (ISO, VHD)", "Archives", "Backup files"]
    check(sorted(ticked) == sorted(defaults), ticked)
    result = ("const r = document.getElementById('wiResult');"
              " return {big: (r.querySelector('.big') || {}).textContent, text: r.innerText}")
    for age, days in (("0", 0), ("2", 90), ("3", 365), ("4", 1825)):
        set_select(s, "wiAge", age)
        settle(s)
        r = s.script(result)
        picked = [p for p in FILES if p.endswith(OLD_KINDS) and FILES[p][1] >= days]
        size = sum(size_of(p) for p in picked)
        check(r["big"] == fmt_size(size), f"age {age}: {r['big']} for {fmt_size(size)}")
        check(f"{files_text(len(picked))} \u00b7 {size * 100 / TOTAL:.1f}% of this scan" in r["text"]
              or f"{files_text(len(picked))} \u00b7 {size * 100 / TOTAL:.0f}% of this scan" in r["text"],
              f"age {age}: {r['text']!r}")
    check(all(d in r["text"] for d in defaults) and ", not changed for 5 years or more." in r["text"], r["text"])
    s.script("for (const b of document.querySelectorAll('#wiCats input[type=checkbox]')) if (b.checked) {"
             " b.checked = false; b.dispatchEvent(new Event('change', {bubbles: true})); } return 1")
    settle(s)
    check("Pick at least one file type." in s.script(result)["text"], s.script(result))
    set_select(s, "wiAge", "0")
    check(not toast(s), f"notice: {toast(s)}")


def tree_rows(s):
    """The folder tree as [key, parent key, kind, name, size]; the size (in
    the shown mode) is the service's own figure for the row's folder."""
    rows = s.script(harness.POST + """
      const m = document.getElementById('sizeMode').value;
      const ask = (method, args) => post(JSON.stringify({method, args})).then(JSON.parse);
      const kindOf = (r) => r.className.split(' ').find(c => ['folder', 'files', 'more'].includes(c));
      const trs = [...document.querySelectorAll('#treeBody > tr')];
      const above = [];  // the folder row that holds each depth's rows
      const kids = new Map();
      const recs = trs.map((r) => {
        const depth = Number(r.dataset.depth);
        const parent = above[depth - 1];
        above[depth] = r.dataset.id;
        if (!depth) return ask('Summary', []).then(s => s.Root);
        if (!kids.has(parent)) kids.set(parent, ask('Children', [Number(parent)]));
        return kids.get(parent).then(list => list.find(k => k.Kind === kindOf(r)
          && (k.Kind !== 'folder' || String(k.ID) === r.dataset.id)));
      });
      return Promise.all(recs).then(all => trs.map((r, i) => [r.dataset.id, Number(r.dataset.depth), kindOf(r),
        r.querySelector('.label').textContent, all[i] ? all[i][m] : null]));""")
    out, stack = [], []
    for id_, depth, kind, name, size in rows:
        del stack[depth:]
        parent = stack[-1] if stack else ""
        key = id_ if kind == "folder" else f"{parent}/{kind}"
        out.append((key, parent, kind, name, size))
        stack.append(key)
    return out


def check_tree(rows, before, order, what):
    """Same rows under the same parents, siblings in `order`."""
    check(sorted(r[:2] for r in rows) == sorted(r[:2] for r in before), f"{what}: rows moved: {rows}")
    kids = {}
    for r in rows:
        kids.setdefault(r[1], []).append(r)
    for parent, sib in kids.items():
        if order in ("name asc", "name desc"):
            named = [r for r in sib if r[2] == "folder"]
            check(all(r[2] != "folder" for r in sib[len(named):]), f"{what}: {sib}")
            keys = [nat_key(r[3]) for r in named]
            check(keys == sorted(keys, reverse=order == "name desc"), f"{what}: {[r[3] for r in sib]}")
        else:
            sizes = [r[4] for r in sib]
            check(sizes == sorted(sizes, reverse=order == "size desc"), f"{what}: {[(r[3], r[4]) for r in sib]}")


def expand(s, name):
    """Opens the tree row named `name` by its twisty; waits for its rows."""
    find = ("const r = [...document.querySelectorAll('#treeBody > tr')]"
            ".find(r => r.querySelector('.label').textContent === arguments[0]);")
    s.wait(find + " return !!r", name, what=f"the row {name}")
    s.script(find + " if (!r.classList.contains('open')) r.querySelector('.twisty').click(); return 1", name)
    s.wait(find + " return r.nextElementSibling && Number(r.nextElementSibling.dataset.depth) > Number(r.dataset.depth)",
           name, what=f"{name}'s rows")


NAMES = ["\u00c9clair.txt", "file2.txt", "File3.txt", "file10.txt"]


def file_order(s):
    names = s.script("return [...document.querySelectorAll('#filesBody > tr .fn')].map(e => e.textContent)")
    return [n for n in names if n in NAMES]


@step("sorting: headers, tree, natural order, kept across tabs, modes and scans")
def sort_checks(s, root):
    heads = s.script("return ['treeBody', 'filesBody', 'typesBody', 'ageBody', 'dupesBody', 'ownersBody',"
                     " 'problemsBody'].flatMap(id => [...document.getElementById(id).closest('table')"
                     ".querySelectorAll('thead th')].map(h => [id, h.textContent.trim(), h.className, h.title]))")
    bad = [h for h in heads if "sortable" not in h[2].split()
           or h[3] != f"Sort by {h[1].lower()} (click again to reverse)"]
    check(not bad, f"headers: {bad}")

    open_tab(s, "folders", "return document.querySelectorAll('#treeBody > tr').length > 1")
    for name in ("media", "backup"):
        expand(s, name)
    before = tree_rows(s)
    check(len(before) == 9, before)
    for header, order, aria in (("Size", "size desc", "descending"), ("Size", "size asc", "ascending"),
                                ("Name", "name asc", "ascending"), ("Name", "name desc", "descending")):
        sort_by(s, "treeBody", header)
        check(aria_sorts(s, "treeBody") == [[header, aria]], aria_sorts(s, "treeBody"))
        check_tree(tree_rows(s), before, order, f"tree by {order}")
    sort_by(s, "treeBody", "Name")  # ascending again, for the checks below
    expand(s, "photos")  # opened under a chosen sort: its rows come sorted
    rows = tree_rows(s)
    check(len(rows) == len(before) + 2, rows)
    check_tree(rows, rows, "name asc", "tree after opening photos")

    open_tab(s, "files", "return document.querySelectorAll('#filesBody > tr').length > 0")
    sort_by(s, "filesBody", "File")
    check(aria_sorts(s, "filesBody") == [["File", "ascending"]], aria_sorts(s, "filesBody"))
    check(file_order(s) == NAMES, f"by name: {file_order(s)}")
    sort_by(s, "filesBody", "File")
    check(file_order(s) == NAMES[::-1], f"by name, reversed: {file_order(s)}")
    sort_by(s, "filesBody", "Size")
    check(aria_sorts(s, "filesBody") == [["Size", "descending"]], aria_sorts(s, "filesBody"))
    check(file_order(s) == ["\u00c9clair.txt", "File3.txt", "file2.txt", "file10.txt"], f"by size: {file_order(s)}")
    sort_by(s, "filesBody", "File")

    # An open category keeps its extensions right under it.
    open_tab(s, "types", "return document.querySelectorAll('#typesBody > tr.cat').length > 0")
    s.script("[...document.querySelectorAll('#typesBody > tr.cat')]"
             ".find(r => r.cells[0].textContent.trim() === 'Documents').click(); return 1")
    s.wait("return document.querySelectorAll('#typesBody > tr.ext').length === 2", what="the extension rows")
    sort_by(s, "typesBody", "Category")
    rows = s.script("return [...document.querySelectorAll('#typesBody > tr')]"
                    ".map(r => [r.classList.contains('ext'), r.cells[0].textContent.trim()])")
    names = [r[1] for r in rows if not r[0]]
    at = rows.index([False, "Documents"])
    check(names == sorted(names, key=nat_key) and [r[0] for r in rows[at + 1:at + 3]] == [True, True]
          and not any(r[0] for r in rows[:at + 1] + rows[at + 3:]), f"types by category: {rows}")

    # The chosen sorts stay: another tab, the other size mode, a new scan.
    open_tab(s, "files", "return document.querySelectorAll('#filesBody > tr').length > 0")
    check(file_order(s) == NAMES, f"after another tab: {file_order(s)}")
    for mode in ("Alloc", "Size"):
        set_select(s, "sizeMode", mode)
        settle(s)
        check(file_order(s) == NAMES and aria_sorts(s, "filesBody") == [["File", "ascending"]],
              f"after the {mode} mode: {file_order(s)}")
    scan_from_page(s, root)
    check(aria_sorts(s, "treeBody") == [["Name", "ascending"]], f"tree after a new scan: {aria_sorts(s, 'treeBody')}")
    expand(s, "media")
    check_tree(tree_rows(s), tree_rows(s), "name asc", "tree after a new scan")
    open_tab(s, "files", "return document.querySelectorAll('#filesBody > tr').length > 0")
    check(file_order(s) == NAMES and aria_sorts(s, "filesBody") == [["File", "ascending"]],
          f"files after a new scan: {file_order(s)}")
    check(not toast(s), f"notice: {toast(s)}")


@step("an empty folder: zero totals, every tab drawn, no boxes")
def empty_checks(s, base):
    empty = os.path.join(base, "empty")
    os.makedirs(empty, exist_ok=True)
    scan_from_page(s, empty)
    stats = s.script("return [...document.querySelectorAll('#summary .stat b')].map(b => b.textContent)")
    check(stats[:2] == ["0 B", "0"], stats)
    shown = s.script("return [...document.querySelectorAll('.tabs .tab')].filter(b => !b.hidden).map(b => b.dataset.tab)")
    check(shown[:7] == ["folders", "map", "files", "types", "age", "cleanup", "whatif"] and "problems" not in shown,
          shown)
    for name in shown:
        open_tab(s, name)
        check(not toast(s), f"{name}: notice {toast(s)!r}")
    open_tab(s, "map")
    check(s.script("return document.querySelectorAll('#mapArea .tm-box').length") == 0, "boxes for an empty folder")
    said = s.script("const e = document.querySelector('#mapArea .tm-empty'); return e && e.textContent")
    check(said == "Nothing to show: this folder holds no files.", f"the empty map says {said!r}")
    open_tab(s, "cleanup")
    check(s.script("return document.querySelector('#cleanupList p.muted').textContent.trim()")
          == "Nothing obvious to clean up in this scan.", "cleanup text")
    check(len(cells(s, "ageBody")) == 5, "age rows")
    # Lists with nothing to list say so in one row instead of bare headers.
    for tab, body in (("files", "filesBody"), ("types", "typesBody")):
        open_tab(s, tab)
        check(cells(s, body) == [["No files in this scan."]], f"{tab}: {cells(s, body)}")
    open_tab(s, "whatif")
    said = s.script("return document.getElementById('wiResult').innerText")
    check("No files in this scan, so no file types to pick." in said, f"what if: {said!r}")


PATH_BAR = """
  const p = document.getElementById('mapPath');
  return {text: p.textContent, title: p.title, fits: p.scrollWidth <= p.clientWidth, width: p.clientWidth};
"""


@step("map: a long path is cut in the middle, the folder's name kept")
def long_path_checks(s, base, out, sh):
    deep = os.path.join(base, "long", *[f"a-folder-with-a-rather-long-name-number-{i}" for i in range(6)],
                        "the-folder-shown")
    os.makedirs(deep, exist_ok=True)
    with open(os.path.join(deep, "file.bin"), "wb") as f:
        f.write(b"x" * 5000)
    scan_from_page(s, deep)
    stats = s.script("return [...document.querySelectorAll('#summary .stat')].map(e => e.textContent)")
    check(stats[1:3] == ["1file", "0folders"], f"the summary of one file: {stats}")
    open_tab(s, "map", "return document.querySelectorAll('#mapArea .tm-box').length > 0")
    try:
        for size in ((1280, 820), (900, 560)):
            sh.resize(s, *size)
            s.wait("return innerWidth === arguments[0]", size[0], timeout=10, what=f"a {size[0]} px wide page")
            settle(s)
            s.wait("const p = document.getElementById('mapPath'); return p.scrollWidth <= p.clientWidth",
                   timeout=10, what="the path bar fitted to its room")
            bar = s.script(PATH_BAR)
            head, _, tail = bar["text"].partition("\u2026")
            check(bar["title"] == deep, f"at {size}: the tooltip {bar['title']!r}")
            check(tail and deep.startswith(head) and len(head) >= 5 and deep.endswith(tail)
                  and tail.endswith(os.sep + "the-folder-shown"), f"at {size}: the bar shows {bar['text']!r}")
            check(bar["fits"], f"at {size}: {bar}")
            s.screenshot(os.path.join(out, f"map-long-path-{size[0]}.png"))
    finally:
        sh.resize(s, 1280, 820)
        s.wait("return innerWidth === 1280", timeout=10, what="the window's size back")


ABOUT = """
  const d = (id) => document.getElementById(id);
  const a = document.activeElement;
  return {about: d('about').open, ask: d('forgetAsk').open, focus: a ? a.textContent.trim() : null,
          inAsk: !!(a && a.closest('#forgetAsk')), toast: d('toast').hidden ? '' : d('toast').textContent};
"""


@step("about: opens on Close; forgetting asks first in the page's own dialog")
def about_checks(s, out, scheme, forget):
    s.click("#aboutBtn")
    s.wait("return document.getElementById('about').open", what="the About dialog")
    st = s.script(ABOUT)
    check(st["focus"] == "Close" and not st["ask"], f"About opened with {st}")
    s.click("#forgetBtn")
    # The page's own question (a stock dialog of the engine would stop the
    # driver here), with the harmless answer focused.
    s.wait("return document.getElementById('forgetAsk').open", what="the question before forgetting")
    st = s.script(ABOUT)
    check(st["inAsk"] and st["focus"] == "Keep them", f"the question opened with {st}")
    c = s.script("const b = document.querySelector('#forgetAsk [data-act=forget]'), cs = getComputedStyle(b);"
                 " return {text: b.textContent, fg: cs.color, bg: cs.backgroundColor, cls: b.className}")
    ratio = contrast(c["fg"], c["bg"])
    figure(f"red button ({scheme}): {c['fg']} on {c['bg']}, {ratio:.2f} : 1")
    check(c["text"] == "Forget saved scans" and "danger" in c["cls"].split() and ratio >= 4.5, c)
    s.screenshot(os.path.join(out, f"about-ask-{scheme}.png"))
    s.click("#forgetAsk [data-act=forget]" if forget else "#forgetAsk [data-act=keep]")
    s.wait("return !document.getElementById('forgetAsk').open", what="the question closed")
    if forget:
        s.wait("return document.getElementById('toast').textContent === 'Saved scans forgotten'",
               what="the notice that they are forgotten")
    else:
        settle(s)
        check(not toast(s), f"kept, yet a notice: {toast(s)!r}")
    check(s.script("return document.getElementById('about').open"), "About closed with the question")
    s.click("#about form button")
    s.wait("return !document.getElementById('about').open", what="About closed")


@step("dark scheme: every tab pictured")
def dark_pictures(s, root, out):
    check(s.script("return matchMedia('(prefers-color-scheme: dark)').matches"), "not dark")
    tick(s, ["owners", "dupes"])
    scan_from_page(s, root)
    s.screenshot(os.path.join(out, "folders-dark.png"))
    bar_checks(s, out, "dark")
    ready = {"map": "return document.querySelectorAll('#mapArea .tm-box').length > 0",
             "files": "return document.querySelectorAll('#filesBody > tr').length > 0",
             "types": "return document.querySelectorAll('#typesBody > tr.cat').length > 0",
             "age": "return document.querySelectorAll('#ageBody > tr').length > 0",
             "cleanup": "return document.getElementById('cleanupList').children.length > 0",
             "whatif": "return document.querySelectorAll('#wiCats label').length > 0",
             "dupes": "return document.querySelectorAll('#dupesBody > tr').length > 0",
             "owners": "return document.querySelectorAll('#ownersBody > tr').length > 0"}
    for name, js in ready.items():
        open_tab(s, name, js)
        if name == "types":
            s.script("document.querySelector('#typesBody > tr.cat').click(); return 1")
            s.wait("return document.querySelectorAll('#typesBody > tr.ext').length > 0", what="extension rows")
        s.screenshot(os.path.join(out, f"{name}-dark.png"))
    stripe_checks(s, root, out, "dark")
    check(not toast(s), f"notice: {toast(s)}")


def run(binary, out, base, display, root, dark):
    env = {"XDG_DATA_HOME": os.path.join(base, "data"), "XDG_STATE_HOME": os.path.join(base, "state"),
           "HOME": base,
           # The order of names must not hang on the locale; in the C locale
           # the engine's default collation is plain code-point order.
           "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    if dark:
        env["GTK_THEME"] = "Adwaita:dark"
    scheme = "dark" if dark else "light"
    drv = harness.Driver(display, env=env, log_path=os.path.join(out, f"driver-{scheme}.log"))
    s = None
    try:
        s = start_session(drv, binary)
        if dark:
            dark_pictures(s, root, out)
            about_checks(s, out, scheme, forget=True)
            return
        tick(s, ["owners", "dupes"])
        t0 = time.perf_counter()
        scan_from_page(s, root)
        figure(f"fixture scan with owners and duplicates, from the page: {(time.perf_counter() - t0) * 1000:.0f} ms")
        s.screenshot(os.path.join(out, "folders-light.png"))
        bar_checks(s, out, scheme)
        map_checks(s, root, harness.WindowShell(display), out, scheme)
        stripe_checks(s, root, out, scheme)
        tab_checks(s, root, out, scheme, harness.WindowShell(display))
        sort_checks(s, root)
        empty_checks(s, base)
        long_path_checks(s, base, out, harness.WindowShell(display))
        about_checks(s, out, scheme, forget=False)
    finally:
        if s:
            s.close()
        drv.close()


def run_browser(binary, out, base, root, dark):
    """The same steps in headless Chromium, the page served by the program's
    loopback shell (-serve)."""
    scheme = "dark" if dark else "light"
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(base, "data"), XDG_STATE_HOME=os.path.join(base, "state"),
               HOME=base, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    chrome = harness.Chromium(out, scheme)
    server = s = None
    try:
        server = harness.Server([binary, "-serve", "-no-browser"], os.path.join(out, f"serve-{scheme}.log"), env)
        s = chrome.session(os.path.join(base, f"profile-{scheme}"), os.path.join(base, "downloads"), dark=dark)
        harness.viewport(s, 1280, 820)
        harness.open_page(s, server)
        if dark:
            dark_pictures(s, root, out)
            about_checks(s, out, scheme, forget=True)
            return
        sh = harness.BrowserShell(server, os.path.join(base, "downloads"))
        tick(s, ["owners", "dupes"])
        t0 = time.perf_counter()
        scan_from_page(s, root)
        figure(f"fixture scan with owners and duplicates, from the page: {(time.perf_counter() - t0) * 1000:.0f} ms")
        s.screenshot(os.path.join(out, "folders-light.png"))
        bar_checks(s, out, scheme)
        map_checks(s, root, sh, out, scheme)
        stripe_checks(s, root, out, scheme)
        tab_checks(s, root, out, scheme, sh)
        sort_checks(s, root)
        empty_checks(s, base)
        long_path_checks(s, base, out, sh)
        about_checks(s, out, scheme, forget=False)
    finally:
        if s:
            harness.policy_checks(s, out, scheme)
            s.close()
        chrome.close()
        if server:
            server.close()


def main_browser(a):
    if harness.browser_missing():
        return harness.SKIP
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ks-e2e-tabs-browser-") as base:
        root = make_fixture(base)
        for dark in (False, True):
            harness.session(run_browser, a.binary, a.out, base, root, dark)
    return harness.finish(a.out)


def main():
    a = harness.parse_args()
    if a.shell == "browser":
        return main_browser(a)
    if harness.tools_missing():
        return harness.SKIP
    os.makedirs(a.out, exist_ok=True)
    display = harness.Display()
    try:
        with tempfile.TemporaryDirectory(prefix="ks-e2e-tabs-") as base:
            root = make_fixture(base)
            for dark in (False, True):
                harness.session(run, a.binary, a.out, base, display, root, dark)
    finally:
        display.close()
    return harness.finish(a.out)


if __name__ == "__main__":
    sys.exit(main())
