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
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import serve_security  # noqa: E402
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


def scan_from_bridge(s, folder, timeout=120):
    """StartScan from the page, then waits for "done" or "failed"."""
    s.script(harness.EVENT_HOOK)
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
        sh = harness.WindowShell(display)
        window_checks(s, sh)
        bridge_checks(s)
        fixture_checks(s, base, out, sh)
        if os.environ.get("KS_E2E_NO_WIDE"):
            # Under ThreadSanitizer the web engine's collector, which stops its
            # threads with signals that the sanitizer holds back, stalls on
            # pages this large (here and in the long scan below).
            print("SKIP a folder with 100,000 subfolders: " + os.environ["KS_E2E_NO_WIDE"], flush=True)
        else:
            wide_checks(s, base)
        page_checks(s, base, out, sh)
        layout_checks(s, sh, base, out)
        drive_checks(s, sh, out)
        pictures(s, sh, base, out, (False,))
    finally:
        if s:
            s.close()
        drv.close()


@step("window: title, size, page")
def window_checks(s, sh):
    check(s.title() == "Kestrune Scan", f"page title {s.title()!r}")
    if sh.kind == "window":
        wid = harness.wait_window(sh.display, WINDOW_TITLE)
        check(wid, "no window titled " + WINDOW_TITLE)
        geo = harness.xdotool(sh.display, "getwindowgeometry", wid).stdout
        check("1280x820" in geo, f"window geometry: {geo!r}")
    inner = s.script("return [window.innerWidth, window.innerHeight, location.href,"
                     " getComputedStyle(document.body).backgroundColor]")
    figure(f"page viewport {inner[0]}x{inner[1]} at {inner[2]}, body background {inner[3]}")
    check(inner[2] == sh.page_url, inner[2])
    if sh.kind == "browser":
        check(inner[:2] == [1280, 820], f"viewport {inner[:2]}")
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
    if sh.kind == "browser":
        return  # a browser goes where its user sends it; the frame below is the window's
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
    errors = s.script(harness.POST + """
      const msg = (p) => p.then(v => 'resolved ' + JSON.stringify(v), e => String(e && e.message || e));
      return Promise.all([
        msg(post(JSON.stringify({method: 'NoSuchMethod', args: []}))),
        msg(post(JSON.stringify({method: 'Children', args: ['x']}))),
        msg(post('not json')),
        msg(post(JSON.stringify({method: 'Summary'}))),
      ]);""")
    figure(f"bridge errors: {errors}")
    check(all(not e.startswith("resolved") for e in errors), errors)
    check("bad call" in errors[2], errors[2])
    # Overlapping calls all get their own answers.
    many = s.script(harness.POST + """
      return Promise.all(Array.from({length: 40}, () =>
        post(JSON.stringify({method: 'Info', args: []})).then(v => JSON.parse(v).Platform)));""")
    check(many == ["linux"] * 40, many)


@step("scan of a known folder through the bridge")
def fixture_checks(s, base, out, sh):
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
    if sh.kind != "window":
        return  # a browser has no save dialog: its exports are downloads (page_checks)
    display = sh.display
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
    t = s.script(harness.POST + "const t0 = performance.now();"
                 " return post(JSON.stringify({method: 'Children', args: [0]}))"
                 ".then((v) => JSON.parse(v) && performance.now() - t0)")
    figure(f"Children again: {t:.1f} ms")
    # The page's tree holds the folder's rows but draws only those in view;
    # scrolled to its end it shows the last of them, the grouped rest.
    scan_from_page(s, wide)
    s.wait("const m = document.getElementById('tab-folders').treeModel(); return m.length === arguments[0] + 1",
           len(kids), what="the tree's model")
    drawn = s.script("return document.querySelectorAll('#treeBody > tr').length")
    check(drawn < 100, f"{drawn} rows in the page for {len(kids) + 1}")
    # Scrolled down again at every look, should the page have grown since.
    end = s.wait("""
      const b = document.querySelector('.panels');
      b.scrollTop = b.scrollHeight;
      const rows = [...document.querySelectorAll('#treeBody > tr')], last = rows[rows.length - 1];
      const count = document.getElementById('treeBody').closest('table').getAttribute('aria-rowcount');
      if (!last || last.getAttribute('aria-rowindex') !== count) return null;
      const box = document.querySelector('.panels').getBoundingClientRect(), at = last.getBoundingClientRect();
      return {count, drawn: rows.length, names: rows.slice(-2).map(r => r.querySelector('.label').textContent),
              inView: at.top >= box.top && at.bottom <= box.bottom + 1,
              model: document.getElementById('tab-folders').treeModel().slice(-1)[0].name};""",
                 timeout=10, what="the tree's last row drawn")
    figure(f"the tree scrolled to its end: {end}")
    check(end["names"] == [kids[-2]["Name"], kids[-1]["Name"]] and end["names"][1] == "99,000 smaller folders", end)
    check(end["count"] == str(len(kids) + 2) and end["inView"] and end["drawn"] < 100, end)
    check(end["model"] == end["names"][1], end)


