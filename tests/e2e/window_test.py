#!/usr/bin/env python3
"""End-to-end tests of the desktop window: the real program under a virtual
display, driven through WebKitWebDriver. Checks the window, the bridge from
the page (answers, errors, events), a scan of a known folder, an export
through the real save dialog, a folder with 100,000 subfolders, and the
page itself: start view, a scan from the path box, the result view, the
folder tree, the size mode, export and stopping a scan, in light and dark.

Timings are reported, never asserted. Screenshots go to --out. Exits 0 when
every check passed, 1 when one failed, 77 (skipped) without the tools."""
import csv
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import WINDOW_TITLE, WebDriverError, check, figure, step  # noqa: E402


def make_fixture(base):
    """A small known tree; returns (folder, total bytes, files, folders)."""
    root = os.path.join(base, "fixture")
    layout = {
        "top.txt": 10,
        "alpha/one.bin": 1000,
        "alpha/two.bin": 2000,
        "alpha/beta/three.bin": 3000,
        "gamma/four.csv": 4096,
        "gamma/delta/epsilon/five.dat": 70000,
    }
    for rel, size in layout.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"k" * size)
    os.makedirs(os.path.join(root, "empty"))
    folders = sum(len(dirs) for _, dirs, _ in os.walk(root))
    return root, sum(layout.values()), len(layout), folders


def make_wide(base, count):
    root = os.path.join(base, "wide")
    os.makedirs(root)
    for i in range(count):
        os.mkdir(os.path.join(root, f"d{i:06}"))
    return root


HOOK = """
  if (!window.__seen) {
    window.__seen = [];
    const page = window.__ksEvent;
    window.__ksEvent = (name, values) => {
      window.__seen.push([name, values]);
      if (page) return page(name, values);
    };
  }
  window.__seen.length = 0;
"""


def scan_from_bridge(s, folder, timeout=120):
    """StartScan from the page, then waits for "done" or "failed"."""
    s.script(HOOK)
    s.call("StartScan", folder, {"Owners": False, "Dupes": False, "Remember": False})
    seen = s.wait("return window.__seen.some(e => e[0] === 'done' || e[0] === 'failed') && window.__seen",
                  timeout=timeout, what="the scan's end")
    names = [e[0] for e in seen]
    check("failed" not in names, f"scan failed: {seen}")
    return names


def start_session(driver, binary, args=(), view="startView"):
    t0 = time.perf_counter()
    s = driver.session(binary, args)
    t_session = time.perf_counter() - t0
    # The page's own script shows the start view once it has run (or, given
    # a start path, goes on to scan it).
    s.wait("return document.readyState === 'complete' && !!document.getElementById(arguments[0])"
           " && !document.getElementById(arguments[0]).hidden", view, timeout=60, what=view)
    return s, t_session, time.perf_counter() - t0


def run_light(binary, out, base, display):
    drv = harness.Driver(display, env={"XDG_DATA_HOME": os.path.join(base, "data"),
                                       "XDG_STATE_HOME": os.path.join(base, "state"),
                                       "HOME": base},
                         log_path=os.path.join(out, "driver-light.log"))
    s = None
    try:
        s, t_session, t_shown = start_session(drv, binary)
        loaded = s.script("const n = performance.getEntriesByType('navigation')[0];"
                          " return [n.domContentLoadedEventEnd, n.loadEventEnd]")
        figure(f"window start to start view shown: {t_shown * 1000:.0f} ms through WebDriver "
               f"(session ready after {t_session * 1000:.0f} ms; page DOM ready {loaded[0]:.0f} ms "
               f"and loaded {loaded[1]:.0f} ms after its navigation began)")
        s.screenshot(os.path.join(out, "01-start-light.png"))
        window_checks(s, display)
        bridge_checks(s)
        fixture_checks(s, base, out, display)
        if os.environ.get("KS_E2E_NO_WIDE"):
            # Under ThreadSanitizer the web engine's collector, which stops its
            # threads with signals that the sanitizer holds back, stalls on
            # pages this large (here and in the long scan below).
            print("SKIP a folder with 100,000 subfolders: " + os.environ["KS_E2E_NO_WIDE"], flush=True)
        else:
            wide_checks(s, base)
        page_checks(s, base, out, display)
    finally:
        if s:
            s.close()
        drv.close()


