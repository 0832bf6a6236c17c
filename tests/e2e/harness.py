"""What the window tests need around the program: a virtual display, a
private session bus, WebKitWebDriver, and a small WebDriver client over
plain HTTP (urllib). Standard library only.

The program is started by WebKitWebDriver with KS_WEBDRIVER_AUTOMATION=1 in
its environment, which lets the driver take over its web view."""
import argparse
import atexit
import base64
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import traceback
import urllib.error
import urllib.request
import zlib

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

WINDOW_TITLE = "Kestrune Scan \u00b7 free from Kestrune"

# Every wait stretches by this factor: a sanitizer build runs the program
# several times slower, and the waits are limits, never expectations.
SLOW = float(os.environ.get("KS_E2E_SLOW", "1"))

# What a test run found: the names of failed steps, and the figures to report.
failures = []
figures = []


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def step(name):
    """Runs a test step, recording a failure without stopping the others."""
    def wrap(fn):
        def run(*a, **k):
            t0 = time.perf_counter()
            try:
                fn(*a, **k)
                print(f"PASS {name} ({time.perf_counter() - t0:.1f} s)", flush=True)
            except Exception as e:  # noqa: BLE001 - every failure is reported
                failures.append(name)
                print(f"FAIL {name}: {e}", flush=True)
                traceback.print_exc()
        return run
    return wrap


def figure(text):
    figures.append(text)
    print("  " + text, flush=True)


def session(fn, *args):
    """Runs a whole window session; one that breaks off counts as a failure."""
    try:
        fn(*args)
    except Exception as e:  # noqa: BLE001
        failures.append("session")
        print(f"FAIL session: {e}")
        traceback.print_exc()


def finish(out):
    """Prints the figures and the verdict; returns the exit code."""
    print("\nFigures:")
    for f in figures:
        print("  " + f)
    print(f"Screenshots and logs: {out}")
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    return 0

TOOLS = {
    "Xvfb": "xvfb",
    "WebKitWebDriver": "webkit2gtk-driver",
    "dbus-run-session": "dbus",
    "xdotool": "xdotool",
}