def visible(s, id_):
    return s.script("const e = document.getElementById(arguments[0]);"
                    " return !!e && !e.hidden && e.offsetParent !== null", id_)


def scan_from_page(s, folder):
    s.type("#path", folder)
    s.click("#scanBtn")
    s.wait("return !document.getElementById('resultView').hidden", timeout=240, what="the result view")


@step("the page: start view, scan, result, tree, size mode, export, stop")
def page_checks(s, base, out, sh):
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
    if sh.kind == "window":
        # Export through the page's menu and the real dialog.
        target = os.path.join(base, "from the page.csv")
        s.click("#exportBtn")
        s.click("[data-export='folders']")
        check(harness.answer_dialog(sh.display, "Save folders as CSV", target), "no save dialog from the menu")
        deadline = time.time() + 20 * harness.SLOW
        while not os.path.exists(target) and time.time() < deadline:
            time.sleep(0.1)
        check(os.path.exists(target), "the page's export wrote nothing")
    else:
        download_checks(s, folder, sh)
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
        pictures(s, harness.WindowShell(display), base, out, (True,))
    finally:
        if s:
            s.close()
        drv.close()


@step("a saved scan: opened from the command line, compared and opened from the Export menu")
def run_saved_scan(binary, out, base, display):
    fixture = os.path.join(base, "fixture")
    saved = os.path.join(base, "fixture.ksc.gz")
    other = os.path.join(base, "gamma.ksc.gz")
    for folder, path in ((fixture, saved), (os.path.join(fixture, "gamma"), other)):
        r = subprocess.run([binary, "-q", "-scan", folder, "-save", path], capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f"-save failed: {r.stderr}")
    drv = harness.Driver(display, env={"XDG_DATA_HOME": os.path.join(base, "data"),
                                       "XDG_STATE_HOME": os.path.join(base, "state"), "HOME": base},
                         log_path=os.path.join(out, "driver-saved.log"))
    s = None
    where = "return document.querySelector('#summary .where').textContent"
    try:
        s, _, t_shown = start_session(drv, binary, ["-load", saved], view="resultView")
        figure(f"window start on a saved scan to its result shown: {t_shown * 1000:.0f} ms")
        line = s.script(where)
        figure(f"saved scan's line: {line}")
        check("loaded from the saved scan fixture.ksc.gz" in line and line.startswith(fixture), line)
        s.wait("return document.querySelectorAll('#treeBody > tr').length > 1", what="the tree's rows")
        s.screenshot(os.path.join(out, "06-saved-scan.png"))

        s.click("#exportBtn")
        s.click("[data-scan='compare']")
        check(harness.answer_dialog(display, "Compare with a saved scan", saved, opening=True), "no open dialog to compare")
        shown = s.wait("const t = document.getElementById('toast');"
                       " return document.getElementById('compareSel').value === arguments[0] ? 'compared'"
                       " : !t.hidden && t.textContent", saved, timeout=20 * harness.SLOW,
                       what="the comparison with the saved scan")
        check(shown == "compared", shown)
        check(s.script("return !!document.querySelector('#summary .delta')"), "no change shown")

        s.click("#exportBtn")
        s.click("[data-scan='open']")
        check(harness.answer_dialog(display, "Open saved scan", other, opening=True), "no open dialog")
        s.wait("return document.querySelector('#summary .where').textContent.includes('gamma.ksc.gz')",
               timeout=20 * harness.SLOW, what="the other saved scan shown")
        check(s.script("return document.getElementById('compareSel').value") == "", "the comparison stayed")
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


# ------------------------------------------------------------------ in a browser

def fixture_folders(folder):
    """Every folder of the fixture (itself included) with its size."""
    sizes = {}
    for dirpath, _, names in os.walk(folder):
        n = sum(os.path.getsize(os.path.join(dirpath, f)) for f in names)
        d = dirpath
        while True:
            sizes[d] = sizes.get(d, 0) + n
            if d == folder:
                break
            d = os.path.dirname(d)
    return sizes


def wait_download(folder, before, timeout=30):
    """The one new, complete file in the download folder."""
    deadline = time.time() + timeout * harness.SLOW
    while time.time() < deadline:
        names = set(os.listdir(folder))
        new = names - before
        if new and not any(n.endswith((".crdownload", ".tmp")) or n.startswith(".") for n in names):
            check(len(new) == 1, f"several downloads: {sorted(new)}")
            return os.path.join(folder, new.pop())
        time.sleep(0.1)
    raise AssertionError(f"nothing downloaded; the folder holds {sorted(os.listdir(folder))}")


