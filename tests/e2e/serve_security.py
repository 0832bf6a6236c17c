"""What the loopback shell refuses, seen from a real browser and, where a
browser cannot send the request, from plain HTTP: the page opens with the
printed address alone; a page of another site, or one reached under
another host name, gets nothing; a body too large is refused; the program
listens on the loopback addresses alone; names that look like markup or
script are shown as text and run nothing. The rules themselves are tested
in C++ (tests/integration/serve_test.cpp); these run the real program and a
real browser. Standard library only."""
import http.client
import http.server
import json
import os
import socket
import threading

import harness
from harness import REBOUND_HOST, check, figure, step

NO_PAGE = ("return [document.getElementById('startView') ? 'page' : 'no page',"
           " document.body ? document.body.innerText : '',"
           " (performance.getEntriesByType('navigation')[0] || {}).responseStatus]")


def cookie_of(s, server):
    """The session cookie as the browser holds it (WebDriver sees HttpOnly
    cookies), or None."""
    for c in s._do("GET", "/cookie"):
        if c["name"] == f"kestrune_{server.port}":
            return c
    return None


@step("security: the printed address opens the page, and nothing else does")
def token_checks(s, server):
    s._do("DELETE", "/cookie")
    # No token: the small page that asks for the printed address; no call.
    s.navigate(server.base + "/")
    s.wait("return document.readyState === 'complete' && !!document.getElementById('m')", what="the locked page")
    kind, text, status = s.script(NO_PAGE)
    check(kind == "no page" and status == 403 and "Open this page with the address" in text, (kind, text, status))
    calls = s.script("return Promise.all(["
                     " fetch('/call', {method: 'POST', body: '{\"method\":\"Info\"}'}).then(r => r.status),"
                     " fetch('/app.js').then(r => r.status), fetch('/events').then(r => r.status)])")
    check(calls == [403, 403, 403], f"without the session: {calls}")
    # A wrong token: said so, and no session.
    s.navigate("about:blank")  # else only the fragment changes, and nothing loads
    s.navigate(server.base + "/#token=" + "0" * 32)
    s.wait("return document.getElementById('m').textContent.includes('old or wrong token')", what="the refusal")
    check(cookie_of(s, server) is None, "a wrong token got a session")
    # The printed address: the page, the token gone from the address bar,
    # and a cookie the page's script cannot read.
    harness.open_page(s, server)
    check("token" not in s.url_now(), s.url_now())
    c = cookie_of(s, server)
    check(c and c["httpOnly"] and c.get("sameSite") == "Strict" and c["value"] == server.token, c)
    check(f"kestrune_{server.port}" not in s.script("return document.cookie"), "the page's script reads the cookie")


@step("security: the printed address opened again leaves no token in the address bar")
def token_again_checks(s, server):
    # Where the session is already held (a second tab, a bookmark) the
    # page itself is served at once, and its own script must take the
    # token out of the address (and so out of the history).
    harness.open_page(s, server)
    check("token" not in s.url_now(), f"the token stays in the address bar: {s.url_now()}")


