#!/usr/bin/env python3
"""Draws the program's icon, kestrune-scan.png (256 x 256, RGBA): a rounded
blue tile holding a small treemap of white and pale-blue boxes, the picture
of a folder's space split by size. Standard library only; run it again after
changing the drawing and commit the PNG it writes."""
import os
import struct
import zlib

SIZE = 256
RADIUS = 48
TILE = (5, 55, 236)  # the page's strong accent, #0537ec
# Boxes as (x0, y0, x1, y1, colour), inside a 28-pixel margin, 8 px gaps.
BOXES = [
    (28, 28, 148, 228, (255, 255, 255)),
    (156, 28, 228, 120, (191, 208, 255)),
    (156, 128, 228, 180, (147, 178, 255)),
    (156, 188, 190, 228, (147, 178, 255)),
    (198, 188, 228, 228, (191, 208, 255)),
]
BOX_RADIUS = 10


def inside_rounded(x, y, x0, y0, x1, y1, r):
    """Coverage (0..1) of pixel (x, y) by a rounded rectangle, 4x4 samples."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            if not (x0 <= px < x1 and y0 <= py < y1):
                continue
            cx = min(max(px, x0 + r), x1 - r)
            cy = min(max(py, y0 + r), y1 - r)
            if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                hits += 1
    return hits / 16


def pixel(x, y):
    a = inside_rounded(x, y, 0, 0, SIZE, SIZE, RADIUS)
    if a == 0:
        return (0, 0, 0, 0)
    colour = TILE
    for x0, y0, x1, y1, c in BOXES:
        if x0 - 1 <= x <= x1 and y0 - 1 <= y <= y1:
            k = inside_rounded(x, y, x0, y0, x1, y1, BOX_RADIUS)
            if k:
                colour = tuple(round(c[i] * k + colour[i] * (1 - k)) for i in range(3))
            break
    return colour + (round(255 * a),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestrune-scan.png")
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))
    print(out)