def download_feature(s):
    """Why downloads cannot be checked, or None when they can."""
    info, _ = s.call("Info")
    if info.get("NativeDialogs") is not False:
        return "this shell has native dialogs"
    status = s.script("return fetch('/download?what=csv&table=folders').then(r => r.status)")
    if status == 404:
        return "the program serves no downloads yet (GET /download answers 404)"
    return None


def attachment_name(s, query):
    """The file name the program proposes for a download."""
    disp = s.script("return fetch('/download?' + arguments[0]).then(r => r.headers.get('Content-Disposition'))",
                    query)
    m = re.search(r'filename="([^"]+)"', disp or "")
    check(m and disp.startswith("attachment"), f"Content-Disposition {disp!r}")
    return m.group(1)


@step("export as a download: the menu, the file, its rows")
def download_checks(s, folder, sh):
    why = download_feature(s)
    if why:
        print(f"SKIP export as a download: {why}", flush=True)
        return
    for query, export, suffix in (("what=csv&table=folders", "folders", ".csv"), ("what=html", "html", ".html")):
        before = set(os.listdir(sh.downloads))
        s.click("#exportBtn")
        s.click(f"[data-export='{export}']")
        path = wait_download(sh.downloads, before)
        name = attachment_name(s, query)
        figure(f"downloaded {os.path.basename(path)} ({os.path.getsize(path)} bytes)")
        check(os.path.basename(path) == name and name.endswith(suffix), f"{path} for {name!r}")
        s.wait("return document.getElementById('toast').textContent.includes(arguments[0])", name,
               timeout=10, what="the notice naming the file")
        if export == "html":
            with open(path, encoding="utf-8") as f:
                page = f.read()
            check(page.lstrip().lower().startswith("<!doctype html") and folder in page, page[:200])
            continue
        with open(path, newline="", encoding="utf-8-sig") as f:
            rows = list(csv.reader(f))
        check(rows[0][:2] == ["Path", "Size (bytes)"], rows[0])
        got = {r[0]: int(r[1]) for r in rows[1:]}
        check(got == fixture_folders(folder), f"{got} for {fixture_folders(folder)}")


CHOOSER = 'dialog[data-dialog="folders"]'


def chooser_names(s):
    return s.script("return [...document.querySelectorAll(arguments[0] + ' [data-folder]')]"
                    ".map(b => b.dataset.folder)", CHOOSER)


def chooser_go(s, css, before):
    """Clicks `css` in the chooser; waits for another list of folders."""
    s.click(f"{CHOOSER} {css}")
    # Both lists are written by the page's JSON.stringify: Python's spacing
    # would make every list of two or more names look changed at once.
    s.wait("return JSON.stringify([...document.querySelectorAll(arguments[0] + ' [data-folder]')]"
           ".map(b => b.dataset.folder)) !== JSON.stringify(arguments[1])", CHOOSER, before,
           timeout=15, what="the chooser's next folder")
    # Under load a list can show while the last request is still out: the
    # list is read once nothing is on its way and it read the same twice.
    last = None
    for _ in range(int(100 * harness.SLOW)):
        now = s.script("const l = document.querySelector(arguments[0] + ' .fc-list');"
                       " return l && l.hasAttribute('aria-busy') ? null : JSON.stringify([...document.querySelectorAll("
                       "arguments[0] + ' [data-folder]')].map(b => b.dataset.folder))", CHOOSER)
        if now is not None and now == last:
            return
        last = now
        time.sleep(0.05)