@step("window: title, size, page")
def window_checks(s, display):
    check(s.title() == "Kestrune Scan", f"page title {s.title()!r}")
    wid = harness.wait_window(display, WINDOW_TITLE)
    check(wid, "no window titled " + WINDOW_TITLE)
    geo = harness.xdotool(display, "getwindowgeometry", wid).stdout
    check("1280x820" in geo, f"window geometry: {geo!r}")
    inner = s.script("return [window.innerWidth, window.innerHeight, location.href,"
                     " getComputedStyle(document.body).backgroundColor]")
    figure(f"page viewport {inner[0]}x{inner[1]} at {inner[2]}, body background {inner[3]}")
    check(inner[2] == "kestrune://app/index.html", inner[2])
    # Every embedded file is served with its type, and nothing else is.
    r = s.script("""
      const get = async (p) => { try { const r = await fetch(p); return [r.status, r.headers.get('content-type')]; }
                                 catch (e) { return ['error', String(e)]; } };
      return Promise.all(['style.css', 'app.js', 'logo.png', 'nope.js', '../index.html', 'index.html?x=1']
                         .map(get));""")
    check(r[0] == [200, "text/css; charset=utf-8"], r[0])
    check(r[1] == [200, "text/javascript; charset=utf-8"], r[1])
    check(r[2] == [200, "image/png"], r[2])
    check(r[3][0] == 404, r[3])
    check(r[4][0] == 200, r[4])  # the URL parser resolves ".." to /index.html itself
    check(r[5][0] == 200, r[5])
    # Kept for the next start (checked by the dark session).
    s.script("localStorage.setItem('ks-e2e-probe', 'kept'); return 1")
    # Navigating away (a web link, a dropped file) is refused.
    s.script("location.href = 'https://example.com/'; return 1")
    s.script("location.href = 'file:///etc/passwd'; return 1")
    time.sleep(0.5)
    check(s.script("return location.href") == "kestrune://app/index.html", "the page was navigated away")


@step("bridge: answers, errors, round trip")
def bridge_checks(s):
    info, ms = s.call("Info")
    figure(f"Info round trip (first call): {ms:.2f} ms")
    check(info["Platform"] == "linux" and info["Version"], info)
    times = sorted(s.call("Info")[1] for _ in range(50))
    figure(f"Info round trip over 50 calls: median {times[25]:.2f} ms, slowest {times[-1]:.2f} ms")
    # Errors reject with the service's message; bad messages never reach it.
    errors = s.script("""
      const h = window.webkit.messageHandlers.ks;
      const msg = (p) => p.then(v => 'resolved ' + JSON.stringify(v), e => String(e && e.message || e));
      return Promise.all([
        msg(h.postMessage(JSON.stringify({method: 'NoSuchMethod', args: []}))),
        msg(h.postMessage(JSON.stringify({method: 'Children', args: ['x']}))),
        msg(h.postMessage('not json')),
        msg(h.postMessage(JSON.stringify({method: 'Summary'}))),
      ]);""")
    figure(f"bridge errors: {errors}")
    check(all(not e.startswith("resolved") for e in errors), errors)
    check("bad call" in errors[2], errors[2])
    # Overlapping calls all get their own answers.
    many = s.script("""
      const h = window.webkit.messageHandlers.ks;
      return Promise.all(Array.from({length: 40}, () =>
        h.postMessage(JSON.stringify({method: 'Info', args: []})).then(v => JSON.parse(v).Platform)));""")
    check(many == ["linux"] * 40, many)


