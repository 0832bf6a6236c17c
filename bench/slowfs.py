#!/usr/bin/python3
"""A read-only FUSE view of a folder that answers every request after a set
delay, like a file system across a slow network. For bench/walk.sh's
slow-file-system mode. Needs Debian's python3-fusepy (and /dev/fuse, root).

    slowfs.py SOURCE MOUNTPOINT DELAY_MS

Runs in the foreground, one thread per request in flight (libfuse's loop),
until unmounted. Attributes and names are never cached by the kernel
(timeouts 0), so every walk pays the delay on every lookup and stat.
"""
import errno
import os
import stat
import sys
import time

import fusepy  # Debian's name for fusepy's module


class Slow(fusepy.Operations):
    def __init__(self, root, delay):
        self.root = os.path.realpath(root)
        self.delay = delay

    def _path(self, path):
        time.sleep(self.delay)  # releases the interpreter: requests overlap
        return self.root + path

    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._path(path))
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                             "st_atime", "st_mtime", "st_ctime", "st_ino", "st_blocks")}

    def readdir(self, path, fh):
        # With each name its type, as a local listing gives it (walkers
        # tell folders from files by it).
        try:
            with os.scandir(self._path(path)) as it:
                found = [(e.name, {"st_mode": stat.S_IFDIR if e.is_dir(follow_symlinks=False)
                                   else stat.S_IFLNK if e.is_symlink() else stat.S_IFREG}, 0) for e in it]
        except OSError as e:
            raise fusepy.FuseOSError(e.errno)
        return [(".", {"st_mode": stat.S_IFDIR}, 0), ("..", {"st_mode": stat.S_IFDIR}, 0)] + found

    def readlink(self, path):
        return os.readlink(self._path(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise fusepy.FuseOSError(errno.EROFS)
        return 0

    def statfs(self, path):
        st = os.statvfs(self.root)
        return {k: getattr(st, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                             "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: slowfs.py SOURCE MOUNTPOINT DELAY_MS")
    src, mnt, delay = sys.argv[1], sys.argv[2], float(sys.argv[3]) / 1000
    fusepy.FUSE(Slow(src, delay), mnt, foreground=True, nothreads=False, ro=True, use_ino=True,
                entry_timeout=0, attr_timeout=0, negative_timeout=0, fsname="ks-slowfs")


if __name__ == "__main__":
    main()
