#!/usr/bin/env python3
"""The page over HTTP in headless Chromium: starts `kestrune-scan -serve
-no-browser FOLDER`, opens the printed address through chromedriver, waits
for the folder's scan to be shown, scans it again from the path box, and
takes screenshots in the light and the dark colour scheme. Not part of
CTest yet: run it by hand, it prints what it checked and where the
pictures are.

    tests/e2e/serve_look.py build/kestrune-scan FOLDER OUT_DIR [BIG_FOLDER [reconnect]]

It also looks at what a page in a browser has instead of the window's
dialogs: the page's own folder chooser (driven by the keyboard, pictured
in light and dark at 1280x820 and 900x560), an export downloaded to
OUT_DIR/downloads, the notice a dropped file gives, and which actions are
offered.

With BIG_FOLDER it then scans that one, pictures the progress view and
stops it; with "reconnect" too it scans it once more with the event stream
cut (`ss -K`, which needs root) and kept down until the scan has ended,
and checks that the page shows the result once the stream is back.
Saved scans go to OUT_DIR/state, not the user's own folder.
"""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ELEMENT, Session, free_port, request  # noqa: E402


def start_server(binary, folder, out, log):
    env = {**os.environ, "XDG_STATE_HOME": os.path.join(out, "state")}
    proc = subprocess.Popen([binary, "-serve", "-no-browser", folder], stdout=subprocess.PIPE,
                            stderr=log, text=True, start_new_session=True, env=env)
    line = proc.stdout.readline()
    m = re.search(r"(http://127\.0\.0\.1:\d+/#token=[0-9a-f]+)", line)
    if not m:
        stop(proc)
        raise RuntimeError(f"no address printed: {line!r}")
    return proc, m.group(1)


def start_driver(log):
    port = free_port()
    proc = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    url = f"http://127.0.0.1:{port}"
    deadline = time.time() + 20
    while True:
        try:
            request("GET", url + "/status")
            return proc, url
        except OSError:
            if time.time() > deadline or proc.poll() is not None:
                stop(proc)
                raise RuntimeError("chromedriver did not answer")
            time.sleep(0.05)


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def shown(s):
    return s.script("return ['startView', 'scanView', 'resultView']"
                    ".filter(v => !document.getElementById(v).hidden)")


def server_call(address, method, *args):
    """A call from outside the page, with the session the token gives."""
    import json
    import urllib.request
    base, token = address.split("/#token=")
    req = urllib.request.Request(base + "/session", data=token.encode(), method="POST",
                                 headers={"Origin": base})
    with urllib.request.urlopen(req, timeout=10) as r:
        cookie = r.headers["Set-Cookie"].split(";")[0]
    req = urllib.request.Request(base + "/call", data=json.dumps({"method": method, "args": list(args)}).encode(),
                                 method="POST", headers={"Origin": base, "Cookie": cookie})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


KEYS = {"down": "\ue015", "up": "\ue013", "enter": "\ue007", "backspace": "\ue003", "escape": "\ue00c"}


def press(s, key):
    """Sends a key to the element in focus."""
    active = s._do("GET", "/element/active")
    s._do("POST", f"/element/{active[ELEMENT]}/value", {"text": KEYS[key]})


def chooser_state(s):
    return s.script("""
        const d = document.querySelector('[data-dialog="folders"]');
        const a = document.activeElement;
        return {open: d.open, path: [...d.querySelectorAll('.crumb')].map(b => b.textContent).join(' › '),
                rows: d.querySelectorAll('[data-folder]').length,
                focus: a && (a.dataset.folder || a.id || a.textContent),
                error: document.getElementById('fcError').hidden ? '' : document.getElementById('fcError').textContent};""")