class _Other(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 - the library's name
        body = b"<!doctype html><title>another site</title><p>another site</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


def network_log(s):
    """The browser's network events since the last asking, by request id."""
    seen = {}
    for entry in s._do("POST", "/se/log", {"type": "performance"}):
        m = json.loads(entry["message"])["message"]
        p = m.get("params", {})
        if m["method"] in ("Network.requestWillBeSent", "Network.responseReceived",
                           "Network.requestWillBeSentExtraInfo", "Network.responseReceivedExtraInfo"):
            seen.setdefault(p.get("requestId"), []).append((m["method"], p))
    return seen


@step("security: another site's page and another host name get nothing")
def foreign_checks(s, server, base):
    # A name of another site pointed at 127.0.0.1 (DNS rebinding): refused
    # by its Host, whatever cookie might go with it.
    s.navigate(f"http://{REBOUND_HOST}:{server.port}/")
    kind, text, status = s.script(NO_PAGE)
    figure(f"http://{REBOUND_HOST}:{server.port}/ answered {status}: {text.strip()[:80]}")
    check(kind == "no page" and status == 421 and "answers only to" in text, (kind, text, status))

    # Another program's page on the same machine is the same site, so the
    # browser sends the session cookie along: its Origin alone refuses it.
    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Other)
    thread = threading.Thread(target=other.serve_forever, daemon=True)
    thread.start()
    try:
        s.navigate(f"http://127.0.0.1:{other.server_address[1]}/")
        network_log(s)  # what came before
        marker = os.path.join(base, "fixture")
        r = s.script("""
          const base = arguments[0], scan = JSON.stringify({method: 'StartScan', args: [arguments[1], {}]});
          const opts = (extra) => Object.assign({credentials: 'include'}, extra);
          return Promise.all([
            fetch(base + '/call', opts({method: 'POST', mode: 'no-cors', body: scan,
                                        headers: {'Content-Type': 'text/plain'}})).then(r => r.type, e => 'error'),
            fetch(base + '/call', opts({method: 'POST', body: '{"method":"Info"}',
                                        headers: {'Content-Type': 'text/plain'}}))
              .then(r => r.text().then(t => 'read ' + t), e => 'refused'),
            fetch(base + '/app.js', opts({})).then(r => r.text().then(t => 'read ' + t.length), e => 'refused'),
          ]);""", server.base, marker)
        check(r[1:] == ["refused", "refused"], f"another site read an answer: {r}")
        statuses = []
        for events in network_log(s).values():
            sent = [p for m, p in events if m == "Network.requestWillBeSent"]
            if not sent or not sent[0]["request"]["url"].startswith(server.base):
                continue
            extra = [p for m, p in events if m == "Network.requestWillBeSentExtraInfo"]
            # A response the page may not read shows in the extra information alone.
            got = ([p["response"]["status"] for m, p in events if m == "Network.responseReceived"] +
                   [p["statusCode"] for m, p in events if m == "Network.responseReceivedExtraInfo"])
            cookie = any(f"kestrune_{server.port}=" in (p.get("headers", {}).get("Cookie") or
                                                      p.get("headers", {}).get("cookie") or "") for p in extra)
            statuses.append((sent[0]["request"]["method"], sent[0]["request"]["url"][len(server.base):],
                             got[0] if got else None, cookie))
        figure(f"another site's requests (method, path, status, cookie sent): {sorted(statuses)}")
        check(len(statuses) >= 3 and all(st[2] == 403 for st in statuses), statuses)
        check(any(st[3] for st in statuses), "the browser sent no cookie: the Origin rule was not what refused")
    finally:
        other.shutdown()
        other.server_close()
    harness.open_page(s, server)


def raw(server, method, path, headers=None, body=None, host="127.0.0.1", session=True):
    """One request by hand: (status, body). With `session`, the page's
    own Host, Origin and cookie unless `headers` says otherwise."""
    h = {}
    if session:
        h = {"Host": f"127.0.0.1:{server.port}", "Origin": server.base,
             "Cookie": f"kestrune_{server.port}={server.token}"}
    h.update(headers or {})
    h = {k: v for k, v in h.items() if v is not None}
    c = http.client.HTTPConnection(host, server.port, timeout=30 * harness.SLOW)
    try:
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            c.putheader(k, v)
        if body is not None:
            c.putheader("Content-Length", str(len(body)))
        c.endheaders(body)
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


