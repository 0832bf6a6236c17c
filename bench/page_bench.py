#!/usr/bin/env python3
"""The page's tables as a user meets them (run by bench/page.sh).

In the real window (WebKitGTK under Xvfb) or in headless Chromium against
`kestrune-scan -serve`, scans each folder given with --tree from the page
and measures, inside the page (performance.now(), so the driver's own
latency is not counted):

- open: from the click on a tree row's twisty to the end of the first
  frame painted after its rows are in (the top folder, closed and opened
  again, and its largest subfolder);
- tabs: from the click on a tab to the end of the first frame painted
  after the panel stopped changing (no change for 300 ms), for every tab in
  turn and then Folders and Largest files once more (a second visit);
- scroll: the Folders tab scrolled down to its end and back for 5 seconds
  by the page itself, one step per frame; the deltas between
  requestAnimationFrame callbacks are recorded.

"End of a frame" is a task queued from that frame's requestAnimationFrame
callback, which runs once the frame's style, layout and paint are done.
Prints the figures and writes them to --out/page.json."""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

# In-page helpers, defined once per page load: window.__bench.
HELPERS = r"""
if (!window.__bench) {
  // Resolves with the end of the first frame painted once `ready()` holds
  // and `quiet` ms passed without a change under `root` (none: no wait).
  const afterPaint = (t0, ready, root, quiet) => new Promise((resolve) => {
    let last = performance.now(); // the last change under root
    const mo = root ? new MutationObserver(() => { last = performance.now(); }) : null;
    if (mo) mo.observe(root, { childList: true, subtree: true, attributes: true, characterData: true });
    let cand = null; // the first frame begun after the last change: {at, end}
    const frame = () => {
      const at = performance.now();
      if (ready() && (!cand || cand.at < last)) cand = { at, end: null };
      const mine = cand;
      setTimeout(() => {
        const now = performance.now();
        if (mine && mine.end === null) mine.end = now;
        const settled = !!cand && cand.end !== null && cand.at >= last && now - last >= quiet;
        if (settled || now - t0 > 20000) {
          if (mo) mo.disconnect();
          resolve({ ms: cand && cand.end !== null ? cand.end - t0 : null, timedOut: !settled });
          return;
        }
        requestAnimationFrame(frame);
      }, 0);
    };
    requestAnimationFrame(frame);
  });
  const treeRows = () => document.querySelectorAll('#treeBody > tr');
  const rowAt = (depth) => [...treeRows()].find((r) => r.dataset.depth === String(depth));
  // Rows below a row (of greater depth), in the tree's model when the page
  // has one, else in the DOM.
  const hasKids = (tr) => {
    const n = tr.nextElementSibling;
    return !!n && Number(n.dataset.depth) > Number(tr.dataset.depth);
  };
  window.__bench = {
    afterPaint,
    // Opens (or closes) the row `pick` finds; resolves with the paint time.
    async open(pick) {
      const tr = pick();
      if (!tr) return { ms: null, error: 'no such row' };
      const name = tr.querySelector('.label').textContent;
      const id = tr.dataset.id;
      const t0 = performance.now();
      tr.querySelector('.twisty').click();
      const r = await afterPaint(t0, () => {
        const now = [...treeRows()].find((x) => x.dataset.id === id);
        return !!now && hasKids(now);
      }, null, 0);
      return { ...r, name, rows: document.querySelectorAll('#treeBody tr').length };
    },
    async close(pick) {
      const tr = pick();
      if (!tr || !tr.classList.contains('open')) return { ms: 0 };
      const id = tr.dataset.id;
      const t0 = performance.now();
      tr.querySelector('.twisty').click();
      return afterPaint(t0, () => {
        const now = [...treeRows()].find((x) => x.dataset.id === id);
        return !!now && !hasKids(now);
      }, null, 0);
    },
    top: () => rowAt(0),
    firstKid: () => [...treeRows()].find((r) => r.dataset.depth === '1' && r.classList.contains('folder')
      && r.querySelector('.twisty').textContent),
    async tab(name) {
      const panel = document.getElementById('tab-' + name);
      const t0 = performance.now();
      document.querySelector('.tabs .tab[data-tab="' + name + '"]').click();
      const r = await afterPaint(t0, () => !panel.hidden, panel, 300);
      return { ...r, domRows: panel.querySelectorAll('tr, .tm-box, .sugg, label').length };
    },
    // Scrolls the panel container to its end and back for `ms`, one step
    // a frame; resolves with the frame deltas.
    scroll(ms) {
      const box = document.querySelector('.panels');
      return new Promise((resolve) => {
        const deltas = [];
        let t0 = null;
        let prev = null;
        const step = (t) => {
          if (t0 === null) t0 = t;
          if (prev !== null) deltas.push(t - prev);
          prev = t;
          const range = box.scrollHeight - box.clientHeight;
          const phase = ((t - t0) % ms) / ms; // down in the first half, up in the second
          box.scrollTop = range * (phase < 0.5 ? phase * 2 : 2 - phase * 2);
          if (t - t0 < ms) requestAnimationFrame(step);
          else resolve({ deltas, range, rows: document.querySelectorAll('#treeBody tr').length });
        };
        requestAnimationFrame(step);
      });
    },
  };
}
return 1;
"""

