#!/usr/bin/env python3
"""Writes the NTFS benchmark's file tree: FOLDERS folders of PER files each,
the same names and sizes every time, so that the NTFS image and the ext4 copy
hold the same files.

    ntfs_fill.py ROOT FOLDERS PER [PROCESSES]

Most files are empty; every 10th holds 200 bytes (resident in its NTFS
record), every 100th 3000 bytes (one cluster). Folders are written by
PROCESSES writer processes at once (default 4): through an ntfs-3g mount each
file costs several round trips to the FUSE daemon, and parallel writers keep
it busy. Prints "files=N folders=M" at the end.
"""
import os
import sys
from multiprocessing import Pool

SMALL = b"s" * 200
CLUSTER = b"c" * 3000


def folder(args):
    root, d, per = args
    path = os.path.join(root, f"d{d:04d}")
    os.makedirs(path, exist_ok=True)
    for i in range(per):
        fd = os.open(os.path.join(path, f"f-{i:06d}.dat"), os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
        try:
            if i % 100 == 0:
                os.write(fd, CLUSTER)
            elif i % 10 == 0:
                os.write(fd, SMALL)
        finally:
            os.close(fd)
    return per


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    procs = int(sys.argv[4]) if len(sys.argv) == 5 else 4
    with Pool(procs) as pool:
        files = sum(pool.imap_unordered(folder, [(root, d, per) for d in range(folders)]))
    print(f"files={files} folders={folders}")


if __name__ == "__main__":
    main()