@step("Browse…: the page's own folder chooser")
def chooser_checks(s, base, out):
    info, _ = s.call("Info")
    try:
        s.call("Subfolders", "")
    except WebDriverError as e:
        print(f"SKIP the page's folder chooser: the program lists no subfolders yet ({e})", flush=True)
        return
    if info.get("NativeDialogs") is not False:
        print("SKIP the page's folder chooser: this shell has native dialogs", flush=True)
        return
    target = os.path.join(base, "fixture", "alpha")
    open_ = ("const d = document.querySelector(arguments[0]); return !!d && d.open"
             " && d.querySelectorAll('[data-folder]').length > 0")
    s.script("document.getElementById('path').value = ''; return 1")
    s.click("#browseBtn")
    s.wait(open_, CHOOSER, what="the folder chooser")
    # Up to the top (where it starts may be the top already), then down to
    # the target one folder at a time.
    for _ in range(64):
        if not s.script("const b = document.querySelector(arguments[0] + ' [data-act=up]');"
                        " return !!b && !b.disabled && !b.hidden && b.offsetParent !== null", CHOOSER):
            break
        chooser_go(s, "[data-act=up]", chooser_names(s))
    for part in target.strip("/").split("/"):
        names = chooser_names(s)
        check(part in names, f"{part!r} not among {names[:40]}")
        chooser_go(s, f'[data-folder="{part}"]', names)
    check(chooser_names(s) == ["beta"], chooser_names(s))
    s.screenshot(os.path.join(out, "chooser.png"))
    s.click(f"{CHOOSER} [data-act=choose]")
    s.wait("return !document.querySelector(arguments[0]).open", CHOOSER, what="the chooser closed")
    check(s.script("return document.getElementById('path').value") == target,
          s.script("return document.getElementById('path').value"))
    # Cancelled, it leaves the path as it was.
    s.click("#browseBtn")
    s.wait(open_, CHOOSER, what="the folder chooser again")
    s.click(f"{CHOOSER} [data-act=cancel]")
    s.wait("return !document.querySelector(arguments[0]).open", CHOOSER, what="the cancelled chooser closed")
    check(s.script("return document.getElementById('path').value") == target, "a cancelled chooser changed the path")


# ------------------------------------------------------------------ layout
# The window's smallest size is 900 x 560; the page must hold there and at
# every size above it.

# What the layout looks like now: the toolbar's controls taller than one
# line (wrapped), its label and drive texts cut short, its rows spilling
# past their width, the page's own width, and where the footer is.
LAYOUT = """
  const px = (v) => parseFloat(v) || 0;
  const shown = (e) => e.offsetParent !== null;
  const name = (e) => e.id || e.textContent.trim().replace(/\\s+/g, ' ').slice(0, 40);
  const wrapped = [];
  for (const e of document.querySelectorAll('header.top button, .toolbar button, .toolbar label, .toolbar select, .toolbar input')) {
    if (!shown(e) || e.closest('.menu')) continue;
    const cs = getComputedStyle(e);
    const line = cs.lineHeight === 'normal' ? 1.4 * px(cs.fontSize) : px(cs.lineHeight);
    const inner = e.clientHeight - px(cs.paddingTop) - px(cs.paddingBottom) - px(cs.borderTopWidth) - px(cs.borderBottomWidth);
    if (inner > 1.5 * line) wrapped.push([name(e), Math.round(inner), Math.round(line)]);
  }
  const cut = [...document.querySelectorAll('.opts label > span, .drive-chip > span:first-child')]
    .filter((e) => shown(e) && e.scrollWidth > e.clientWidth + 1).map(name);
  const spill = [...document.querySelectorAll('header.top, .toolbar > *, .drives, .summary, .tabs')]
    .filter((e) => shown(e) && e.scrollWidth > e.clientWidth + 1 && !e.matches('.tabs')).map((e) => e.className);
  const foot = document.querySelector('footer').getBoundingClientRect();
  const heights = Object.fromEntries(['header.top', '.toolbar', '.summary', '.tabs', 'footer']
    .map((c) => [c, Math.round(document.querySelector(c).getBoundingClientRect().height)]));
  return {wrapped, cut, spill, pageWidth: document.documentElement.scrollWidth, pageHeight: document.documentElement.scrollHeight,
          width: innerWidth, height: innerHeight, footTop: foot.top, footBottom: foot.bottom, heights};
"""

# Tree rows wholly in view: under the sticky header, above the panel's end.
VISIBLE_ROWS = """
  const box = document.querySelector('.panels').getBoundingClientRect();
  const head = document.querySelector('#tab-folders thead').getBoundingClientRect();
  const top = Math.max(box.top, head.bottom), bottom = Math.min(box.bottom, innerHeight);
  const kinds = ['folder', 'files', 'more'];  // rows of the tree, not any spacer a list may hold
  return [...document.querySelectorAll('#treeBody > tr')].filter((r) => {
    if (!kinds.some((k) => r.classList.contains(k))) return false;
    const b = r.getBoundingClientRect();
    return b.height > 0 && b.top >= top - 1 && b.bottom <= bottom + 1;
  }).length;
"""

MAP_BOX = """
  const r = document.getElementById('mapArea').getBoundingClientRect();
  const foot = document.querySelector('footer').getBoundingClientRect();
  return {top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height, footTop: foot.top,
          width: innerWidth, height_: innerHeight};
"""


def check_layout(s, what):
    """The toolbar and the page as they must be at any size; returns the report."""
    r = s.script(LAYOUT)
    check(not r["wrapped"], f"{what}: toolbar controls on more than one line (name, height, line): {r['wrapped']}")
    check(not r["cut"], f"{what}: texts cut short: {r['cut']}")
    check(not r["spill"], f"{what}: rows wider than the window: {r['spill']}")
    check(r["pageWidth"] <= r["width"] and r["pageHeight"] <= r["height"],
          f"{what}: the page is {r['pageWidth']}x{r['pageHeight']} in a {r['width']}x{r['height']} window")
    check(r["footBottom"] <= r["height"] + 0.5, f"{what}: the footer ends at {r['footBottom']}, below the window")
    return r


