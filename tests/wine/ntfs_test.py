#!/usr/bin/env python3
"""The NTFS fast scan on a drive letter under Wine: an NTFS image written by
ntfs-3g (tests/ntfs/make_image.sh) is mapped as a drive, its raw device
(`n::`) the image file and its files (`n:`) the image mounted read-only.
Reading the drive's file table (-method mft) must say so (FastScan) and
count what listing every folder (-method walk) counts.

The image is made plain (-p: no symbolic links, no reparse points): Wine
shows a Unix symbolic link to a file as that file, and a junction pointing
off the volume is a folder to the file table but nothing to a walk, so those
shapes differ by nature between the two ways. Everything else the image
holds (hard links, sparse, compressed, long and non-ASCII names, named
streams, a deep chain) stays.

Needs root, /dev/fuse and ntfs-3g's tools; skips with the reason otherwise."""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import time

from winelib import SKIP, Wine, check, finish, need_file, parse_args, step, temp_folder, text, win_path

# Limits, never expectations.
MOUNT_DEADLINE = 30


def why_not():
    """Why the image cannot be made and mounted here, or None."""
    if os.geteuid() != 0:
        return "needs root to mount an NTFS image"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    for tool in ("mkntfs", "ntfs-3g", "setfattr", "mountpoint", "umount"):
        if shutil.which(tool) is None:
            return f"needs {tool} (packages ntfs-3g, attr)"
    return None


def is_mount(path):
    return subprocess.run(["mountpoint", "-q", path]).returncode == 0


def wait_until(what, cond):
    deadline = time.monotonic() + MOUNT_DEADLINE
    while not cond():
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        time.sleep(0.05)


@contextlib.contextmanager
def mounted(image, mnt):
    """The image mounted read-only at mnt for the block; unmounted after,
    and ntfs-3g (kept a child with no_detach) waited for."""
    os.mkdir(mnt)
    # Its messages go to a file: the daemon keeps its output open.
    log = mnt + ".log"
    with open(log, "wb") as f:
        daemon = subprocess.Popen(["ntfs-3g", "-o", "ro,no_detach", image, mnt], stdout=f, stderr=f)
    try:
        wait_until("the mount", lambda: is_mount(mnt) or daemon.poll() is not None)
        if not is_mount(mnt):
            with open(log, encoding="utf-8", errors="replace") as f:
                raise AssertionError(f"ntfs-3g did not mount the image: {f.read()}")
        yield mnt
    finally:
        if is_mount(mnt):
            # Out of the mount first: a process sitting in it keeps it busy.
            os.chdir("/")
            if subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["umount", "-l", mnt], stderr=subprocess.DEVNULL)
        try:
            daemon.wait(timeout=MOUNT_DEADLINE)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


def main():
    args = parse_args()
    wine = Wine(args)
    reason = why_not()
    if reason:
        print(f"SKIP: {reason}")
        return SKIP
    need_file(args.ntfs_image_script, "make_image.sh", "it lives in tests/ntfs")

    with temp_folder("ntfs") as tmp:
        image = os.path.join(tmp, "plain.img")
        r = subprocess.run(["bash", args.ntfs_image_script, "-p", "-s", "64", "-n", "50", image],
                           capture_output=True, timeout=300)
        check(r.returncode == 0, f"make_image.sh failed: {text(r.stderr)}")
        reports = {}
        with mounted(image, os.path.join(tmp, "mnt")) as mnt, wine.drive("n", mnt, raw=image) as root:
            for method in ("mft", "walk"):
                out = os.path.join(tmp, method + ".json")
                r = wine.run("-scan", root, "-method", method, "-q", "-json", win_path(out))
                if r.returncode == 0:
                    with open(out, encoding="utf-8") as f:
                        reports[method] = json.load(f)
                else:
                    print(f"  -method {method}: exit code {r.returncode}: {text(r.stderr)}")
        # Unmounted and unmapped here, whatever happened.

        @step("-method mft reads the drive's file table")
        def fast():
            check("mft" in reports, "the scan with -method mft failed")
            check(reports["mft"]["FastScan"] is True, f"FastScan is {reports['mft']['FastScan']}")
            check(reports["mft"]["ErrorCount"] == 0, f"errors: {reports['mft']['Errors']}")

        @step("-method mft counts what -method walk counts")
        def same():
            check("mft" in reports and "walk" in reports, f"a scan failed: have {sorted(reports)}")
            mft, walk = reports["mft"], reports["walk"]
            check(walk["FastScan"] is False, "the walk says it read the file table")
            fields = {
                "Size": lambda r: r["Size"],
                "Files": lambda r: r["Files"],
                "Folders": lambda r: r["Folders"],
                "HardLinks": lambda r: r["HardLinks"],
            }
            print("  " + ", ".join(f"{k} {get(mft)}" for k, get in fields.items()))
            # The image has hard links and many folders: a scan that missed
            # them would not be the one meant.
            check(walk["HardLinks"]["Files"] > 0 and walk["Folders"] > 60, f"not the image expected: {walk}")
            diff = {k: (get(mft), get(walk)) for k, get in fields.items() if get(mft) != get(walk)}
            check(not diff, f"mft and walk differ (mft, walk): {diff}")

        fast()
        same()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
