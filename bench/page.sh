#!/usr/bin/env bash
# Page tables benchmark: in the real window under a virtual display (or, with
# KS_SHELL=browser, in headless Chromium against `kestrune-scan -serve`),
# scans the reference tree and a folder of 100,000 subfolders from the page
# and measures, inside the page, the time to paint after opening a folder in
# the tree, the time to switch to each tab, and the frame times while the
# Folders tab scrolls for 5 seconds. Prints PASS/MISS per target; a report:
# it exits 0 once the figures are measured.
#
# Usage: bench/page.sh
#
# Environment (all optional):
#   KS_BIN        program (default: build/kestrune-scan; built in Release
#                 under $KS_BENCH_DIR/build if missing); for the window the
#                 module kestrune-scan-window.so must sit next to it
#   KS_SHELL      window (default) or browser
#   KS_SHARED     folder with mktree.py (default: ../shared/bench relative to
#                 the repository root)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       the reference tree (default: $KS_BENCH_DIR/tree-1M); built
#                 once with mktree.py and reused while "$KS_TREE.done" exists
#   KS_TREE_FILES, KS_TREE_DIRS   tree size (default: 1000000, 100000)
#   KS_SCROLL_MS  length of the scroll (default: 5000)
#   KS_BEFORE     a second program (say, one built before a change), run in
#                 turn with KS_BIN in the same session as "before"
#   KS_ROUNDS     rounds (default: 2 with KS_BEFORE, else 1)
#
# Results (page.json, screenshots, logs) go to
# $KS_BENCH_DIR/results/page-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
shared=${KS_SHARED:-$repo_root/../shared/bench}
tree=${KS_TREE:-$bench_dir/tree-1M}
tree_files=${KS_TREE_FILES:-1000000}
tree_dirs=${KS_TREE_DIRS:-100000}
shell=${KS_SHELL:-window}
scroll_ms=${KS_SCROLL_MS:-5000}
wide=$bench_dir/wide-100k

die() { echo "page.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

case $shell in
  window) tools=(python3 Xvfb WebKitWebDriver dbus-run-session xdotool) ;;
  browser) tools=(python3 chromium chromedriver) ;;
  *) die "KS_SHELL must be window or browser, not '$shell'" ;;
esac
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/deps.sh installs it)"
done

# --- 1. The program (and its window module) ----------------------------------
# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
pick_scanner
if [[ $shell == window && ! -f $(dirname "$scanner")/kestrune-scan-window.so ]]; then
  [[ $scanner == "$bench_dir/build/"* ]] \
    || die "no window module next to $scanner: build the kestrune-scan-window target there"
  log "building the window module in $bench_dir/build"
  cmake --build "$bench_dir/build" -j"$(nproc)" --target kestrune-scan-window >&2
fi

# --- 2. The reference tree and the wide folder (built once, reused) ---------
ensure_tree
if [[ ! -e $wide.done ]]; then
  log "making $wide (100,000 empty subfolders)"
  rm -rf "$wide"
  python3 -c 'import os, sys
for i in range(100000): os.makedirs(os.path.join(sys.argv[1], "d%06d" % i))' "$wide"
  touch "$wide.done"
fi

# --- 3. The page ---------------------------------------------------------------
out=$bench_dir/results/page-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
# With KS_BEFORE, the two builds take turns, KS_ROUNDS rounds of one run
# each, so that both meet the same machine load.
labels=(after)
bins=("$scanner")
if [[ -n ${KS_BEFORE:-} ]]; then
  [[ -x $KS_BEFORE ]] || die "KS_BEFORE=$KS_BEFORE is not an executable"
  labels=(before after)
  bins=("$(cd "$(dirname "$KS_BEFORE")" && pwd)/$(basename "$KS_BEFORE")" "$scanner")
fi
rounds=${KS_ROUNDS:-$(( ${#bins[@]} > 1 ? 2 : 1 ))}
runs=()
for ((r = 1; r <= rounds; r++)); do
  for i in "${!bins[@]}"; do
    name=${labels[$i]}-$r
    mkdir -p "$out/$name"
    log "$name: ${bins[$i]} (load average $(cut -d' ' -f1 /proc/loadavg))"
    python3 "$repo_root/bench/page_bench.py" --binary "${bins[$i]}" --shell "$shell" --scroll-ms "$scroll_ms" \
      --tree "$tree" --tree "$wide" --out "$out/$name" >&2
    runs+=("$name=$out/$name/page.json")
  done
done
log "load average after: $(cut -d' ' -f1 /proc/loadavg)"

# --- 4. Against the targets ----------------------------------------------------
python3 - "${runs[@]}" <<'PY'
import json, sys
def verdict(ok): return "PASS" if ok else "MISS"
def num(v): return "n/a" if v is None else f"{v:.1f}"
for arg in sys.argv[1:]:
    name, path = arg.split("=", 1)
    r = json.load(open(path))
    print(f"== {name} ({r['binary']})")
    for run in r["runs"]:
        print(f"{run['folder']}:")
        for k in ("open_top", "open_kid"):
            if k in run:
                v = run[k]["ms"]
                print(f"  {verdict(v is not None and v < 50)} open {run[k].get('name')}: {num(v)} ms (target < 50)")
        for t in run.get("tabs", []):
            v = t["ms"]
            print(f"  {verdict(v is not None and v < 100 and not t['timedOut'])} tab {t['tab']}: {num(v)} ms (target < 100)")
        f = run["scroll"]
        print(f"  {verdict(f['over_25ms'] == 0)} scroll: {f['n']} frames, median {f['median_ms']} ms, max {f['max_ms']} ms,"
              f" {f['over_25ms']} frames missed (a delta over 25 ms; target: none)")
PY
log "results in $out"