def check_map(s, what):
    m = s.script(MAP_BOX)
    check(m["top"] >= 0 and m["left"] >= 0 and m["right"] <= m["width"] + 0.5 and m["bottom"] <= m["footTop"] + 0.5,
          f"{what}: the map at {m} is not inside the window above the footer")
    check(m["height"] >= 100, f"{what}: the map is only {m['height']} px high")
    return m


def resize(s, sh, width, height):
    """The page at width x height in either shell."""
    sh.resize(s, width, height)
    s.wait("return innerWidth === arguments[0] && innerHeight === arguments[1]", width, height,
           timeout=10, what=f"a {width}x{height} page")


def scan_to_result(s, folder):
    """Scans `folder` from the page and waits for its own result (the view
    before may show another folder's)."""
    s.type("#path", folder)
    s.click("#scanBtn")
    s.wait("const w = document.querySelector('#summary .where');"
           " return !document.getElementById('resultView').hidden && document.getElementById('cancelBtn').hidden"
           " && !!w && w.textContent.startsWith(arguments[0] + ' \u00b7 ')", folder, timeout=240,
           what=f"the result of {folder}")


def reload(s):
    """Loads the page again and waits until it has asked for its facts and
    drives (so a start folder's scan, if any, has been asked for)."""
    s.script("window.__ksOld = true; location.reload(); return 1")
    s.wait("return !window.__ksOld && document.readyState === 'complete'"
           " && document.querySelectorAll('#drives .drive-chip').length > 0", what="the page loaded again")


def make_many(base, count=14):
    """A folder of `count` subfolders, each with one file of its own size."""
    root = os.path.join(base, "many")
    if not os.path.isdir(root):
        for i in range(count):
            os.makedirs(os.path.join(root, f"folder-{i:02}"))
            with open(os.path.join(root, f"folder-{i:02}", "data.bin"), "wb") as f:
                f.write(b"m" * 1000 * (i + 1))
    return root


def open_tab(s, name):
    s.click(f".tabs .tab[data-tab={name}]")
    s.wait("return !document.getElementById('tab-' + arguments[0]).hidden", name, what=f"the {name} tab")


@step("layout at 900x560: one line per toolbar control, eight folder rows, the map inside the window")
def layout_checks(s, sh, base, out):
    many = make_many(base)
    resize(s, sh, 900, 560)
    try:
        # Remembered, for the comparison below.
        s.script("const r = document.getElementById('remember'); if (!r.checked) r.click(); return 1")
        scan_to_result(s, many)
        # The scan started before its result showed: in this second at the
        # latest (taken before it, a slow start could fall in the next one).
        first = time.time()
        s.wait("return document.querySelectorAll('#treeBody > tr').length > 8", what="the tree's rows")
        r = check_layout(s, "900x560")
        figure(f"900x560: heights of header, toolbar, summary, tabs, footer {r['heights']}")
        shorts = s.script("return [...document.querySelectorAll('.opts .short')].filter((e) => e.offsetParent)"
                          ".map((e) => [e.textContent, e.title, e.parentNode.querySelector('.long').textContent])")
        figure(f"900x560: labels shortened: {[x[0] for x in shorts]}")
        for text, title, full in shorts:
            check(title.startswith(full + "\n") and not re.search(r"Windows|OneDrive", title),
                  f"the tooltip of {text!r}: {title!r}")
        rows = s.script(VISIBLE_ROWS)
        figure(f"900x560: {rows} folder rows in view")
        check(rows >= 8, f"only {rows} folder rows in view at 900x560")
        s.screenshot(os.path.join(out, "layout-folders-900x560.png"))
        # Compared with the scan before, the summary has a change figure and
        # the compare control, and the rows still show. (A saved scan is
        # named by the second it started in: the next one starts in another.)
        time.sleep(max(0.0, int(first) + 1.05 - time.time()))
        # (The result hidden first: the wait is then for this scan's own.)
        s.script("document.getElementById('resultView').hidden = true; return 1")
        scan_from_page(s, many)
        s.wait("const c = document.getElementById('compareSel'); return !!c && c.options.length > 1", what="an earlier scan")
        s.script("const c = document.getElementById('compareSel'); c.value = c.options[1].value;"
                 " c.dispatchEvent(new Event('change', {bubbles: true})); return 1")
        s.wait("return !!document.querySelector('#summary .delta')"
               " && document.querySelectorAll('#treeBody > tr').length > 8", what="the comparison")
        check_layout(s, "900x560 compared")
        rows = s.script(VISIBLE_ROWS)
        figure(f"900x560 compared with the scan before: {rows} folder rows in view")
        check(rows >= 8, f"only {rows} folder rows in view at 900x560 with a comparison")
        s.screenshot(os.path.join(out, "layout-compared-900x560.png"))
        open_tab(s, "map")
        s.wait("return document.querySelectorAll('#mapArea .tm-box').length > 0", what="the map")
        m = check_map(s, "900x560")
        figure(f"900x560: map {m['top']:.0f} to {m['bottom']:.0f} px, footer from {m['footTop']:.0f} px")
        check_layout(s, "900x560 on the Map tab")
        # Every width from the smallest up holds too (the labels take their
        # full texts back as the room grows).
        for w in (960, 1040, 1120, 1200):
            resize(s, sh, w, 560)
            check_layout(s, f"{w}x560")
            check_map(s, f"{w}x560")
        open_tab(s, "folders")
    finally:
        resize(s, sh, 1280, 820)


