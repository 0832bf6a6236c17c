#!/usr/bin/env python3
"""The Windows program's window under Wine: started without arguments it
serves the page on the loopback address it prints and tries to open a
browser window. Here no browser may open on the host, so Wine's way to
the host's browser is switched off and watched; the test then is the
page: it trades the token for the session cookie, opens the event stream,
scans a small tree through a drive letter, reads the summary, and closes
the stream, after which the program must end by itself with exit code 0."""
import http.client
import json
import os
import queue
import re
import subprocess
import sys
import threading
import time

from winelib import (RUN_TIMEOUT, Wine, check, finish, mktree, need_file, parse_args, step, temp_folder,
                     text)

ADDRESS = re.compile(r"Open (http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)) in a browser")


def lines_of(stream, into):
    """Hands each line the program writes to `into`; None at the end."""
    for line in iter(stream.readline, b""):
        into.put(text(line))
    into.put(None)


class Page:
    """What the page does over HTTP, as a browser would."""

    def __init__(self, port, token):
        self.port = port
        self.token = token
        self.origin = f"http://127.0.0.1:{port}"
        self.cookie = None
        self.events = queue.Queue()
        self.stream = None

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=RUN_TIMEOUT)

    def session(self):
        c = self.connection()
        c.request("POST", "/session", body=self.token, headers={"Origin": self.origin, "Content-Type": "text/plain"})
        r = c.getresponse()
        r.read()
        check(r.status == 204, f"the token was not taken: {r.status}")
        self.cookie = r.getheader("Set-Cookie", "").split(";")[0]
        check(self.cookie.endswith("=" + self.token), f"unexpected cookie: {self.cookie!r}")
        c.close()

    def call(self, method, *args):
        c = self.connection()
        c.request("POST", "/call", body=json.dumps({"method": method, "args": list(args)}),
                  headers={"Origin": self.origin, "Cookie": self.cookie, "Content-Type": "application/json"})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, json.loads(body) if body else None

    def open_events(self):
        self.stream = self.connection()
        self.stream.request("GET", "/events", headers={"Cookie": self.cookie, "Accept": "text/event-stream"})
        r = self.stream.getresponse()
        check(r.status == 200, f"the event stream was refused: {r.status}")

        def read():
            name = None
            try:
                for raw in iter(r.readline, b""):
                    line = text(raw).rstrip("\n")
                    if line.startswith("event: "):
                        name = line[7:]
                    elif line == "" and name:
                        self.events.put(name)
                        name = None
            except Exception:  # noqa: BLE001 - the stream was closed by this side
                pass
            self.events.put(None)

        threading.Thread(target=read, daemon=True).start()

    def wait_event(self, wanted, deadline):
        while time.monotonic() < deadline:
            try:
                name = self.events.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            check(name is not None, f"the event stream ended before {wanted!r}")
            if name in wanted:
                return name
        check(False, f"no {wanted!r} event in time")

    def close_events(self):
        # As a closed window does: the connection goes away.
        self.stream.sock.shutdown(2)
        self.stream.close()


def main():
    args = parse_args()
    wine = Wine(args)
    need_file(args.mktree, "mktree.py", "it is kept in tests/wine")

    with temp_folder("window") as tmp:
        tree = os.path.join(tmp, "tree")
        made = mktree(args.mktree, tree, files=40, dirs=8)
        check(made["hardlinks"] == "0" and made["symlinks"] == "0", f"the tree should have no links: {made}")

        # Wine reaches the host's browser through winebrowser, which runs
        # xdg-open (or one of a few browsers): the first is switched off,
        # and the others are stand-ins that leave a mark.
        fake_bin = os.path.join(tmp, "bin")
        os.makedirs(fake_bin)
        marker = os.path.join(tmp, "browser-started")
        for name in ("xdg-open", "firefox", "konqueror", "mozilla", "netscape", "galeon", "opera", "dillo",
                     "sensible-browser", "x-www-browser", "www-browser"):
            path = os.path.join(fake_bin, name)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\necho \"$0 $*\" >> '{marker}'\n")
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ.get("PATH", ""),
                   WINEDLLOVERRIDES="winebrowser.exe=d")
        # No display: the native dialogs must fail with a message, not wait.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "BROWSER"):
            env.pop(name, None)

        with wine.drive("w", tree) as root:
            proc = subprocess.Popen(wine.command(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            out, err = queue.Queue(), []
            threading.Thread(target=lines_of, args=(proc.stdout, out), daemon=True).start()
            threading.Thread(target=lambda: err.append(proc.stderr.read()), daemon=True).start()
            try:
                state = {}

                @step("started without arguments, the program prints the window's address")
                def address():
                    deadline = time.monotonic() + RUN_TIMEOUT
                    while time.monotonic() < deadline:
                        try:
                            line = out.get(timeout=max(0.1, deadline - time.monotonic()))
                        except queue.Empty:
                            break
                        check(line is not None, f"the program ended first (exit code {proc.poll()})")
                        m = ADDRESS.search(line)
                        if m:
                            state["page"] = Page(int(m.group(2)), m.group(3))
                            return
                    check(False, "no address printed in time")

                address()

                @step("the page scans a drive and its summary has the tree's figures")
                def scan():
                    page = state["page"]
                    page.session()
                    page.open_events()
                    status, info = page.call("Info")
                    check(status == 200 and info["NativeDialogs"] and not info["DropsPaths"],
                          f"the window's traits are wrong: {status} {info}")
                    status, answer = page.call("StartScan", root, {"Owners": False, "Dupes": False, "Remember": False})
                    check(status == 200, f"StartScan failed: {status} {answer}")
                    ended = page.wait_event({"done", "failed"}, time.monotonic() + RUN_TIMEOUT)
                    check(ended == "done", "the scan failed")
                    status, summary = page.call("Summary")
                    check(status == 200, f"Summary failed: {status} {summary}")
                    got = {k: summary["Root"][k] for k in ("Size", "Files", "Dirs")}
                    want = {"Size": int(made["bytes"]), "Files": int(made["files"]), "Dirs": int(made["dirs"]) - 1}
                    check(got == want, f"summary {got}, the tree {want}")

                scan()

                @step("a dialog that cannot be shown is an error the page can show")
                def dialog():
                    status, answer = state["page"].call("PickFolder")
                    check(status == 422 and answer.get("error", "").startswith("cannot show the folder dialog"),
                          f"PickFolder answered {status} {answer}")
                    print(f"  the page is told: {answer['error']}")

                dialog()

                @step("the window closed, the program ends by itself with exit code 0")
                def ends():
                    state["page"].close_events()
                    try:
                        code = proc.wait(timeout=RUN_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        check(False, "the program did not end")
                    check(code == 0, f"exit code {code}: {text(b''.join(err))}")

                ends()
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()

        @step("no browser was started on this machine")
        def no_browser():
            started = open(marker).read() if os.path.exists(marker) else ""
            check(not started, f"a browser was started: {started}")

        no_browser()
        print("  the program's messages: " + (text(b"".join(err)).strip() or "(none)"))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