TABS = ["map", "files", "types", "age", "cleanup", "whatif", "folders", "files", "folders"]


def frames(deltas):
    d = sorted(deltas)
    if not d:
        return {"n": 0}
    return {"n": len(d), "median_ms": round(statistics.median(d), 2),
            "p99_ms": round(d[min(len(d) - 1, int(len(d) * 0.99))], 2), "max_ms": round(d[-1], 2),
            "over_17ms": sum(1 for x in d if x > 17.0), "over_25ms": sum(1 for x in d if x > 25.0)}


def ms(r):
    return "n/a" if r.get("ms") is None else f"{r['ms']:.1f} ms" + (" (still changing)" if r.get("timedOut") else "")


def measure(s, folder, with_tabs, scroll_ms):
    res = {"folder": folder}
    s.script("for (const id of ['owners', 'dupes', 'remember']) document.getElementById(id).checked = false;"
             " document.getElementById('resultView').hidden = true; return 1")
    t0 = time.perf_counter()
    s.type("#path", folder)
    s.click("#scanBtn")
    s.wait("return !document.getElementById('resultView').hidden"
           " && document.querySelectorAll('#treeBody > tr').length > 1", timeout=900, what="the result")
    res["scan_s"] = round(time.perf_counter() - t0, 2)
    print(f"{folder}: scanned from the page in {res['scan_s']} s", flush=True)
    s.script(HELPERS)
    time.sleep(1)  # let the first drawing finish
    res["close_top"] = s.script("return window.__bench.close(window.__bench.top)")
    res["open_top"] = s.script("return window.__bench.open(window.__bench.top)")
    print(f"  open the top folder ({res['open_top'].get('name')}): {ms(res['open_top'])},"
          f" {res['open_top'].get('rows')} rows in the DOM", flush=True)
    kid = s.script("return window.__bench.open(window.__bench.firstKid)")
    if kid.get("error") is None:
        res["open_kid"] = kid
        print(f"  open its largest subfolder ({kid.get('name')}): {ms(kid)}, {kid.get('rows')} rows in the DOM",
              flush=True)
        s.script("return window.__bench.close(window.__bench.firstKid)")
    if with_tabs:
        res["tabs"] = []
        for name in TABS:
            r = s.script("return window.__bench.tab(arguments[0])", name)
            r["tab"] = name
            res["tabs"].append(r)
            print(f"  switch to {name}: {ms(r)}", flush=True)
    else:
        s.script("return window.__bench.tab('folders')")
    time.sleep(0.5)
    sc = s.script("return window.__bench.scroll(arguments[0])", scroll_ms, timeout=scroll_ms / 1000 + 60)
    res["scroll"] = dict(frames(sc["deltas"]), range_px=sc["range"], dom_rows=sc["rows"],
                         deltas=[round(x, 2) for x in sc["deltas"]])
    f = res["scroll"]
    print(f"  scroll {scroll_ms / 1000:.0f} s over {sc['range']} px: {f['n']} frames, median {f['median_ms']} ms,"
          f" p99 {f['p99_ms']} ms, max {f['max_ms']} ms; {f['over_17ms']} over 17 ms, {f['over_25ms']} over 25 ms",
          flush=True)
    s.script("document.querySelector('.panels').scrollTop = 0; return 1")
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--tree", action="append", required=True, help="a folder to scan; the first gets the tab figures")
    ap.add_argument("--shell", choices=("window", "browser"), default="window")
    ap.add_argument("--scroll-ms", type=int, default=5000)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    results = {"shell": a.shell, "binary": a.binary, "runs": []}
    with tempfile.TemporaryDirectory(prefix="ks-page-bench-") as base:
        env = {"HOME": base, "XDG_DATA_HOME": os.path.join(base, "data"),
               "XDG_STATE_HOME": os.path.join(base, "state")}
        display = drv = chrome = server = s = None
        try:
            if a.shell == "window":
                missing = harness.missing_tools()
                if missing:
                    sys.exit("page_bench: missing " + ", ".join(missing))
                display = harness.Display()
                drv = harness.Driver(display, env=env, log_path=os.path.join(a.out, "driver.log"))
                s = drv.session(a.binary)
                s.wait("return document.readyState === 'complete'"
                       " && !document.getElementById('startView').hidden", timeout=60, what="the start view")
            else:
                if harness.browser_missing():
                    sys.exit("page_bench: missing chromium or chromedriver")
                server = harness.Server([a.binary, "-serve", "-no-browser"], os.path.join(a.out, "serve.log"),
                                        dict(os.environ, **env))
                chrome = harness.Chromium(a.out, "bench")
                s = chrome.session(os.path.join(base, "profile"), os.path.join(base, "downloads"))
                harness.viewport(s, 1280, 820)
                harness.open_page(s, server)
            for i, tree in enumerate(a.tree):
                results["runs"].append(measure(s, tree, i == 0, a.scroll_ms))
                s.screenshot(os.path.join(a.out, f"tree-{i}.png"))
        finally:
            if s:
                s.close()
            for x in (drv, chrome, server):
                if x:
                    x.close()
            if display:
                display.close()
    with open(os.path.join(a.out, "page.json"), "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
