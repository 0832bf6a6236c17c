#!/usr/bin/env bash
# Views micro benchmark: how long the window's Summary, Children and Treemap
# calls take on the result of a large scan (the reference tree of
# ../shared/bench/mktree.py by default), JSON included. Target: each well
# under a millisecond. A report: prints the figures and PASS/MISS per call.
#
# Usage: bench/views.sh
#
# Environment (all optional):
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       the folder to scan (default: $KS_BENCH_DIR/tree-1M, which
#                 bench/walk.sh builds)
#   KS_RUNS       timed calls per view (default: 1000)
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
tree=${KS_TREE:-$bench_dir/tree-1M}
runs=${KS_RUNS:-1000}
build=$bench_dir/build

die() { echo "views.sh: $*" >&2; exit 1; }
[[ -d $tree ]] || die "no tree at $tree (bench/walk.sh builds the reference tree; or set KS_TREE)"
for tool in g++ cmake pkg-config python3; do command -v "$tool" >/dev/null || die "missing tool: $tool"; done

echo "== building the driver (Release) in $build" >&2
cmake -S "$repo_root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target views_bench >&2
driver=$build/views_bench

echo "== scanning $tree once, then timing each view $runs times" >&2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$driver" "$tree" --runs "$runs" >"$out"
python3 - "$out" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print("tree %s: %s files, %s folders (scan %.2f s)" % (r["tree"], format(r["files"], ","), format(r["folders"], ","), r["scan_s"]))
print("%-40s %10s %10s %10s %11s" % ("call", "median", "p99", "max", "JSON"))
for c in r["calls"]:
    ok = "PASS" if c["median_us"] < 1000 else "MISS"
    print("%-40s %8.1fus %8.1fus %8.1fus %10sB  %s" % (c["call"], c["median_us"], c["p99_us"], c["max_us"], format(c["bytes"], ","), ok))
PY
