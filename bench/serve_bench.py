#!/usr/bin/env python3
"""The loopback shell measured as a browser uses it: a `kestrune-scan -serve
-no-browser` process, talked to over HTTP on 127.0.0.1 with the session
cookie, an event stream open as the page keeps one.

Figures (one JSON object on stdout):
- progress events per second during a scan of the big tree, counted on the
  event stream as the page receives them;
- `Summary` round trips over one kept-alive connection (median, p99);
- `Children` of a folder with 100,000 subfolders (1,001 rows), round trip;
- the server's resident memory idle with a page connected, before any scan,
  and after the big tree's scan beside the command line's peak memory for
  the same scan (the result the App holds either way).

Usage: serve_bench.py PROGRAM BIG_TREE WIDE_FOLDER [--runs N]"""
import argparse
import http.client
import json
import re
import statistics
import subprocess
import sys
import threading
import time

ORIGIN = None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Server:
    def __init__(self, program):
        self.p = subprocess.Popen([program, "-serve", "-no-browser"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        line = self.p.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]+)", line)
        if not m:
            raise SystemExit(f"no address in {line!r}")
        self.port, token = int(m.group(1)), m.group(2)
        self.origin = f"http://127.0.0.1:{self.port}"
        c = self.conn()
        c.request("POST", "/session", body=token, headers={"Origin": self.origin})
        r = c.getresponse()
        r.read()
        cookie = r.getheader("Set-Cookie")
        if r.status != 204 or not cookie:
            raise SystemExit(f"session refused: {r.status}")
        self.cookie = cookie.split(";", 1)[0]
        c.close()

    def conn(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)

    def call(self, c, method, *args):
        body = json.dumps({"method": method, "args": list(args)})
        # What every browser offers: an answer compressed with brotli would
        # show here as it would in the page.
        c.request("POST", "/call", body=body, headers={
            "Origin": self.origin, "Cookie": self.cookie, "Content-Type": "application/json",
            "Accept-Encoding": "gzip, deflate, br"})
        r = c.getresponse()
        data = r.read()
        if r.status != 200:
            raise SystemExit(f"{method}: {r.status} {data[:200]!r}")
        if r.getheader("Content-Encoding"):
            raise SystemExit(f"{method}: answered {r.getheader('Content-Encoding')}-compressed")
        return data

    def close(self):
        self.p.terminate()
        self.p.wait()


class Events(threading.Thread):
    """The page's event stream: every event with the time it arrived."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server = server
        self.seen = []  # (monotonic time, name)
        self.cond = threading.Condition()
        self.open = threading.Event()

    def run(self):
        c = self.server.conn()
        c.request("GET", "/events", headers={"Cookie": self.server.cookie})
        r = c.getresponse()
        self.open.set()
        name = None
        while True:
            line = r.fp.readline()
            if not line:
                return
            line = line.decode().rstrip("\r\n")
            if line.startswith("event:"):
                name = line[6:].strip()
            elif line == "" and name:
                with self.cond:
                    self.seen.append((time.monotonic(), name))
                    self.cond.notify_all()
                name = None

    def wait_for(self, names, after=0, timeout=600):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(after, len(self.seen)):
                    if self.seen[i][1] in names:
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise SystemExit(f"no {names} event")
                self.cond.wait(left)


def scan(server, events, c, folder):
    start = len(events.seen)
    t0 = time.monotonic()
    server.call(c, "StartScan", folder, {"Owners": False, "Dupes": False, "Remember": False})
    end = events.wait_for({"done", "failed"}, after=start)
    t1 = events.seen[end][0]
    if events.seen[end][1] != "done":
        raise SystemExit(f"scan of {folder} failed")
    progress = [t for t, n in events.seen[start:end] if n == "progress"]
    return t1 - t0, progress


def timed(fn, runs):
    for _ in range(10):
        fn()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    times.sort()
    return {"median_ms": statistics.median(times), "p99_ms": times[int(len(times) * 0.99) - 1], "max_ms": times[-1]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("big_tree")
    ap.add_argument("wide_folder")
    ap.add_argument("--runs", type=int, default=500)
    a = ap.parse_args()
    out = {}

    server = Server(a.program)
    try:
        events = Events(server)
        events.start()
        events.open.wait(30)
        c = server.conn()
        # What a page loads, then the server left idle.
        for path in ("/", "/app.js", "/style.css"):
            c.request("GET", path, headers={"Cookie": server.cookie})
            c.getresponse().read()
        server.call(c, "Info")
        time.sleep(1)
        out["idle_rss_kib"] = rss_kib(server.p.pid)

        c.close()
        # The server closes a connection idle for two seconds: a new one
        # after each wait.
        seconds, progress = scan(server, events, server.conn(), a.big_tree)
        gaps = [b - x for x, b in zip(progress, progress[1:])]
        out["big_scan"] = {
            "seconds": seconds,
            "progress_events": len(progress),
            "events_per_second": len(progress) / seconds if seconds else 0,
            "longest_gap_s": max(gaps) if gaps else None,
        }
        out["rss_after_big_scan_kib"] = rss_kib(server.p.pid)
        c = server.conn()
        summary = json.loads(server.call(c, "Summary"))
        out["big_tree"] = {"files": summary["Root"]["Files"], "folders": summary["Root"]["Dirs"]}
        out["summary"] = timed(lambda: server.call(c, "Summary"), a.runs)

        scan(server, events, server.conn(), a.wide_folder)
        c = server.conn()
        rows = len(json.loads(server.call(c, "Children", 0)))
        out["children_wide"] = dict(timed(lambda: server.call(c, "Children", 0), max(50, a.runs // 10)), rows=rows)
        c.close()
    finally:
        server.close()

    # The command line's peak memory for the same scan: the App's result
    # without a server around it.
    r = subprocess.run(["/usr/bin/time", "-f", "%M", a.program, "-scan", a.big_tree, "-q"],
                       capture_output=True, text=True)
    out["cli_peak_rss_kib"] = int(r.stderr.strip().splitlines()[-1])
    json.dump(out, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