def parse_args():
    """The window tests' command line: the program and a folder for output."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--out", required=True, help="folder for screenshots and logs")
    ap.add_argument("--shell", choices=("window", "browser"), default="window",
                    help="the desktop window (WebKitGTK), or the loopback shell in headless Chromium")
    return ap.parse_args()


def tools_missing():
    """True, after saying which packages to install, when a tool is missing."""
    missing = missing_tools()
    if missing:
        print("SKIP: the window tests need " + ", ".join(missing) + " (scripts/deps.sh installs them)")
    return bool(missing)


def missing_tools():
    """The packages whose tools are not installed (scripts/deps.sh has them)."""
    return sorted({pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None})


# The private session bus offers no services to start. On a bus that can
# start the accessibility bus, WebKit asks it for its address before the
# window first shows and waits up to 30 s when the launcher hangs, which a
# test must not depend on; with nothing to start the answer is immediate.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
_bus_config_path = None


def private_bus():
    """The command prefix that runs a program on its own session bus."""
    global _bus_config_path
    if _bus_config_path is None:
        fd, _bus_config_path = tempfile.mkstemp(prefix="ks-e2e-bus-", suffix=".conf")
        with os.fdopen(fd, "w") as f:
            f.write(BUS_CONFIG)
        atexit.register(os.unlink, _bus_config_path)
    return ["dbus-run-session", "--config-file", _bus_config_path, "--"]


def window_env(display, extra=None):
    """The environment of a program under test on `display`: no accessibility
    bridge and settings kept in memory, so the host's own do not leak in."""
    e = dict(os.environ)
    e.update({"DISPLAY": display.name, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
    e.pop("WAYLAND_DISPLAY", None)
    # GTK and WebKit keep what they allocate until exit by design.
    e.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    e.update(extra or {})
    return e


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Display:
    """Xvfb on a display number it picks itself (-displayfd)."""

    def __init__(self, size="1400x900x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Driver:
    """WebKitWebDriver inside its own session bus; the program it launches
    inherits the display, the bus and `env`."""

    def __init__(self, display, env=None, log_path=None):
        self.port = free_port()
        e = window_env(display, {"KS_WEBDRIVER_AUTOMATION": "1", **(env or {})})
        self.log = open(log_path or os.devnull, "w")
        self.proc = subprocess.Popen(
            private_bus() + ["WebKitWebDriver", f"--port={self.port}"],
            env=e, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self.url = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 20
        while True:
            try:
                request("GET", self.url + "/status")
                break
            except OSError:
                if time.time() > deadline or self.proc.poll() is not None:
                    self.close()
                    raise RuntimeError("WebKitWebDriver did not answer")
                time.sleep(0.05)

    def session(self, binary, args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = request("POST", self.url + "/session", caps, timeout=60)
        return Session(self.url + "/session/" + value["sessionId"])

    def close(self):
        # The driver, the bus and the program it started share one group.
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()


class WebDriverError(Exception):
    pass


def request(method, url, body=None, timeout=30):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json; charset=utf-8"})
    try:
        with urllib.request.urlopen(req, timeout=timeout * SLOW) as r:
            return json.loads(r.read() or b"null").get("value")
    except urllib.error.HTTPError as e:
        try:
            v = json.loads(e.read()).get("value", {})
        except ValueError:
            v = {}
        raise WebDriverError(f"{method} {url}: {v.get('error')}: {v.get('message')}") from None


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# Script text that defines `post(message)`: one message to the program, as
# the page sends it, answered with the result's JSON text or rejected with
# the program's message. In the window it goes to the web view's message
# handler; in a browser it is the page's own request, POST /call.
POST = """
  const post = (message) => {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ks;
    if (h) return h.postMessage(message);
    return fetch('/call', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: message,
                           credentials: 'same-origin'})
      .then(r => r.text().then(t => {
        if (r.ok) return t;
        let m = t;
        try { m = JSON.parse(t).error || t; } catch (e) { /* not JSON: the text itself */ }
        throw new Error(m);
      }));
  };
"""

# Script text that keeps the program's events in window.__seen ([name,
# values] pairs, emptied by every run of it); a promise in a browser. The
# window delivers events by calling window.__ksEvent, which is wrapped; in
# a browser they come from the page's event stream, which the page's own
# bridge module lets listen.
EVENT_HOOK = """
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ks) {
    if (!window.__seen) {
      window.__seen = [];
      const page = window.__ksEvent;
      window.__ksEvent = (name, values) => {
        window.__seen.push([name, values]);
        if (page) return page(name, values);
      };
    }
    window.__seen.length = 0;
    return 1;
  }
  if (window.__seen) { window.__seen.length = 0; return 1; }
  return import('/bridge.js').then(m => {
    window.__seen = [];
    for (const name of ['progress', 'done', 'failed', 'dropped'])
      m.svc.on(name, (...values) => window.__seen.push([name, values]));
    return 1;
  });
"""


class Session:
    def __init__(self, url):
        self.url = url

    def _do(self, method, path, body=None, timeout=60):
        return request(method, self.url + path, body, timeout)

    def script(self, js, *args, timeout=60):
        """Runs `js` as a function body; a returned promise is awaited."""
        return self._do("POST", "/execute/sync", {"script": js, "args": list(args)}, timeout)

    def call(self, method, *args, timeout=60):
        """One bridge call from the page: (result, milliseconds). The shell
        answers with the result's JSON text; the time includes parsing it."""
        r = self.script(POST + """
            const t0 = performance.now();
            return post(JSON.stringify({method: arguments[0], args: arguments[1]}))
              .then(v => ({ok: true, v: JSON.parse(v), ms: performance.now() - t0}),
                    e => ({ok: false, e: String(e && e.message || e), ms: performance.now() - t0}));
        """, method, list(args), timeout=timeout)
        if not r["ok"]:
            raise WebDriverError(f"{method}: {r['e']}")
        return r["v"], r["ms"]

    def find(self, css):
        return self._do("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self._do("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        e = self.find(css)
        self._do("POST", f"/element/{e}/clear", {})
        self._do("POST", f"/element/{e}/value", {"text": text})

    def title(self):
        return self._do("GET", "/title")

    def screenshot(self, path):
        # Let the page paint what the last change made before the picture.
        # WebKit's driver now and then fails to read back the awaited result
        # of this pause on a loaded machine ("Could not parse script
        # result"); the pause is all it is for, so it is asked once more and
        # then simply waited for.
        settle = ("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))"
                  ".then(() => new Promise(r => setTimeout(r, 150))).then(() => 1)")
        for attempt in range(2):
            try:
                self.script(settle)
                break
            except WebDriverError as e:
                if "Could not parse script result" not in str(e):
                    raise
                time.sleep(0.3 * SLOW)
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._do("GET", "/screenshot")))

    def wait(self, js, *args, timeout=30, what="condition"):
        """Polls `js` (a function body) until it returns something truthy."""
        deadline = time.time() + timeout * SLOW
        while True:
            v = self.script(js, *args)
            if v:
                return v
            if time.time() > deadline:
                raise WebDriverError(f"timed out waiting for {what}")
            time.sleep(0.05)

    # --- Chromium's alone ---

    def cdp(self, cmd, **params):
        """A DevTools command through chromedriver."""
        return self._do("POST", "/goog/cdp/execute", {"cmd": cmd, "params": params})

    def set_dark(self, dark):
        """The colour scheme the page is told the user prefers."""
        self.cdp("Emulation.setEmulatedMedia",
                 features=[{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}])

    def navigate(self, url):
        self._do("POST", "/url", {"url": url})

    def url_now(self):
        return self._do("GET", "/url")

    def window_size(self, width, height):
        self._do("POST", "/window/rect", {"width": width, "height": height})

    def console(self):
        """The browser's console lines since the last asking."""
        return self._do("POST", "/se/log", {"type": "browser"})

    def close(self):
        try:
            self._do("DELETE", "", timeout=20)
        except (WebDriverError, OSError):
            pass


def xdotool(display, *args, timeout=10):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, DISPLAY=display.name))


def wait_window(display, name, timeout=15):
    """The X window id of the first visible window named exactly `name`."""
    env = dict(os.environ, DISPLAY=display.name)
    deadline = time.time() + timeout * SLOW
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"],
                           capture_output=True, text=True, env=env)
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    return None


def answer_dialog(display, title, path, timeout=15, opening=False):
    """Types `path` into the file dialog titled `title` and presses Return.
    An open dialog (`opening`) may start on its recent files, where typing
    searches: Ctrl+L opens its location box first."""
    wid = wait_window(display, title, timeout)
    if not wid:
        return False
    run = lambda *a: xdotool(display, *a)
    time.sleep(0.3)  # the dialog takes the focus once it is mapped
    run("windowactivate", "--sync", wid)
    run("windowfocus", "--sync", wid)
    if opening:
        run("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.2)
    run("key", "--clearmodifiers", "ctrl+a")
    run("type", "--delay", "5", path)
    time.sleep(0.2)
    run("key", "Return")
    return True


# ------------------------------------------------------------------ the page in Chromium
# The loopback shell (kestrune-scan -serve) serves the same page over HTTP;
# headless Chromium shows it, driven through chromedriver.

BROWSER_TOOLS = {"chromium": "chromium", "chromedriver": "chromium-driver"}

# A name Chromium resolves to 127.0.0.1 by itself (no resolver asked): a
# page of another site that was pointed at the loopback address.
REBOUND_HOST = "rebound.test"


def png_pixels(path):
    """A screenshot's pixels: (width, height, rows), each row a list of
    (r, g, b). Reads the 8-bit RGB and RGBA files that the drivers write."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG file")
    pos, idat = 8, []
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, lace = struct.unpack(">IIBBBBB", body)
            check(depth == 8 and ctype in (2, 6) and not lace, f"{path}: depth {depth}, colour type {ctype}")
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat.append(body)
    raw = zlib.decompress(b"".join(idat))
    stride = w * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                c = prev[x - bpp] if x >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return w, h, rows


def browser_missing():
    """True, after saying which packages to install, when Chromium or its
    driver is missing."""
    missing = sorted({pkg for tool, pkg in BROWSER_TOOLS.items() if shutil.which(tool) is None})
    if missing:
        print("SKIP: the browser tests need " + ", ".join(missing) + " (scripts/deps.sh installs them)")
    return bool(missing)


def stop_group(proc, first=signal.SIGTERM):
    """Ends a process started in a session of its own, and all it started."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, first)
        proc.wait(10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass


_running = []  # what must not outlive the test, whatever happens


@atexit.register
def _stop_all():
    for p in list(_running):
        stop_group(p, signal.SIGKILL)


class Server:
    """`kestrune-scan -serve -no-browser [FOLDER]` on a free port, its
    address read from what it prints. The command can be another that
    prints the same line (the Windows program under Wine)."""

    LINE = re.compile(r"Open (http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})) in a browser")

    def __init__(self, command, log_path, env=None, timeout=30):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, env=env,
                                     start_new_session=True)
        _running.append(self.proc)
        self.said = b""
        deadline = time.time() + timeout * SLOW
        m = None
        while m is None:
            left = deadline - time.time()
            ready = select.select([self.proc.stdout], [], [], max(left, 0))[0]
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.close()
                raise RuntimeError(f"the program printed no address; it said {self.said!r}")
            self.said += chunk
            m = self.LINE.search(self.said.decode("utf-8", "replace"))
        self.address, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)
        self.base = f"http://127.0.0.1:{self.port}"
        self.pid = self.proc.pid

    def interrupt(self, timeout=30):
        """Ctrl+C, as a user stops it; returns the exit code (None: it
        did not end)."""
        try:
            os.killpg(self.proc.pid, signal.SIGINT)
            return self.proc.wait(timeout * SLOW)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            return self.proc.poll()

    def close(self):
        if self.proc.poll() is None:
            self.interrupt(10)
        stop_group(self.proc)
        if self.proc in _running:
            _running.remove(self.proc)
        self.proc.stdout.close()
        self.log.close()


class Chromium:
    """chromedriver on a free port, its log in the test's output folder;
    every browser it starts ends with it."""

    def __init__(self, out, name="chromium"):
        self.out = out
        self.port = free_port()
        self.log_path = os.path.join(out, f"chromedriver-{name}.log")
        self.proc = subprocess.Popen(["chromedriver", f"--port={self.port}", f"--log-path={self.log_path}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        _running.append(self.proc)
        self.url = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 20 * SLOW
        while True:
            try:
                request("GET", self.url + "/status")
                break
            except OSError:
                if time.time() > deadline or self.proc.poll() is not None:
                    self.close()
                    raise RuntimeError("chromedriver did not answer")
                time.sleep(0.05)

    def session(self, profile, downloads, size=(1280, 820), dark=False):
        """A headless browser with its own profile, downloads going to
        `downloads` without asking."""
        os.makedirs(downloads, exist_ok=True)
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                f"--window-size={size[0]},{size[1]}", "--lang=en-GB", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking", "--disable-sync",
                "--disable-features=Translate,MediaRouter,OptimizationHints",
                f"--host-resolver-rules=MAP {REBOUND_HOST} 127.0.0.1",
                f"--user-data-dir={profile}"]
        prefs = {"download.default_directory": downloads, "download.prompt_for_download": False,
                 "download.directory_upgrade": True, "safebrowsing.enabled": False}
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            # The console (messages of the content policy) and the network
            # (the status of a request a page cannot read) for the checks.
            "goog:loggingPrefs": {"browser": "ALL", "performance": "ALL"},
            "goog:chromeOptions": {"binary": shutil.which("chromium"), "args": args, "prefs": prefs,
                                   "perfLoggingPrefs": {"enableNetwork": True, "enablePage": False}}}}}
        value = request("POST", self.url + "/session", caps, timeout=60)
        s = Session(self.url + "/session/" + value["sessionId"])
        # Headless Chromium saves downloads only where it is told to.
        s.cdp("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads, eventsEnabled=False)
        s.set_dark(dark)
        return s

    def close(self):
        stop_group(self.proc)
        if self.proc in _running:
            _running.remove(self.proc)


@step("the page's content policy refused nothing")
def policy_checks(s, out, name):
    lines = s.console()
    with open(os.path.join(out, f"console-{name}.log"), "w") as f:
        for e in lines:
            f.write(f"{e['level']} {e['source']} {e['message']}\n")
    # Once each, without the address that asked.
    refused = sorted({e["message"].split(" ", 2)[-1] for e in lines if "Content Security Policy" in e["message"]})
    check(not refused, refused)


def open_page(s, server, view="startView", timeout=60):
    """Opens the address the program printed and waits for `view`; the
    small page first trades the token for the session and loads "/"."""
    # From another address of the same page only the fragment would
    # change, and the page would not load again.
    s.navigate("about:blank")
    s.navigate(server.address)
    s.wait("const v = document.getElementById(arguments[0]);"
           " return location.pathname === '/' && document.readyState === 'complete' && !!v && !v.hidden",
           view, timeout=timeout, what=view)


class WindowShell:
    """The desktop window around the page, on a virtual display."""
    kind = "window"
    page_url = "kestrune://app/index.html"

    def __init__(self, display):
        self.display = display

    def resize(self, s, width, height):
        wid = wait_window(self.display, WINDOW_TITLE)
        check(wid, "no window")
        xdotool(self.display, "windowsize", wid, str(width), str(height))


class BrowserShell:
    """A headless browser showing the page that the loopback shell serves."""
    kind = "browser"

    def __init__(self, server, downloads):
        self.server = server
        self.downloads = downloads
        self.page_url = server.base + "/"

    def resize(self, s, width, height):
        viewport(s, width, height)


def viewport(s, width, height):
    """Sizes the browser's window so that the page gets width×height (a
    headless window keeps room for a browser's own bars)."""
    frame = s.script("return [outerWidth - innerWidth, outerHeight - innerHeight]")
    s.window_size(width + frame[0], height + frame[1])
    s.wait("return innerWidth === arguments[0] && innerHeight === arguments[1]", width, height,
           timeout=10, what=f"a {width}x{height} page")