@step("scan of a known folder through the bridge")
def fixture_checks(s, base, out, display):
    folder, size, files, folders = make_fixture(base)
    t0 = time.perf_counter()
    names = scan_from_bridge(s, folder)
    figure(f"fixture scan from the page to the done event: {(time.perf_counter() - t0) * 1000:.0f} ms, "
           f"events {names}")
    summary, _ = s.call("Summary")
    root = summary["Root"]
    check(summary["RootPath"] == folder, summary["RootPath"])
    check((root["Size"], root["Files"], root["Dirs"]) == (size, files, folders),
          f"root {root['Size']}, {root['Files']}, {root['Dirs']}; want {size}, {files}, {folders}")
    kids, ms = s.call("Children", 0)
    figure(f"Children of the fixture's top: {ms:.2f} ms")
    got = {k["Name"]: k["Size"] for k in kids if k["Kind"] == "folder"}
    check(got == {"gamma": 74096, "alpha": 6000, "empty": 0}, got)
    # Export through the real save dialog, answered with key presses.
    target = os.path.join(base, "exported folders.csv")
    s.script("window.__export = window.webkit.messageHandlers.ks.postMessage("
             "JSON.stringify({method: 'ExportCSV', args: ['folders']})).then(v => ({v: JSON.parse(v)}), e => ({e: String(e)}));"
             "window.__export.then(r => window.__exported = r); return 1")
    check(harness.answer_dialog(display, "Save folders as CSV", target), "no save dialog appeared")
    r = s.wait("return window.__exported", timeout=20, what="the export's answer")
    check(r.get("v") == target, r)
    with open(target, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    check(len(rows) == folders + 2, f"{len(rows)} CSV lines for {folders + 1} folders")
    # Cancelling the dialog answers an empty path and writes nothing.
    s.script("window.__exported = null; window.webkit.messageHandlers.ks.postMessage("
             "JSON.stringify({method: 'ExportCSV', args: ['folders']})).then(v => window.__exported = {v: JSON.parse(v)},"
             " e => window.__exported = {e: String(e)}); return 1")
    wid = harness.wait_window(display, "Save folders as CSV")
    check(wid, "no second save dialog")
    harness.xdotool(display, "windowactivate", "--sync", wid)
    harness.xdotool(display, "key", "Escape")
    r = s.wait("return window.__exported", timeout=20, what="the cancelled export's answer")
    check(r.get("v") == "", r)


@step("a folder with 100,000 subfolders")
def wide_checks(s, base):
    t0 = time.perf_counter()
    wide = make_wide(base, 100_000)
    figure(f"made 100,000 folders in {time.perf_counter() - t0:.1f} s")
    t0 = time.perf_counter()
    scan_from_bridge(s, wide, timeout=240)
    figure(f"scan of 100,000 folders from the page: {(time.perf_counter() - t0) * 1000:.0f} ms")
    kids, ms = s.call("Children", 0)
    figure(f"Children of the folder with 100,000 subfolders: {len(kids)} rows, {ms:.1f} ms round trip")
    check(len(kids) <= 1002, len(kids))
    check(kids[-1]["Kind"] == "more", kids[-1])
    # The page stays responsive while such an answer is decoded.
    t = s.script("const t0 = performance.now(); return window.webkit.messageHandlers.ks"
                 ".postMessage(JSON.stringify({method: 'Children', args: [0]}))"
                 ".then((v) => JSON.parse(v) && performance.now() - t0)")
    figure(f"Children again: {t:.1f} ms")


def visible(s, id_):
    return s.script("const e = document.getElementById(arguments[0]);"
                    " return !!e && !e.hidden && e.offsetParent !== null", id_)


def scan_from_page(s, folder):
    s.type("#path", folder)
    s.click("#scanBtn")
    s.wait("return !document.getElementById('resultView').hidden", timeout=240, what="the result view")


@step("the page: start view, scan, result, tree, size mode, export, stop")
def page_checks(s, base, out, display):
    s.script("location.reload(); return 1")  # a fresh page, no hooks of ours
    s.wait("return document.readyState === 'complete' && !document.getElementById('startView').hidden",
           what="the reloaded start view")
    check(visible(s, "startView") and not visible(s, "resultView"), "start view not alone")
    folder = os.path.join(base, "fixture")
    t0 = time.perf_counter()
    scan_from_page(s, folder)
    figure(f"page scan of the fixture to the result view: {(time.perf_counter() - t0) * 1000:.0f} ms")
    s.wait("return document.querySelectorAll('#treeBody > tr').length > 1", what="the tree's rows")
    s.screenshot(os.path.join(out, "03-result-light.png"))
    summary = s.script("return document.getElementById('summary').textContent")
    figure(f"summary text: {' '.join(summary.split())[:200]}")
    check("6" in summary, summary)
    rows = s.script("return [...document.querySelectorAll('#treeBody > tr.folder')]"
                    ".map(r => [r.dataset.depth, r.querySelector('.label').textContent])")
    names = [r[1] for r in rows if r[0] == "1"]
    check(names[:3] == ["gamma", "alpha", "empty"], rows)
    # Expand gamma, then its only folder.
    s.script("const r = [...document.querySelectorAll('#treeBody > tr')]"
             ".find(r => r.querySelector('.label').textContent === 'gamma');"
             " r.querySelector('.twisty').click(); return 1")
    s.wait("return [...document.querySelectorAll('#treeBody > tr')]"
           ".some(r => r.dataset.depth === '2' && r.querySelector('.label').textContent === 'delta')",
           what="gamma's rows")
    size_before = s.script("return document.querySelector('#treeBody > tr .c-size').textContent")
    s.script("const m = document.getElementById('sizeMode'); m.value = 'Alloc';"
             " m.dispatchEvent(new Event('change', {bubbles: true})); return 1")
    s.wait("return document.querySelector('#treeBody > tr .c-size').textContent !== arguments[0]",
           size_before, timeout=10, what="sizes on disk")
    size_after = s.script("return document.querySelector('#treeBody > tr .c-size').textContent")
    figure(f"root size {size_before} becomes {size_after} on disk")
    # Export through the page's menu and the real dialog.
    target = os.path.join(base, "from the page.csv")
    s.click("#exportBtn")
    s.click("[data-export='folders']")
    check(harness.answer_dialog(display, "Save folders as CSV", target), "no save dialog from the menu")
    deadline = time.time() + 20 * harness.SLOW
    while not os.path.exists(target) and time.time() < deadline:
        time.sleep(0.1)
    check(os.path.exists(target), "the page's export wrote nothing")
    if os.environ.get("KS_E2E_NO_WIDE"):
        print("SKIP the long scan pictured and stopped: " + os.environ["KS_E2E_NO_WIDE"], flush=True)
        return
    # A long scan (the 100,000 folders, else the whole machine): pictured
    # while it runs, then again stopped at once after it starts.
    wide = os.path.join(base, "wide")
    long_scan = wide if os.path.isdir(wide) else "/"
    s.type("#path", long_scan)
    s.click("#scanBtn")
    s.wait("return !document.getElementById('scanView').hidden", what="the scan view")
    s.screenshot(os.path.join(out, "02-scanning-light.png"))
    running = s.script("return !document.getElementById('scanView').hidden")
    figure(f"scan view still showing after the screenshot: {running}")
    s.wait("return !document.getElementById('resultView').hidden", timeout=240, what="the long scan's result")
    t0 = time.perf_counter()
    s.click("#scanBtn")
    s.wait("return !document.getElementById('scanView').hidden", what="the scan view")
    s.click("#cancelBtn")
    s.wait("return document.getElementById('scanView').hidden", timeout=60, what="the stopped scan")
    figure(f"scan of {long_scan} stopped from the page after {(time.perf_counter() - t0) * 1000:.0f} ms")
    notes = s.script("return document.getElementById('resultView').hidden ? 'result hidden' :"
                     " document.querySelector('.notes') ? document.querySelector('.notes').textContent : ''")
    figure(f"after stopping: {notes}")
    s.screenshot(os.path.join(out, "04-stopped-light.png"))
    check("Stopped early" in notes, notes)


@step("dark scheme, start path, local storage kept")
def run_dark(binary, out, base, display):
    drv = harness.Driver(display, env={"GTK_THEME": "Adwaita:dark",
                                       "XDG_DATA_HOME": os.path.join(base, "data"),
                                       "XDG_STATE_HOME": os.path.join(base, "state"), "HOME": base},
                         log_path=os.path.join(out, "driver-dark.log"))
    s = None
    try:
        s, _, t_shown = start_session(drv, binary, [os.path.join(base, "fixture")], view="resultView")
        figure(f"dark: window start to the start path's result shown: {t_shown * 1000:.0f} ms")
        kept = s.script("return localStorage.getItem('ks-e2e-probe')")
        figure(f"local storage from the previous start: {kept!r}")
        dark = s.script("return matchMedia('(prefers-color-scheme: dark)').matches")
        figure(f"dark: prefers-color-scheme dark = {dark}")
        s.wait("return document.querySelectorAll('#treeBody > tr').length > 1", what="the tree's rows")
        s.screenshot(os.path.join(out, "05-result-dark.png"))
        bg = s.script("return getComputedStyle(document.body).backgroundColor")
        figure(f"dark: body background {bg}")
        check(dark, "GTK_THEME=Adwaita:dark did not reach prefers-color-scheme")
        check(kept == "kept", "local storage did not survive a restart")
    finally:
        if s:
            s.close()
        drv.close()


@step("no display: a fatal line and exit code 1")
def no_display_check(binary):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")  # GTK's own allocations live until exit
    r = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=30 * harness.SLOW)
    check(r.returncode == 1, f"exit code {r.returncode}")
    check(re.fullmatch(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d cannot open the window: .+\n", r.stderr), repr(r.stderr))
    check(r.stdout == "", repr(r.stdout))


@step("started without WebDriver: the window appears")
def direct_start(binary, display, base, out):
    env = harness.window_env(display, {"HOME": base, "XDG_DATA_HOME": os.path.join(base, "data"),
                                       "XDG_STATE_HOME": os.path.join(base, "state")})
    env.pop("KS_WEBDRIVER_AUTOMATION", None)
    log_path = os.path.join(out, "direct-start.log")
    t0 = time.perf_counter()
    with open(log_path, "w") as log:
        p = subprocess.Popen(harness.private_bus() + [binary], env=env, start_new_session=True,
                             stdout=log, stderr=subprocess.STDOUT)
        try:
            wid = harness.wait_window(display, WINDOW_TITLE, timeout=30)
            if not wid:
                with open(log_path, errors="replace") as f:
                    said = f.read()[-2000:]
                state = "still running" if p.poll() is None else f"ended with {p.returncode}"
                check(False, f"no window after 30 s; the program is {state}; it said:\n{said}")
            figure(f"program start to window shown (no WebDriver): {(time.perf_counter() - t0) * 1000:.0f} ms")
        finally:
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(10)


def main():
    a = harness.parse_args()
    no_display_check(a.binary)
    if harness.tools_missing():
        return harness.SKIP
    os.makedirs(a.out, exist_ok=True)
    display = harness.Display()
    try:
        with tempfile.TemporaryDirectory(prefix="ks-e2e-") as base:
            direct_start(a.binary, display, base, a.out)
            harness.session(run_light, a.binary, a.out, base, display)
            run_dark(a.binary, a.out, base, display)
    finally:
        display.close()
    return harness.finish(a.out)


if __name__ == "__main__":
    sys.exit(main())
