#!/usr/bin/env python3
"""Writes the seed inputs of the NTFS fuzz targets into fuzz/seeds/<target>/.
Seeds are small valid structures (file records as on disk, run lists) that
give the fuzzer a start deep inside the parsers. Run again after changing it."""
import gzip
import json
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def attr(type_, body=b"", nonres=False, name="", flags=0, vcn=0, alloc=0, real=0, comp=0, runs=b""):
    nm = name.encode("utf-16-le")
    head = 72 if nonres else 24
    val_off = (head + len(nm) + 7) // 8 * 8
    total = (val_off + (len(runs) if nonres else len(body)) + 7) // 8 * 8
    a = bytearray(total)
    struct.pack_into("<IIBBHH", a, 0, type_, total, 1 if nonres else 0, len(name), head, flags)
    a[head:head + len(nm)] = nm
    if nonres:
        struct.pack_into("<qqH", a, 16, vcn, vcn + 100, val_off)
        struct.pack_into("<qqqq", a, 40, alloc, real, real, comp)
        a[val_off:val_off + len(runs)] = runs
    else:
        struct.pack_into("<IH", a, 16, len(body), val_off)
        a[val_off:val_off + len(body)] = body
    return bytes(a)


def file_name(name, parent, seq, space=1):
    n = name.encode("utf-16-le")
    v = bytearray(66)
    struct.pack_into("<Q", v, 0, (seq << 48) | parent)
    v[64] = len(name)
    v[65] = space
    return attr(0x30, bytes(v) + n)


def std_info(mtime, attrs):
    v = bytearray(72)
    struct.pack_into("<qqqqI", v, 0, mtime, mtime, mtime, mtime, attrs)
    return attr(0x10, bytes(v))


def attr_list(entries):
    out = b""
    for t, ref in entries:
        e = bytearray(32)
        struct.pack_into("<IHBB", e, 0, t, 32, 0, 26)
        struct.pack_into("<Q", e, 16, ref)
        out += bytes(e)
    return attr(0x20, out)


def record(attrs, size=1024, flags=1, base=0, seq=3, own=0):
    b = bytearray(size)
    b[0:4] = b"FILE"
    count = size // 512 + 1
    struct.pack_into("<HH", b, 4, 48, count)
    first = (48 + 2 * count + 7) // 8 * 8  # after the update sequence array
    struct.pack_into("<HHH", b, 16, seq, 1, first)
    struct.pack_into("<H", b, 22, flags)
    struct.pack_into("<Q", b, 32, base)
    struct.pack_into("<I", b, 44, own)
    off = first
    for a in attrs:
        b[off:off + len(a)] = a
        off += len(a)
    struct.pack_into("<I", b, off, 0xFFFFFFFF)
    struct.pack_into("<II", b, 24, off + 8, size)
    usn = 0x0102
    struct.pack_into("<H", b, 48, usn)
    for i in range(1, count):
        b[48 + 2 * i:50 + 2 * i] = b[i * 512 - 2:i * 512]
        struct.pack_into("<H", b, i * 512 - 2, usn)
    return bytes(b)


def write(target, name, data):
    os.makedirs(os.path.join(here, "seeds", target), exist_ok=True)
    with open(os.path.join(here, "seeds", target, name), "wb") as f:
        f.write(data)


mft_runs = bytes([0x31, 0x40, 0x00, 0x00, 0x0C, 0x21, 0x10, 0x34, 0x12, 0x01, 0x08, 0x00])
write("record_fuzz", "file", record([
    std_info(132000000000000000, 0x20), file_name("Long Name.txt", 5, 5), file_name("LONGNA~1.TXT", 5, 5, 2),
    attr(0x80, nonres=True, alloc=8192, real=5000, runs=mft_runs),
    attr(0x80, nonres=True, name="WofCompressedData", flags=0x0001, alloc=4096, comp=2048, runs=mft_runs),
    attr(0x80, b"zone", name="Zone.Identifier"), attr(0xC0, struct.pack("<I", 0x9000101A) + b"\0" * 4)]))
write("record_fuzz", "folder", record([std_info(1, 0x10), file_name("dir", 5, 5, 3)], flags=3))
write("record_fuzz", "small", record([file_name("a", 5, 1, 0), attr(0x80, b"hello")], size=512))
write("record_fuzz", "extension", record([file_name("x", 30, 2), attr(0x80, nonres=True, alloc=1, real=1)],
                                         base=(1 << 48) | 3))
