#!/usr/bin/env python3
"""Every tab of a large result, pictured: starts `kestrune-scan -serve
-no-browser`, scans FOLDER from the page in headless Chromium (owners and
duplicates on), and takes a picture of each tab at 1280x820 and 900x560, in
the light and the dark colour scheme. Not part of CTest (a large folder
takes a while): run it by hand and look at the pictures.

    tests/e2e/large_look.py build/kestrune-scan FOLDER OUT_DIR

Saved scans go to OUT_DIR/state, not the user's own folder."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TABS = ["folders", "map", "files", "types", "age", "cleanup", "whatif", "dupes", "owners"]
SIZES = [(1280, 820), (900, 560)]


def pictures(binary, folder, out, dark):
    scheme = "dark" if dark else "light"
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(out, "state"))
    with tempfile.TemporaryDirectory(prefix="ks-large-look-") as base:
        server = harness.Server([binary, "-serve", "-no-browser"], os.path.join(out, f"serve-{scheme}.log"), env)
        chrome = harness.Chromium(out, f"large-{scheme}")
        s = None
        try:
            s = chrome.session(os.path.join(base, "profile"), os.path.join(base, "downloads"), dark=dark)
            harness.viewport(s, *SIZES[0])
            harness.open_page(s, server)
            s.script("for (const id of ['owners', 'dupes']) document.getElementById(id).checked = true;"
                     " document.getElementById('resultView').hidden = true; return 1")
            s.type("#path", folder)
            s.click("#scanBtn")
            s.wait("return !document.getElementById('resultView').hidden"
                   " && document.querySelectorAll('#treeBody > tr').length > 1", timeout=900, what="the result")
            for w, h in SIZES:
                harness.viewport(s, w, h)
                for tab in TABS:
                    if not s.script("const t = document.querySelector('.tabs .tab[data-tab=\"' + arguments[0] + '\"]');"
                                    " return !!t && !t.hidden", tab):
                        continue
                    s.click(f".tabs .tab[data-tab={tab}]")
                    s.wait("const p = document.getElementById('tab-' + arguments[0]);"
                           " return !p.hidden && p.offsetParent !== null", tab, what=f"the {tab} tab")
                    path = os.path.join(out, f"{tab}-{scheme}-{w}x{h}.png")
                    s.screenshot(path)
                    print(path, flush=True)
            harness.policy_checks(s, out, f"large-{scheme}")
        finally:
            if s:
                s.close()
            chrome.close()
            server.close()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    binary, folder, out = sys.argv[1:]
    if harness.browser_missing():
        sys.exit("large_look: needs chromium and chromedriver (scripts/deps.sh installs them)")
    os.makedirs(out, exist_ok=True)
    for dark in (False, True):
        pictures(os.path.abspath(binary), os.path.abspath(folder), os.path.abspath(out), dark)
    return 1 if harness.failures else 0


if __name__ == "__main__":
    sys.exit(main())
