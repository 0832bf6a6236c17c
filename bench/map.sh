#!/usr/bin/env bash
# Map draw benchmark: opens the real window under a virtual display, scans a
# large tree from the page and reports how long the Map tab takes to draw
# (window.__ksMapStats: layout, building and inserting the boxes, with a
# forced layout) and how many boxes it draws: the first draw, the median of
# redraws after window resizes, a redraw in the other size mode, and the draw
# after zooming into the largest folder. A report: no targets, exits 0 once
# the figures are measured.
#
# Usage: bench/map.sh
#
# Environment (all optional):
#   KS_BIN        program (default: build/kestrune-scan; built in Release
#                 under $KS_BENCH_DIR/build if missing); the window module
#                 kestrune-scan-window.so must sit next to it
#   KS_SHARED     folder with mktree.py (default: ../shared/bench relative to
#                 the repository root)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       the folder to scan (default: $KS_BENCH_DIR/tree-1M); built
#                 once with mktree.py and reused while "$KS_TREE.done" exists
#   KS_TREE_FILES, KS_TREE_DIRS   tree size (default: 1000000, 100000)
#   KS_REDRAWS    timed redraws (default: 10)
#
# Results (JSON, screenshots, the driver's log) go to
# $KS_BENCH_DIR/results/map-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
shared=${KS_SHARED:-$repo_root/../shared/bench}
tree=${KS_TREE:-$bench_dir/tree-1M}
tree_files=${KS_TREE_FILES:-1000000}
tree_dirs=${KS_TREE_DIRS:-100000}
redraws=${KS_REDRAWS:-10}

die() { echo "map.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

for tool in python3 Xvfb WebKitWebDriver dbus-run-session xdotool; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/deps.sh installs it)"
done

# --- 1. The program and its window module ----------------------------------
# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
pick_scanner
module=$(dirname "$scanner")/kestrune-scan-window.so
if [[ ! -f $module ]]; then
  [[ $scanner == "$bench_dir/build/"* ]] \
    || die "no window module at $module: build the kestrune-scan-window target there"
  log "building the window module in $bench_dir/build"
  cmake --build "$bench_dir/build" -j"$(nproc)" --target kestrune-scan-window >&2
fi

# --- 2. Reference tree (built once, reused) ----------------------------------
ensure_tree

# --- 3. The window --------------------------------------------------------------
out=$bench_dir/results/map-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
log "load average before: $(cut -d' ' -f1 /proc/loadavg)"
python3 "$repo_root/bench/map_bench.py" --binary "$scanner" --tree "$tree" --redraws "$redraws" --out "$out"
log "results in $out"
