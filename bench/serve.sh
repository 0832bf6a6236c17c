#!/usr/bin/env bash
# The loopback shell over HTTP: progress events during a long scan, the
# Summary round trip, Children of a folder with 100,000 subfolders and the
# server's memory. Targets: Summary under 5 ms (median), Children under
# 50 ms, at least 4 progress events a second, the idle server under 20 MiB
# more than the App. A report: prints the figures and PASS/MISS.
#
# Usage: bench/serve.sh
#
# Environment (all optional):
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       the big folder to scan (default: $KS_BENCH_DIR/tree-1M,
#                 which bench/walk.sh builds)
#   KS_RUNS       timed Summary calls (default: 500)
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
tree=${KS_TREE:-$bench_dir/tree-1M}
runs=${KS_RUNS:-500}
build=$bench_dir/build
wide=$bench_dir/wide-100k

die() { echo "serve.sh: $*" >&2; exit 1; }
[[ -d $tree ]] || die "no tree at $tree (bench/walk.sh builds the reference tree; or set KS_TREE)"
for tool in cmake python3 /usr/bin/time; do command -v "$tool" >/dev/null || die "missing tool: $tool"; done

echo "== building the program (Release) in $build" >&2
cmake -S "$repo_root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kestrune-scan >&2

if [[ ! -e $wide.done ]]; then
  echo "== making $wide (100,000 empty subfolders)" >&2
  rm -rf "$wide"
  python3 -c 'import os, sys
for i in range(100000): os.makedirs(os.path.join(sys.argv[1], "d%06d" % i))' "$wide"
  touch "$wide.done"
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "== serving; scanning $tree and $wide from a client" >&2
python3 "$repo_root/bench/serve_bench.py" "$build/kestrune-scan" "$tree" "$wide" --runs "$runs" >"$out"
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
ok = lambda c: "PASS" if c else "MISS"
b = r["big_scan"]
print("big tree: %s files, %s folders, scanned in %.2f s" % (format(r["big_tree"]["files"], ","), format(r["big_tree"]["folders"], ","), b["seconds"]))
print("progress events: %d, %.1f a second, longest gap %.3f s   %s" % (b["progress_events"], b["events_per_second"], b["longest_gap_s"] or 0, ok(b["events_per_second"] >= 4)))
s = r["summary"]
print("Summary round trip: median %.2f ms, p99 %.2f ms, max %.2f ms   %s" % (s["median_ms"], s["p99_ms"], s["max_ms"], ok(s["median_ms"] < 5)))
c = r["children_wide"]
print("Children of 100,000 subfolders (%d rows): median %.2f ms, max %.2f ms   %s" % (c["rows"], c["median_ms"], c["max_ms"], ok(c["median_ms"] < 50)))
idle = r["idle_rss_kib"] / 1024
print("server idle, a page connected, no scan: %.1f MiB resident   %s" % (idle, ok(idle < 20)))
print("after the big scan: %.1f MiB resident; the command line's peak for the same scan: %.1f MiB" % (r["rss_after_big_scan_kib"] / 1024, r["cli_peak_rss_kib"] / 1024))
PY