# Six drives under one long folder, for a page in a browser: its calls are
# answered here before they reach the program.
LONG_MOUNTS = [f"/srv/backup/storage-array-01/projects/{n}"
               for n in ("client-alpha", "client-beta", "client-gamma", "archive 2023", "archive 2024", "scratch")]
DRIVES_HOOK = """
(() => {
  const drives = %s;
  const real = window.fetch.bind(window);
  window.fetch = (url, init) => {
    try {
      if (String(url).endsWith('/call') && init && JSON.parse(init.body).method === 'Drives')
        return Promise.resolve(new Response(JSON.stringify(drives), {status: 200, headers: {'Content-Type': 'application/json'}}));
    } catch (e) { /* not a call of ours */ }
    return real(url, init);
  };
})();
"""

# The drive buttons and the "+n" menu as shown.
CHIPS = """
  const chips = [...document.querySelectorAll('#drives .drive-chip')];
  const more = document.getElementById('drivesMore');
  const row = document.querySelector('.pathbox').getBoundingClientRect();
  const input = document.getElementById('path').getBoundingClientRect();
  return {chips: chips.map((c) => ({text: c.firstElementChild.textContent, title: c.title, shown: c.offsetParent !== null,
                                     top: c.getBoundingClientRect().top, right: c.getBoundingClientRect().right})),
          more: more.offsetParent !== null ? more.textContent : null, rowTop: row.top, inputLeft: input.left,
          inputWidth: input.width};
"""


def cut_ok(text, path, most=24):
    """`text` is `path` cut in its middle: its start, "…", its last folder."""
    if len(path) <= most:
        return text == path
    head, sep, tail = text.partition("\u2026")
    last = path.rsplit("/", 1)[1]
    return sep and len(text) <= most and path.startswith(head) and tail.endswith(last) and path.endswith(tail)


