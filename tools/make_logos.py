#!/usr/bin/env python3
"""Draws the two logo images of the desktop page.

frontend/logo.png (light scheme) and frontend/logo-dark.png (dark scheme):
360 x 125 pixels, 8-bit RGBA, transparent background, one flat colour whose
alpha carries the anti-aliased coverage. The mark is a hovering kestrel seen
from below; the word "Kestrune" beside it is built from round-capped strokes
and circular arcs. Only the standard library is used (zlib and struct write
the PNG), so the images can be drawn again on any machine:

    python3 tools/make_logos.py            # writes into frontend/
    python3 tools/make_logos.py OUTDIR
"""

import math
import os
import struct
import sys
import zlib

W, H = 360, 125
LIGHT = (0x05, 0x37, 0xEC)
DARK = (0x93, 0xB2, 0xFF)
SS = 4  # samples per pixel side for filled shapes


# ---------------------------------------------------------------- PNG output

def png_bytes(width, height, rgba_rows):
    """rgba_rows: list of bytes objects, each width * 4 long."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rgba_rows)  # filter type 0 per row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# ------------------------------------------------------------ the coverage map

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.a = [[0.0] * w for _ in range(h)]

    def union(self, x, y, cov):
        """Coverage of overlapping parts of one shape: keep the larger."""
        if 0 <= x < self.w and 0 <= y < self.h:
            if cov > self.a[y][x]:
                self.a[y][x] = cov

    def fill_polygon(self, pts):
        """Even-odd fill with SS x SS samples per pixel."""
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        x0, x1 = max(0, int(min(xs))), min(self.w - 1, int(max(xs)) + 1)
        y0, y1 = max(0, int(min(ys))), min(self.h - 1, int(max(ys)) + 1)
        edges = list(zip(pts, pts[1:] + pts[:1]))
        step = 1.0 / SS
        for py in range(y0, y1 + 1):
            counts = [0] * (x1 - x0 + 1)
            for sy in range(SS):
                y = py + (sy + 0.5) * step
                # crossings of this sample line, then count samples inside
                cross = []
                for (ax, ay), (bx, by) in edges:
                    if (ay <= y < by) or (by <= y < ay):
                        cross.append(ax + (y - ay) * (bx - ax) / (by - ay))
                cross.sort()
                for i in range(0, len(cross) - 1, 2):
                    lo, hi = cross[i], cross[i + 1]
                    for px in range(max(x0, int(lo)), min(x1, int(hi)) + 1):
                        for sx in range(SS):
                            x = px + (sx + 0.5) * step
                            if lo <= x < hi:
                                counts[px - x0] += 1
            for i, c in enumerate(counts):
                if c:
                    self.union(x0 + i, py, c / (SS * SS))

    def fill_circle(self, cx, cy, r, steps=72):
        self.fill_polygon([(cx + r * math.cos(2 * math.pi * i / steps),
                            cy + r * math.sin(2 * math.pi * i / steps)) for i in range(steps)])

    def stroke(self, polylines, width):
        """Round-capped, round-joined strokes: coverage from the distance to
        the nearest segment, so joins and overlaps never double up."""
        r = width / 2.0
        segs = []
        for line in polylines:
            if len(line) == 1:
                segs.append((line[0], line[0]))
            segs.extend(zip(line, line[1:]))
        xs = [p[0] for s in segs for p in s]
        ys = [p[1] for s in segs for p in s]
        x0, x1 = max(0, int(min(xs) - r - 1)), min(self.w - 1, int(max(xs) + r + 1))
        y0, y1 = max(0, int(min(ys) - r - 1)), min(self.h - 1, int(max(ys) + r + 1))
        for py in range(y0, y1 + 1):
            cy = py + 0.5
            near = [s for s in segs if min(s[0][1], s[1][1]) - r - 1 <= cy <= max(s[0][1], s[1][1]) + r + 1]
            if not near:
                continue
            for px in range(x0, x1 + 1):
                cx = px + 0.5
                d = min(seg_dist(cx, cy, a, b) for a, b in near)
                cov = r - d + 0.5
                if cov > 0:
                    self.union(px, py, min(1.0, cov))

    def merge(self, other):
        for y in range(self.h):
            ra, rb = self.a[y], other.a[y]
            for x in range(self.w):
                if rb[x] > 0:
                    ra[x] = ra[x] + rb[x] * (1.0 - ra[x])

    def rows(self, rgb):
        out = []
        for row in self.a:
            b = bytearray()
            for v in row:
                b += bytes(rgb) + bytes([max(0, min(255, int(round(v * 255))))])
            out.append(bytes(b))
        return out


def seg_dist(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def arc(cx, cy, rx, ry, a0, a1, steps=40):
    """Points of an elliptical arc; angles in degrees, 0 = right, 90 = down."""
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


def quad(p0, p1, p2, steps=24):
    """Points of a quadratic Bezier curve."""
    pts = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        pts.append((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                    u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]))
    return pts


# ------------------------------------------------------------------- the mark

def kestrel(c, ox, oy, s):
    """A hovering kestrel seen from below, in a box of 100 x 100 units scaled
    by s: long pointed wings swept back, a small round head, a fanned tail."""
    def P(pts):
        return [(ox + x * s, oy + y * s) for x, y in pts]

    # wings: an arched leading edge out to a pointed tip, a straighter
    # trailing edge back to the body, swept slightly back
    left_wing = quad((46, 40), (24, 31), (1, 45), 20) + quad((1, 45), (22, 47), (44, 59), 20)[1:]
    right_wing = [(100 - x, y) for x, y in reversed(left_wing)]
    c.fill_polygon(P(left_wing))
    c.fill_polygon(P(right_wing))
    # body: a long drop from the chest to the base of the tail
    body = arc(50, 49, 8, 15, 180, 360, 24) + [(58, 49), (54.5, 68), (45.5, 68), (42, 49)]
    c.fill_polygon(P(body))
    c.fill_circle(ox + 50 * s, oy + 33 * s, 6.5 * s)
    # beak: a small point in front of the head
    c.fill_polygon(P([(47.8, 28), (50, 21.5), (52.2, 28)]))
    # tail: a fan, square-cut with a slight notch
    c.fill_polygon(P([(45.5, 64), (54.5, 64), (61, 93), (53.5, 95), (50, 92.5), (46.5, 95), (39, 93)]))


# ------------------------------------------------------------------- the word

def glyphs(x_h, cap, sw):
    """Each glyph: (advance, polylines) in a box whose baseline is y = 0 and
    whose top is negative; widths are in the same pixel units."""
    r = x_h / 2.0      # bowl radius of round letters
    g = {}
    # K: stem, upper arm, lower leg meeting it
    kw = x_h * 0.78
    g["K"] = (kw, [[(0, -cap), (0, 0)],
                   [(kw, -cap), (sw * 0.35, -cap * 0.40)],
                   [(kw * 0.34, -cap * 0.58), (kw, 0)]])
    # e: a circle open at the lower right, with its bar through the middle
    ew = x_h
    g["e"] = (ew, [arc(r, -r, r, r, 0, -318, 56), [(0, -r), (ew, -r)]])
    # s: two stacked arcs joined by a spine
    sw_ = x_h * 0.78
    q = x_h / 4.0
    g["s"] = (sw_, [arc(sw_ / 2, -3 * q, sw_ / 2, q, -40, -270, 30)
                    + arc(sw_ / 2, -q, sw_ / 2, q, -90, 140, 30)[1:]])
    # t: stem with a hooked foot and a crossbar
    tw = x_h * 0.52
    g["t"] = (tw, [[(tw * 0.30, -cap * 0.88), (tw * 0.30, -x_h * 0.35)] +
                   arc(tw * 0.30 + x_h * 0.35, -x_h * 0.35, x_h * 0.35, x_h * 0.35, 180, 90, 16)[1:],
                   [(0, -x_h), (tw, -x_h)]])
    # r: stem with a shoulder
    rw = x_h * 0.55
    g["r"] = (rw, [[(0, -x_h), (0, 0)],
                   [(0, -x_h * 0.45)] + arc(x_h * 0.55, -x_h * 0.45, x_h * 0.55, x_h * 0.55, 180, 270, 18)[1:]])
    # u: bowl at the bottom, right stem to the baseline
    uw = x_h * 0.86
    ur = uw / 2
    g["u"] = (uw, [[(0, -x_h), (0, -ur)] + arc(ur, -ur, ur, ur, 180, 0, 30)[1:] + [(uw, -x_h)],
                   [(uw, -x_h), (uw, 0)]])
    # n: the u turned over
    g["n"] = (uw, [[(0, -x_h), (0, 0)],
                   [(0, -x_h + ur)] + arc(ur, -x_h + ur, ur, ur, 180, 360, 30)[1:] + [(uw, 0)]])
    return g


def word(c, text, x, base, x_h, cap, sw, gap):
    g = glyphs(x_h, cap, sw)
    lines = []
    for ch in text:
        adv, polys = g[ch]
        for p in polys:
            lines.append([(x + px, base + py) for px, py in p])
        x += adv + gap
    c.stroke(lines, sw)
    return x - gap


def word_width(text, x_h, cap, sw, gap):
    g = glyphs(x_h, cap, sw)
    return sum(g[ch][0] for ch in text) + gap * (len(text) - 1) + sw


def draw():
    c = Canvas(W, H)
    kestrel(c, 2, 6, 1.12)
    # the word fills the rest of the width, its baseline level with the tail
    text = "Kestrune"
    x_h, cap, sw, gap = 40.0, 60.0, 9.0, 8.0
    left, right = 128.0, W - 6.0
    scale = (right - left) / word_width(text, x_h, cap, sw, gap)
    x_h, cap, sw, gap = x_h * scale, cap * scale, sw * scale, gap * scale
    t = Canvas(W, H)
    word(t, text, left + sw / 2, 96.0, x_h, cap, sw, gap)
    c.merge(t)
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frontend")
    os.makedirs(out, exist_ok=True)
    c = draw()
    for name, rgb in (("logo.png", LIGHT), ("logo-dark.png", DARK)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png_bytes(W, H, c.rows(rgb)))


if __name__ == "__main__":
    main()
