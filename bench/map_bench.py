#!/usr/bin/env python3
"""The Map tab's draw times in the real window (run by bench/map.sh).

Scans --tree from the page, opens the Map tab and reads window.__ksMapStats
({ms, boxes}, set by the page after every draw) for the first draw, for
--redraws redraws after window resizes (the same model, drawn again), for
the other size mode, and for the draw after zooming into the largest
folder. Prints the figures and writes them to --out/map.json."""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

WINDOW_TITLE = "Kestrune Scan \u00b7 free from Kestrune"
SIZES = [(1280, 820), (1180, 760)]  # the window's own size first


def next_draw(s, what, timeout=60):
    """Waits for the draw after the action just taken; returns its stats."""
    return s.wait("return window.__ksMapStats !== window.__lastStats && window.__ksMapStats", timeout=timeout,
                  what=what)


def mark(s):
    s.script("window.__lastStats = window.__ksMapStats; return 1")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--redraws", type=int, default=10)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    missing = harness.missing_tools()
    if missing:
        sys.exit("map_bench: missing " + ", ".join(missing))
    display = harness.Display()
    res = {"tree": a.tree}
    try:
        with tempfile.TemporaryDirectory(prefix="ks-map-bench-") as base:
            drv = harness.Driver(display, env={"HOME": base, "XDG_DATA_HOME": os.path.join(base, "data"),
                                               "XDG_STATE_HOME": os.path.join(base, "state")},
                                 log_path=os.path.join(a.out, "driver.log"))
            s = None
            try:
                s = drv.session(a.binary)
                s.wait("return document.readyState === 'complete'"
                       " && !document.getElementById('startView').hidden", timeout=60, what="the start view")
                s.script("for (const id of ['owners', 'dupes', 'remember']) document.getElementById(id).checked = false;"
                         " return 1")
                t0 = time.perf_counter()
                s.type("#path", a.tree)
                s.click("#scanBtn")
                s.wait("return !document.getElementById('resultView').hidden", timeout=900, what="the scan")
                res["scan_s"] = round(time.perf_counter() - t0, 2)
                print(f"scan from the page: {res['scan_s']} s", flush=True)

                mark(s)
                s.click(".tabs .tab[data-tab=map]")
                first = next_draw(s, "the first draw")
                res["first"] = first
                print(f"first draw: {first['ms']:.1f} ms, {first['boxes']} boxes", flush=True)
                s.screenshot(os.path.join(a.out, "map.png"))

                wid = harness.wait_window(display, WINDOW_TITLE)
                if not wid:
                    sys.exit("map_bench: no window")
                draws = []
                for i in range(a.redraws):
                    w, h = SIZES[(i + 1) % 2]
                    mark(s)
                    harness.xdotool(display, "windowsize", wid, str(w), str(h))
                    draws.append(next_draw(s, f"redraw {i + 1}"))
                    time.sleep(0.1)  # let a second resize event pass before the next mark
                if a.redraws % 2:
                    harness.xdotool(display, "windowsize", wid, *map(str, SIZES[0]))
                    time.sleep(0.3)
                if draws:
                    ms = [d["ms"] for d in draws]
                    res["redraws"] = {"n": len(ms), "median_ms": statistics.median(ms), "min_ms": min(ms),
                                      "max_ms": max(ms), "boxes": [d["boxes"] for d in draws]}
                    print(f"redraws after a resize ({len(ms)}): median {statistics.median(ms):.1f} ms"
                          f" (min {min(ms):.1f}, max {max(ms):.1f}), {draws[-1]['boxes']} boxes", flush=True)

                mark(s)
                s.script("const m = document.getElementById('sizeMode'); m.value = 'Alloc';"
                         " m.dispatchEvent(new Event('change', {bubbles: true})); return 1")
                res["alloc"] = next_draw(s, "the size-on-disk draw")
                print(f"size on disk: {res['alloc']['ms']:.1f} ms, {res['alloc']['boxes']} boxes", flush=True)
                mark(s)
                s.script("const m = document.getElementById('sizeMode'); m.value = 'Size';"
                         " m.dispatchEvent(new Event('change', {bubbles: true})); return 1")
                next_draw(s, "the size draw")

                # The largest folder box, clicked in its label strip.
                at = s.script("""
                  const boxes = [...document.querySelectorAll('#mapArea > .tm-box.tm-folder')];
                  if (!boxes.length) return null;
                  const b = boxes.reduce((x, y) => (y._node.Size > x._node.Size ? y : x));
                  const r = (b.querySelector(':scope > .tm-label') || b).getBoundingClientRect();
                  return [r.x + r.width / 2, r.y + r.height / 2, b._node.Path];""")
                if at:
                    mark(s)
                    s._do("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                            "parameters": {"pointerType": "mouse"}, "actions": [
                        {"type": "pointerMove", "duration": 0, "origin": "viewport", "x": int(at[0]), "y": int(at[1])},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
                    zoom = next_draw(s, "the zoomed draw")
                    res["zoom"] = dict(zoom, path=at[2])
                    print(f"zoomed into {at[2]}: {zoom['ms']:.1f} ms, {zoom['boxes']} boxes", flush=True)
                    s.screenshot(os.path.join(a.out, "map-zoomed.png"))
            finally:
                if s:
                    s.close()
                drv.close()
    finally:
        display.close()
    with open(os.path.join(a.out, "map.json"), "w") as f:
        json.dump(res, f, indent=1)


if __name__ == "__main__":
    main()
