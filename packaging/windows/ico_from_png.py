#!/usr/bin/env python3
"""Wraps a PNG in a one-image .ico file: since Windows Vista an icon entry
may hold a PNG as it is.   ico_from_png.py in.png out.ico"""
import struct
import sys

png_path, ico_path = sys.argv[1], sys.argv[2]
with open(png_path, "rb") as f:
    png = f.read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{png_path}: not a PNG file")
width, height = struct.unpack(">II", png[16:24])
if width > 256 or height > 256:
    sys.exit(f"{png_path}: {width}x{height} is larger than an icon may be")
# ICONDIR: reserved, type 1 (icon), one image. ICONDIRENTRY: width and
# height (0 means 256), no palette, reserved, one plane, 32 bits per pixel,
# the image's size and its offset after the 6 + 16 header bytes.
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
with open(ico_path, "wb") as f:
    f.write(header + entry + png)