@step("drive buttons: long mount points cut in the middle, the whole path in the tooltip, the rest in a menu")
def drive_checks(s, sh, out):
    if sh.kind == "browser":
        drives = [{"Path": p, "Label": "", "Type": "Local", "Total": 500 * 1024 ** 3, "Free": (i + 1) * 10 * 1024 ** 3}
                  for i, p in enumerate(LONG_MOUNTS)]
        hook = s.cdp("Page.addScriptToEvaluateOnNewDocument", source=DRIVES_HOOK % json.dumps(drives))["identifier"]
    else:
        drives = None  # the machine's own: nothing can stand in for them in the window
        hook = None
    try:
        resize(s, sh, 900, 560)
        reload(s)
        if drives:
            s.wait("return document.querySelectorAll('#drives .drive-chip').length === arguments[0]", len(drives),
                   what="the drive buttons")
        c = s.script(CHIPS)
        figure(f"drive buttons at 900x560: {[x['text'] for x in c['chips'] if x['shown']]}, more: {c['more']}")
        # Each button by the first line of its tooltip: the drive's whole
        # path (and label). The machine's drives may change meanwhile (other
        # programs mount and unmount): those no longer there are left out.
        lines = {d["Path"] + (f" ({d['Label']})" if d.get("Label") else ""): d for d in (drives or s.call("Drives")[0])}
        if drives:
            want = [f"{d['Path']}\n{(i + 1) * 10}.0 GB free of 500 GB" for i, d in enumerate(drives)]
            check([x["title"] for x in c["chips"]] == want, c["chips"])
        for x in c["chips"]:
            first, _, rest = x["title"].partition("\n")
            d = lines.get(first)
            if d is None:
                figure(f"drive {first!r} went away during the test")
                continue
            check(re.fullmatch(r"[\d.]+ [KMGTPE]?B free of [\d.]+ [KMGTPE]?B", rest), x)
            check(cut_ok(x["text"], d["Path"]), f"{x['text']!r} for {d['Path']!r}")
        shown = [x for x in c["chips"] if x["shown"]]
        check(shown and c["chips"][:len(shown)] == shown, "the buttons shown are not the first ones")
        check(all(abs(x["top"] - shown[0]["top"]) < 1 for x in shown), f"drive buttons on two lines: {shown}")
        check(shown[-1]["right"] <= c["inputLeft"] and c["inputWidth"] >= 180, c)
        hidden = len(c["chips"]) - len(shown)
        check((c["more"] is None) == (hidden == 0) and (not hidden or c["more"] == f"+{hidden} \u25be"), c["more"])
        check_layout(s, "900x560 with these drives")
        if sh.kind == "browser":
            check(hidden > 0, "six long mount points all fit at 900 px")
            distinct = {x["text"] for x in c["chips"]}
            check(len(distinct) == len(c["chips"]), f"buttons that read the same: {sorted(x['text'] for x in c['chips'])}")
        if hidden:
            s.click("#drivesMore")
            items = s.script("return [...document.querySelectorAll('#drivesMenu button')].filter((b) => b.offsetParent)"
                             ".map((b) => [b.querySelector('.dp').textContent, b.title])")
            check([i[1] for i in items] == [x["title"] for x in c["chips"][len(shown):]], items)
            check(all(i[1].startswith(i[0]) for i in items), f"the menu names drives by their whole paths: {items}")
            s.screenshot(os.path.join(out, "drives-menu-900x560.png"))
            m = s.script("const r = document.getElementById('drivesMenu').getBoundingClientRect();"
                         " return [r.right <= innerWidth, r.bottom <= innerHeight]")
            check(m == [True, True], f"the drive menu leaves the window: {m}")
            s.script("document.body.click(); return 1")
    finally:
        if hook:
            s.cdp("Page.removeScriptToEvaluateOnNewDocument", identifier=hook)
        resize(s, sh, 1280, 820)
        reload(s)


# A folder whose scan lasts long enough to be pictured running (and is
# stopped right after).
LONG_SCAN = "/"


@step("pictures: light and dark, 1280x820 and 900x560")
def pictures(s, sh, base, out, schemes):
    """Every view at both sizes in each scheme of `schemes` (dark or not:
    a browser is told, the window has the one it was started in)."""
    folder = os.path.join(base, "fixture")
    nothing = os.path.join(base, "nothing here")
    os.makedirs(nothing, exist_ok=True)
    for dark in schemes:
        if sh.kind == "browser":
            s.set_dark(dark)
        scheme = "dark" if dark else "light"
        for w, h in ((1280, 820), (900, 560)):
            size = f"{w}x{h}"
            resize(s, sh, w, h)
            reload(s)
            v = s.script("return ['startView', 'scanView', 'resultView'].find((v) => !document.getElementById(v).hidden)")
            check(s.script("return matchMedia('(prefers-color-scheme: dark)').matches") == dark, scheme)
            if v == "startView":  # else the window was started on a folder, and shows it
                s.screenshot(os.path.join(out, f"start-{scheme}-{size}.png"))
                check_layout(s, f"start view {scheme} {size}")
            else:
                s.wait("return !document.getElementById('resultView').hidden", timeout=120, what="the start folder")
            # A scan running, pictured with its live list, then stopped.
            s.type("#path", LONG_SCAN)
            s.click("#scanBtn")
            s.wait("return !document.getElementById('scanView').hidden", what="the scan view")
            s.wait("return document.getElementById('scanView').hidden"
                   " || document.querySelectorAll('#liveList .live-row').length >= 3", what="the live list")
            s.screenshot(os.path.join(out, f"scanning-{scheme}-{size}.png"))
            check_layout(s, f"scan view {scheme} {size}")
            # (Clicked by the page's own hand: the scan may end meanwhile.)
            s.script("const b = document.getElementById('cancelBtn'); if (!b.hidden) b.click(); return 1")
            s.wait("return !document.getElementById('resultView').hidden", timeout=120, what="the stopped scan")
            scan_to_result(s, folder)
            s.wait("return document.querySelectorAll('#treeBody > tr').length > 1", what="the tree's rows")
            s.screenshot(os.path.join(out, f"folders-{scheme}-{size}.png"))
            check_layout(s, f"folders {scheme} {size}")
            open_tab(s, "map")
            s.wait("return document.querySelectorAll('#mapArea .tm-box').length > 0", what="the map")
            s.screenshot(os.path.join(out, f"map-{scheme}-{size}.png"))
            check_map(s, f"map {scheme} {size}")
            # An empty folder: its result, on the tree and on the map.
            scan_to_result(s, nothing)
            s.wait("return document.querySelectorAll('#treeBody > tr').length > 0", what="the empty folder's rows")
            open_tab(s, "folders")
            s.screenshot(os.path.join(out, f"empty-{scheme}-{size}.png"))
            check_layout(s, f"empty folder {scheme} {size}")
            open_tab(s, "map")
            s.screenshot(os.path.join(out, f"empty-map-{scheme}-{size}.png"))
            check_map(s, f"empty map {scheme} {size}")
            open_tab(s, "folders")
    if sh.kind == "browser":
        s.set_dark(False)
    resize(s, sh, 1280, 820)