def look_at_browser_parts(s, out, folder):
    """The chooser, a download, a drop and the actions offered, in a browser."""
    cdp = lambda cmd, **params: s._do("POST", "/goog/cdp/execute", {"cmd": cmd, "params": params})
    scheme = lambda v: cdp("Emulation.setEmulatedMedia", features=[{"name": "prefers-color-scheme", "value": v}])
    print("offered:", s.script("""return {runAsRoot: !document.getElementById('adminBtn').hidden,
        showInFileManager: !document.querySelector('#ctxMenu [data-act="explorer"]').hidden}"""))

    # The chooser, from a path that does not exist: its error, then "/".
    s.type("#path", "/no/such/folder")
    s.click("#browseBtn")
    s.wait("return document.querySelector('[data-dialog=\"folders\"]').open"
           " && document.querySelectorAll('[data-folder]').length > 0", what="the chooser")
    print("chooser from a missing folder:", chooser_state(s))
    s.screenshot(os.path.join(out, "chooser-error.png"))
    # Down to the folder scanned, by keys: a letter jumps, Enter opens.
    parts = [p for p in folder.split("/") if p]
    for name in parts:
        s.script("const b = [...document.querySelectorAll('[data-folder]')].find(b => b.dataset.folder === arguments[0]);"
                 " b.focus(); return 1", name)
        press(s, "enter")
        s.wait("return document.querySelector('.crumb.here').textContent === arguments[0]", name, what="folder " + name)
    press(s, "down")
    print("chooser at the folder:", chooser_state(s))
    # The page's own size (the window's frame would take from it): the
    # window's opening size and its smallest.
    for w, h in [(1280, 820), (900, 560)]:
        cdp("Emulation.setDeviceMetricsOverride", width=w, height=h, deviceScaleFactor=1, mobile=False)
        for v in ["light", "dark"]:
            scheme(v)
            s.screenshot(os.path.join(out, f"chooser-{v}-{w}.png"))
    scheme("light")
    cdp("Emulation.clearDeviceMetricsOverride")
    press(s, "backspace")
    s.wait("return document.querySelector('.crumb.here').textContent === arguments[0]", parts[-2] if len(parts) > 1 else "/",
           what="up")
    print("after Backspace:", chooser_state(s))
    s.click('[data-dialog="folders"] [data-act="choose"]')
    print("path box after choosing:", s.script("return document.getElementById('path').value"),
          "dialog open:", s.script("return document.querySelector('[data-dialog=\"folders\"]').open"))
    s.type("#path", folder)

    # An export, downloaded.
    downloads = os.path.join(out, "downloads")
    os.makedirs(downloads, exist_ok=True)
    cdp("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
    s.click("#exportBtn")
    s.click('[data-export="folders"]')
    deadline = time.time() + 60
    done = []
    while time.time() < deadline:
        done = [f for f in os.listdir(downloads) if not f.endswith(".crdownload")]
        if done:
            break
        time.sleep(0.1)
    print("notice:", s.script("return document.getElementById('toast').textContent"))
    print("downloaded:", [(f, os.path.getsize(os.path.join(downloads, f))) for f in done])
    print("still on the page:", s.script("return location.pathname"))
    s.screenshot(os.path.join(out, "download-notice.png"))

    # A file dropped on the page.
    s.script("""const dt = new DataTransfer(); dt.items.add(new File(['x'], 'a.txt'));
        for (const t of ['dragenter', 'dragover', 'drop'])
          document.querySelector('main').dispatchEvent(new DragEvent(t, {dataTransfer: dt, bubbles: true, cancelable: true}));
        return 1""")
    print("after a drop:", s.script("return [location.pathname, document.getElementById('toast').textContent]"))
    s.screenshot(os.path.join(out, "drop-notice.png"))


def check_reconnect(s, address, big):
    """The event stream cut while a scan runs and kept from coming back
    until the scan has ended: the page misses "done", and shows the result
    once its stream is back."""
    cdp = lambda cmd, **params: s._do("POST", "/goog/cdp/execute", {"cmd": cmd, "params": params})
    s.script("return import('/bridge.js').then(m => { window.__seen = [];"
             " m.svc.on('reconnected', () => window.__seen.push('reconnected')); return 1; })")
    before = server_call(address, "Summary")["Finished"]
    port = address.split(":")[2].split("/")[0]
    s.type("#path", big)
    s.click("#scanBtn")
    s.wait("return !document.getElementById('scanView').hidden", timeout=60, what="the scan view")
    cdp("Network.enable")
    cdp("Network.setBlockedURLs", urls=["*/events"])
    # Every connection to the program is cut; the browser's new attempts at
    # the stream are blocked, its calls are not.
    subprocess.run(["ss", "-K", "dst", "127.0.0.1", "dport", "=", port], capture_output=True)
    deadline = time.time() + 300
    while server_call(address, "Summary")["Finished"] == before and time.time() < deadline:
        time.sleep(0.5)  # polls the program, not the page
    print("the scan ended while the stream was cut; the page shows:", shown(s))
    s.screenshot(os.path.join(out_dir, "serve-while-cut.png"))
    cdp("Network.setBlockedURLs", urls=[])
    s.wait("return !document.getElementById('resultView').hidden", timeout=60, what="the result after reconnecting")
    print("after reconnecting:", shown(s), s.script("return window.__seen"),
          s.script("return document.getElementById('summary').innerText.slice(0, 120)"))
    s.screenshot(os.path.join(out_dir, "serve-after-reconnect.png"))


def main(binary, folder, out, big=None, reconnect=None):
    os.makedirs(out, exist_ok=True)
    log = open(os.path.join(out, "serve_look.log"), "w")
    server = driver = None
    s = None
    try:
        server, address = start_server(binary, folder, out, log)
        driver, durl = start_driver(log)
        caps = {"capabilities": {"alwaysMatch": {"goog:chromeOptions": {
            "binary": "/usr/bin/chromium",
            "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,820",
                     "--lang=en-GB", f"--user-data-dir={os.path.join(out, 'profile')}"]}}}}
        sid = request("POST", durl + "/session", caps, timeout=60)["sessionId"]
        s = Session(durl + "/session/" + sid)
        s._do("POST", "/url", {"url": address})
        # The unlock page trades the token for the cookie and loads "/".
        s.wait("return location.hash === '' && !!document.getElementById('resultView')"
               " && !document.getElementById('resultView').hidden", timeout=60,
               what="the folder's scan shown")
        print("address bar:", s._do("GET", "/url"))
        print("views shown after the start folder's scan:", shown(s))
        print("summary:", s.script("return document.getElementById('summary').innerText.slice(0, 300)"))
        rows = s.script("return document.querySelectorAll('#treeBody tr').length")
        print("tree rows:", rows)
        s.screenshot(os.path.join(out, "serve-light.png"))

        # A second scan from the path box: StartScan, progress and done over HTTP.
        s.type("#path", folder)
        # The summary is drawn anew for the new result: until then the first
        # one is still on show.
        s.script("window.__shown = document.getElementById('summary').firstChild; return 1")
        s.click("#scanBtn")
        s.wait("return !document.getElementById('resultView').hidden"
               " && document.getElementById('cancelBtn').hidden"
               " && document.getElementById('summary').firstChild !== window.__shown", timeout=60,
               what="the second scan's result")
        print("views shown after the second scan:", shown(s))
        for tab in ["files", "types", "map"]:
            s.click(f'[data-tab="{tab}"]')
            s.screenshot(os.path.join(out, f"serve-tab-{tab}.png"))
        s.click('[data-tab="folders"]')
        s._do("POST", "/goog/cdp/execute", {"cmd": "Emulation.setEmulatedMedia", "params": {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]}})
        s.screenshot(os.path.join(out, "serve-dark.png"))
        # An unknown folder: the call fails with the service's message.
        r = s.script("return import('/bridge.js').then(m => m.svc.call('Children', 999999999))"
                     ".then(v => 'answered ' + JSON.stringify(v), e => 'failed: ' + e.message)")
        print("a failing call:", r)
        s._do("POST", "/goog/cdp/execute", {"cmd": "Emulation.setEmulatedMedia", "params": {"features": []}})
        look_at_browser_parts(s, out, folder)
        if big:
            # A long scan: the progress view fed by the event stream, then Stop.
            s._do("POST", "/goog/cdp/execute", {"cmd": "Emulation.setEmulatedMedia", "params": {"features": []}})
            s.type("#path", big)
            s.click("#scanBtn")
            s.wait("return !document.getElementById('scanView').hidden"
                   " && document.getElementById('pFiles').textContent !== '0'"
                   " && document.getElementById('liveList').children.length > 0",
                   timeout=60, what="progress shown")
            print("progress:", s.script("return document.getElementById('scanView').innerText.slice(0, 160)"))
            s.screenshot(os.path.join(out, "serve-progress.png"))
            s.click("#cancelBtn")
            s.wait("return !document.getElementById('resultView').hidden"
                   " && document.getElementById('cancelBtn').hidden", timeout=120, what="the stopped scan's result")
            print("summary after Stop:", s.script("return document.getElementById('summary').innerText.slice(0, 200)"))
            s.screenshot(os.path.join(out, "serve-stopped.png"))
        if big and reconnect:
            check_reconnect(s, address, big)
    finally:
        if s:
            s.close()
        if driver:
            stop(driver)
        if server:
            stop(server)
        log.close()


if __name__ == "__main__":
    out_dir = sys.argv[3]
    main(*sys.argv[1:6])