write("record_fuzz", "mft", record([
    std_info(1, 6), file_name("$MFT", 5, 5, 3),
    attr_list([(0x10, 0), (0x80, 0), (0x80, 7), (0xB0, 0)]),
    attr(0x80, nonres=True, alloc=1 << 20, real=1 << 20, runs=mft_runs),
    attr(0xB0, nonres=True, alloc=4096, real=32, runs=bytes([0x11, 0x01, 0x30, 0x00])),
    attr(0xB0, b"\xff\x01")], size=4096))

# A small system file whose data is a link made through ntfs-3g, in the
# record and (a longer target) in one run outside it.
target = "../docs/report.pdf".encode("utf-16-le")
write("record_fuzz", "intx-link", record([
    std_info(1, 0x24), file_name("report-symlink", 5, 5), attr(0x80, b"IntxLNK\x01" + target)]))
# ntfs-3g keeps a long link's data in an extension record of the link.
write("record_fuzz", "intx-link-extension", record([
    attr(0x80, nonres=True, alloc=4096, real=8 + 2 * 600, runs=bytes([0x11, 0x01, 0x40, 0x00]))],
    base=(1 << 48) | 3))
write("record_fuzz", "intx-link-outside", record([
    std_info(1, 0x24), file_name("long-symlink", 5, 5),
    attr(0x80, nonres=True, alloc=4096, real=8 + 2 * 600, runs=bytes([0x11, 0x01, 0x40, 0x00]))]))

# Volumes of 64 MiB (4 KiB clusters, 1 KiB records): a sound table map, and
# the damaged one of a table that claims 64 GiB (16 Mi clusters at cluster
# 4096, far past the volume's 16384 clusters).
volume = 64 << 20
for name, vcn, cluster_log, off, ln, n, per, vol, rec_log, runs in [
        ("map", 0, 12, 4096, 65536, 5000, 4, volume, 1, mft_runs),
        ("sparse", 16, 10, 0, 1024, 300, 1, volume, 0, bytes([0x01, 0x04, 0x11, 0x02, 0x05, 0x11, 0x01, 0xFF, 0x00])),
        ("bitmap", 0, 9, 0, 0, 24, 1, volume, 0, bytes([0x01, 0x00, 0x80])),
        ("claimed-size", 0, 12, 64 << 30, 4096, 64, 4, volume, 1,
         bytes([0x24, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00]))]:
    write("runs_fuzz", name, struct.pack("<qBqIIhqB", vcn, cluster_log, off, ln, n, per, vol, rec_log) + runs)

# Saved scans: the scanned folder /r with a/b (one unreadable), a link, a
# name that is not UTF-8 (NUL and hexadecimal), two duplicates, an owner.
# The target reads each seed both as it is and gzip'd, so the JSON text and
# its gzip (without a time, so the bytes stay the same) are both seeds.
bands = ["Under 30 days", 1, 10, 4096, "30 to 90 days", 2, 20, 8192, "90 days to 1 year", 0, 0, 0,
         "1 to 5 years", 0, 0, 0, "Over 5 years", 0, 0, 0]
scan = {
    "Format": "Kestrune Scan saved scan", "Version": 1, "Program": "1.0.0", "Root": "/r", "FileSystem": "ext4",
    "Started": 1767225600000000000, "Elapsed": 1500000000, "HardLinkCheck": True, "FastScan": False,
    "Elevated": False, "Cancelled": False, "Cross": False, "Exclude": [["node_modules"]], "FolderCount": 5,
    "CloudOnly": [0, 0], "HardLinks": [1, 10], "Links": 1, "ErrorCount": 1, "Errors": [["/r/a/b", "permission denied"]],
    "Top": [["/r/a/x.bin", 20, 4096, 1767225600], ["/r/c/y.bin", 10, 4096, -5]],
    "Exts": [[".bin", "Other", 3, 30, 12288, 20]], "Categories": [["Other", 3, 30, 12288, 20]],
    "Age": bands, "CatAge": [["Other"] + bands], "Owners": [["root", "0", 3, 30, 12288]],
    "Dupes": [10, 2, 3, 0], "DupGroups": [[10, "/r/a/x.bin", "/r/c/y.bin"]],
    "Folders": [[-1, "/r", 0, 0, 0, 30, 12288, 3, 4, 1767225600, ""],
                [0, "a", 20, 4096, 1, 20, 4096, 1, 1, 1767225600, ""],
                [1, "b", 0, 0, 0, 0, 0, 0, 0, 0, "permission denied"],
                [0, "c", 10, 8192, 2, 10, 8192, 2, 0, 1700000000, ""],
                [0, "\u0000ff61", 0, 0, 0, 0, 0, 0, 0, 0, "link"]],
}
text = json.dumps(scan, separators=(",", ":")).encode() + b"\n"
write("scan_file_fuzz", "scan.json", text)
write("scan_file_fuzz", "scan.json.gz", gzip.compress(text, mtime=0))
