#!/usr/bin/env python3
"""The Windows program under Wine and the Linux program scan the same
deterministic tree (mktree.py) and must report the same totals: the Windows
one through a drive letter mapped to the tree, the Linux one directly."""
import json
import os
import stat
import subprocess
import sys

from winelib import (RUN_TIMEOUT, Wine, check, finish, mktree, need_file, parse_args, step,
                     temp_folder, text)


def wine_view_adjustment(tree):
    """What Wine shows differently from Linux, by nature, in this tree.

    - A Unix symbolic link to a file is shown by Wine as that file itself,
      with the same file index; the Windows walk therefore counts it as one
      more name of the file (a hard link), where Linux sees a link and
      counts nothing. mktree.py makes a few such links, all to files inside
      the tree.
    - A file that is all holes (no block allocated) is listed with
      allocation 0; the Windows walk then asks GetCompressedFileSizeW, which
      under Wine answers the logical size (Windows answers the allocation).
      mktree.py's files are mostly such holes.
    Returns the extra hard-link names, their bytes, and the extra
    allocation. Anything else a link could be (a target outside the tree,
    a dangling link to a file) would change other figures and is refused,
    so that the comparison is never loosened silently."""
    links = link_bytes = extra_alloc = 0
    seen = set()
    root = os.path.realpath(tree)
    for dirpath, _, names in os.walk(tree):
        for name in names:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                target = os.path.realpath(path)
                check(os.path.exists(target), f"mktree.py made a dangling link: {path}")
                check(os.path.commonpath([root, target]) == root, f"mktree.py linked outside the tree: {path}")
                if os.path.isfile(target):
                    links += 1
                    link_bytes += os.stat(target).st_size
                continue  # a link to a folder is a link on both systems
            if stat.S_ISREG(st.st_mode) and (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                if st.st_blocks == 0 and st.st_size > 0:
                    extra_alloc += st.st_size
    return links, link_bytes, extra_alloc


def totals(report):
    return {
        "Size": report["Size"],
        "Alloc": report["Alloc"],
        "Files": report["Files"],
        "Folders": report["Folders"],
        "HardLinks.Files": report["HardLinks"]["Files"],
        "HardLinks.Size": report["HardLinks"]["Size"],
        "ErrorCount": report["ErrorCount"],
    }


def main():
    args = parse_args()
    wine = Wine(args)
    need_file(args.linux_binary, "the Linux build's kestrune-scan",
              "build it first (make build), or set KS_LINUX_BINARY for the Windows build")
    need_file(args.mktree, "mktree.py", "it is kept in tests/wine")

    with temp_folder("totals") as tmp:
        tree = os.path.join(tmp, "tree")
        # An absolute destination: mktree.py's links then point into the tree.
        made = mktree(args.mktree, tree, files=3000, dirs=300)

        @step("the Windows scan through a drive letter equals the Linux scan")
        def same_totals():
            linux_json = os.path.join(tmp, "linux.json")
            r = subprocess.run([args.linux_binary, "-scan", tree, "-q", "-json", linux_json],
                               capture_output=True, timeout=RUN_TIMEOUT)
            check(r.returncode == 0, f"the Linux scan failed ({r.returncode}): {text(r.stderr)}")
            win_json = os.path.join(tmp, "windows.json")
            with wine.drive("t", tree) as root:
                r = wine.run("-scan", root, "-q", "-json", win_json)
            check(r.returncode == 0, f"the Windows scan failed ({r.returncode}): {text(r.stderr)}")
            with open(linux_json, encoding="utf-8") as f:
                linux = totals(json.load(f))
            with open(win_json, encoding="utf-8") as f:
                windows = totals(json.load(f))
            links, link_bytes, extra_alloc = wine_view_adjustment(tree)
            expected = dict(linux)
            expected["HardLinks.Files"] += links
            expected["HardLinks.Size"] += link_bytes
            expected["Alloc"] += extra_alloc
            print(f"  tree: {made}; Linux: {linux}")
            print(f"  Wine shows {links} links to files as the files ({link_bytes} bytes) "
                  f"and {extra_alloc} bytes of holes as allocated")
            check(linux["Files"] > 0 and linux["HardLinks.Files"] > 0, f"the tree is not what it should be: {linux}")
            diff = {k: (expected[k], windows[k]) for k in expected if expected[k] != windows[k]}
            check(not diff, f"totals differ (expected, Windows): {diff}")

        same_totals()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