@step("security: requests a browser would not send")
def raw_checks(s, server):
    port = server.port
    wrong = f"kestrune_{port}=" + "0" * 32
    info = b'{"method":"Info"}'
    cases = [
        ("the page's own call", "POST", "/call", {}, info, 200),
        ("no token", "GET", "/app.js", {"Cookie": None}, None, 403),
        ("a wrong token", "GET", "/app.js", {"Cookie": wrong}, None, 403),
        ("a call with a wrong token", "POST", "/call", {"Cookie": wrong}, info, 403),
        ("a foreign Host", "GET", "/", {"Host": f"{REBOUND_HOST}:{port}"}, None, 421),
        ("a foreign Host on a call", "POST", "/call", {"Host": "localhost"}, info, 421),
        ("a foreign Origin on a call", "POST", "/call", {"Origin": f"http://{REBOUND_HOST}:{port}"}, info, 403),
        ("a call without Origin", "POST", "/call", {"Origin": None}, info, 403),
    ]
    bad = []
    for what, method, path, headers, body, want in cases:
        got, text = raw(server, method, path, headers, body)
        if got != want or (want != 200 and b'"Version"' in text):
            bad.append((what, got, want))
    check(not bad, f"(case, status, wanted): {bad}")
    # A body past the cap is refused before it is sent: asked first, the
    # program answers 413 and the client never sends the 2 MiB.
    with socket.create_connection(("127.0.0.1", port), timeout=30 * harness.SLOW) as c:
        c.sendall((f"POST /call HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: {server.base}\r\n"
                   f"Cookie: kestrune_{port}={server.token}\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {2 << 20}\r\nExpect: 100-continue\r\n\r\n").encode())
        first = c.recv(4096).split(b"\r\n")[0]
    check(first.startswith(b"HTTP/1.1 413"), first)
    # …and from the page itself, sent whole: the program answers 413 and
    # closes the connection while the browser is still sending, which the
    # browser may report as the answer or as a failed request.
    r = s.script("return fetch('/call', {method: 'POST', headers: {'Content-Type': 'application/json'},"
                 " body: JSON.stringify({method: 'Info', args: ['x'.repeat(2 << 20)]})})"
                 ".then(r => r.status, e => 'failed: ' + e)")
    figure(f"a 2 MiB call from the page: {r}")
    check(r == 413 or str(r).startswith("failed"), f"a 2 MiB call from the page: {r}")
    check(s.call("Info")[0]["Version"], "no answer after the large call")