def server_env(base):
    return dict(os.environ, HOME=base, XDG_DATA_HOME=os.path.join(base, "data"),
                XDG_STATE_HOME=os.path.join(base, "state"))


def browser_session(chrome, base, name, dark=False):
    s = chrome.session(os.path.join(base, f"profile-{name}"), os.path.join(base, "downloads"), dark=dark)
    harness.viewport(s, 1280, 820)
    return s


def run_browser(binary, out, base):
    chrome = harness.Chromium(out, "light")
    server = s = None
    code = None
    try:
        server = harness.Server([binary, "-serve", "-no-browser"], os.path.join(out, "serve-light.log"),
                                server_env(base))
        t0 = time.perf_counter()
        s = browser_session(chrome, base, "light")
        t_session = time.perf_counter() - t0
        harness.open_page(s, server)
        figure(f"browser start to start view shown: {(time.perf_counter() - t0) * 1000:.0f} ms "
               f"(session ready after {t_session * 1000:.0f} ms)")
        s.screenshot(os.path.join(out, "01-start-light.png"))
        sh = harness.BrowserShell(server, os.path.join(base, "downloads"))
        window_checks(s, sh)
        bridge_checks(s)
        fixture_checks(s, base, out, sh)
        if os.environ.get("KS_E2E_NO_WIDE"):
            print("SKIP a folder with 100,000 subfolders: " + os.environ["KS_E2E_NO_WIDE"], flush=True)
        else:
            wide_checks(s, base)
        page_checks(s, base, out, sh)
        chooser_checks(s, base, out)
        serve_security.run(s, server, base, out, scan_from_page)
        layout_checks(s, sh, base, out)
        drive_checks(s, sh, out)
        pictures(s, sh, base, out, (False, True))
        harness.policy_checks(s, out, "light")
    finally:
        if s:
            s.close()
        chrome.close()
        if server:
            code = server.interrupt()
            server.close()
    stopped(code)


@step("Ctrl+C ends the program with exit code 0")
def stopped(code):
    check(code == 0, f"exit code {code}")


@step("dark scheme, start folder")
def run_browser_dark(binary, out, base):
    chrome = harness.Chromium(out, "dark")
    folder = os.path.join(base, "fixture")
    server = s = None
    try:
        server = harness.Server([binary, "-serve", "-no-browser", folder], os.path.join(out, "serve-dark.log"),
                                server_env(base))
        t0 = time.perf_counter()
        s = browser_session(chrome, base, "dark", dark=True)
        harness.open_page(s, server, view="resultView")
        figure(f"dark: browser start to the start folder's result shown: {(time.perf_counter() - t0) * 1000:.0f} ms")
        dark = s.script("return matchMedia('(prefers-color-scheme: dark)').matches")
        s.wait("return document.querySelectorAll('#treeBody > tr').length > 1", what="the tree's rows")
        s.screenshot(os.path.join(out, "05-result-dark.png"))
        bg = s.script("return getComputedStyle(document.body).backgroundColor")
        figure(f"dark: body background {bg}")
        check(dark, "the browser's dark scheme did not reach prefers-color-scheme")
        rgb = [int(v) for v in re.findall(r"\d+", bg)[:3]]
        check(sum(rgb) < 3 * 96, f"a light background in the dark scheme: {bg}")
        summary, _ = s.call("Summary")
        check(summary["RootPath"] == folder, summary["RootPath"])
        harness.policy_checks(s, out, "dark")
    finally:
        if s:
            s.close()
        chrome.close()
        if server:
            server.close()


def main_browser(a):
    if harness.browser_missing():
        return harness.SKIP
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ks-e2e-browser-") as base:
        harness.session(run_browser, a.binary, a.out, base)
        run_browser_dark(a.binary, a.out, base)
    return harness.finish(a.out)


def main():
    a = harness.parse_args()
    if a.shell == "browser":
        return main_browser(a)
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
            run_saved_scan(a.binary, a.out, base, display)
    finally:
        display.close()
    return harness.finish(a.out)


if __name__ == "__main__":
    sys.exit(main())
