#!/usr/bin/env python3
"""The Windows program under Wine serves the page (KestruneScan.exe -serve
-no-browser DRIVE:\\) and headless Chromium on the Linux side shows it: the
page loads, the drive's scan completes, and the summary's figures are
mktree.py's. Skipped without Chromium or its driver."""
import os
import sys

from winelib import SKIP, Wine, check, finish, mktree, need_file, parse_args, step, temp_folder

import harness  # tests/e2e, on the path through winelib


def fmt_int(n):
    """The page's whole numbers: 12,345."""
    return f"{n:,}"


def unlink_links(tree):
    """Leaves mktree.py's regular files and folders alone, which its figures
    count: its links are what Wine shows differently from Linux (see
    totals_test.py), and not the point here. Of a file with several names
    one stays."""
    for d, dirs, names in os.walk(tree):
        for n in dirs + names:
            p = os.path.join(d, n)
            if os.path.islink(p):
                os.unlink(p)
            elif os.path.isfile(p) and os.stat(p).st_nlink > 1:
                os.unlink(p)  # the other name stays, and counts


def main():
    args = parse_args(lambda ap: ap.add_argument("--out", help="folder for the screenshot and logs"))
    wine = Wine(args)
    need_file(args.mktree, "mktree.py", "it is kept in tests/wine")
    if harness.browser_missing():
        return SKIP
    # Beside the prefix, in the build folder, unless told.
    out = args.out or os.path.join(os.path.dirname(os.path.abspath(args.prefix)), "e2e-browser")
    os.makedirs(out, exist_ok=True)

    with temp_folder("browser") as tmp:
        tree = os.path.join(tmp, "tree")
        made = mktree(args.mktree, tree, files=400, dirs=40)
        unlink_links(tree)
        files, folders, size = int(made["files"]), int(made["dirs"]) - 1, int(made["bytes"])

        @step("the Windows program's page in Chromium: a drive's scan")
        def served():
            with wine.drive("b", tree) as root:
                # The program's saved scans go to the Wine user's own folders.
                server = harness.Server(wine.command("-serve", "-no-browser", root),
                                        os.path.join(out, "serve-wine.log"), timeout=harness.SLOW * 90)
                chrome = s = None
                try:
                    chrome = harness.Chromium(out, "wine")
                    s = chrome.session(os.path.join(tmp, "profile"), os.path.join(tmp, "downloads"))
                    harness.viewport(s, 1280, 820)
                    harness.open_page(s, server, view="resultView", timeout=180)
                    info, _ = s.call("Info")
                    check(info["Platform"] == "windows", info)
                    s.wait("return document.querySelectorAll('#treeBody > tr').length > 1", what="the tree's rows")
                    s.screenshot(os.path.join(out, "wine-result.png"))
                    summary, _ = s.call("Summary")
                    root_node = summary["Root"]
                    print(f"  tree: {made}; the page's root: {root_node['Size']} bytes, {root_node['Files']} files, "
                          f"{root_node['Dirs']} folders")
                    check(summary["RootPath"].rstrip("\\").lower() == root.rstrip("\\").lower(), summary["RootPath"])
                    check((root_node["Files"], root_node["Dirs"], root_node["Size"]) == (files, folders, size),
                          f"{root_node} for {files} files, {folders} folders, {size} bytes")
                    shown = s.script("return [...document.querySelectorAll('#summary .stat b')]"
                                     ".map(b => b.textContent)")
                    check(fmt_int(files) in shown and fmt_int(folders) in shown, f"summary figures {shown}")
                finally:
                    if s:
                        s.close()
                    if chrome:
                        chrome.close()
                    server.close()

        served()
    print(f"Screenshot and logs: {out}")
    return finish()


if __name__ == "__main__":
    sys.exit(main())