def listening(pgid):
    """The listening TCP sockets of every process in the group `pgid`:
    [(address, port)]."""
    inodes = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getpgid(int(pid)) != pgid:
                continue
            fds = os.path.join("/proc", pid, "fd")
            for fd in os.listdir(fds):
                target = os.readlink(os.path.join(fds, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except (ProcessLookupError, FileNotFoundError, PermissionError):
            continue
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[3] != "0A" or cols[9] not in inodes:  # 0A: LISTEN
                    continue
                hexaddr, hexport = cols[1].split(":")
                # Each 32-bit word is in the machine's (little-endian) order.
                raw_bytes = b"".join(bytes.fromhex(hexaddr[i:i + 8])[::-1] for i in range(0, len(hexaddr), 8))
                found.append((socket.inet_ntop(socket.AF_INET if len(raw_bytes) == 4 else socket.AF_INET6,
                                               raw_bytes), int(hexport, 16)))
    return found


@step("security: listening on the loopback addresses alone")
def listen_checks(server):
    found = listening(server.pid)
    figure(f"the program listens on {sorted(found)}")
    check(("127.0.0.1", server.port) in found, found)
    check(all(addr in ("127.0.0.1", "::1") and port == server.port for addr, port in found), found)


MARKUP_NAMES = {
    "<img src=x onerror=window.__ksInjected=1>": "a.bin",
    # Its folder below makes the path hold a whole script element.
    "line\u2028end<script>window.__ksInjected=2<": None,
    '"&amp;<b>bold': "c.bin",
}


def make_markup_tree(base):
    root = os.path.join(base, "markup")
    for name, file in MARKUP_NAMES.items():
        os.makedirs(os.path.join(root, name), exist_ok=True)
        if file:
            with open(os.path.join(root, name, file), "wb") as f:
                f.write(b"m" * 3000)
    inner = os.path.join(root, "line\u2028end<script>window.__ksInjected=2<", "script>")
    os.makedirs(inner, exist_ok=True)
    with open(os.path.join(inner, "b.bin"), "wb") as f:
        f.write(b"m" * 2000)
    return root, inner


INJECTED = """
  return {global: typeof window.__ksInjected,
          elements: document.querySelectorAll('img[src="x"], [onerror]').length
            + [...document.querySelectorAll('b')].filter(e => e.textContent === 'bold').length,
          scripts: [...document.scripts].filter(e => !e.src || new URL(e.src).origin !== location.origin).length};
"""


@step("security: names that look like markup are shown as text")
def markup_checks(s, base, out, scan_from_page):
    root, inner = make_markup_tree(base)
    scan_from_page(s, root)
    s.wait("return document.querySelectorAll('#treeBody > tr').length > 3", what="the tree's rows")
    labels = s.script("return [...document.querySelectorAll('#treeBody > tr.folder')]"
                      ".filter(r => r.dataset.depth === '1').map(r => r.querySelector('.label').textContent)")
    check(sorted(labels) == sorted(MARKUP_NAMES), f"tree labels {labels}")
    find = ("const r = [...document.querySelectorAll('#treeBody > tr')]"
            ".find(r => r.querySelector('.label').textContent === arguments[0]);")
    s.script(find + " r.querySelector('.twisty').click(); return 1", "line\u2028end<script>window.__ksInjected=2<")
    s.wait("return [...document.querySelectorAll('#treeBody > tr')]"
           ".some(r => r.querySelector('.label').textContent === 'script>')", what="the folder inside")
    s.screenshot(os.path.join(out, "markup-names.png"))
    check(s.script(INJECTED) == {"global": "undefined", "elements": 0, "scripts": 0}, s.script(INJECTED))
    # The largest files show the whole path, which holds "</script>".
    s.click(".tabs .tab[data-tab=files]")
    s.wait("return document.querySelectorAll('#filesBody > tr').length === 3", what="the files")
    titles = s.script("return [...document.querySelectorAll('#filesBody > tr td.file-cell')].map(c => c.title)")
    check(os.path.join(inner, "b.bin") in titles, titles)
    s.click(".tabs .tab[data-tab=map]")
    s.wait("return document.querySelectorAll('#mapArea .tm-box').length > 0", what="the map")
    for _ in range(5):  # the map may show the folder last opened in the tree
        if s.script("return document.getElementById('mapUp').disabled"):
            break
        s.click("#mapUp")
        s.wait("return document.querySelectorAll('#mapArea .tm-box').length > 0", what="the map")
    boxes = s.script("return [...document.querySelectorAll('#mapArea > .tm-box')].map(b => b.textContent)")
    check(any("<img src=x" in b for b in boxes), boxes)
    check(s.script(INJECTED) == {"global": "undefined", "elements": 0, "scripts": 0}, s.script(INJECTED))
    s.click(".tabs .tab[data-tab=folders]")
    # A folder that is not there: its whole name, "</script>" and all,
    # comes back in the scan's "failed" event over the event stream, and
    # the page shows it as text.
    missing = os.path.join(root, "gone</script><img src=x onerror=window.__ksInjected=3>\u2028end")
    s.script(harness.EVENT_HOOK)
    s.type("#path", missing)
    s.click("#scanBtn")
    seen = s.wait("return window.__seen.some(e => e[0] === 'failed') && window.__seen", what="the failed event")
    failed = [values[0] for name, values in seen if name == "failed"][0]
    check(missing in failed, f"failed event {failed!r}")
    s.wait("const t = document.getElementById('toast'); return !t.hidden && t.textContent.includes(arguments[0])",
           missing, timeout=10, what="the failure shown")
    check(s.script(INJECTED) == {"global": "undefined", "elements": 0, "scripts": 0}, s.script(INJECTED))


def run(s, server, base, out, scan_from_page):
    """The whole group; leaves the page open at its start view."""
    token_checks(s, server)
    token_again_checks(s, server)
    foreign_checks(s, server, base)
    raw_checks(s, server)
    listen_checks(server)
    markup_checks(s, base, out, scan_from_page)
