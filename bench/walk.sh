#!/usr/bin/env bash
# Whole-tree walk benchmark: times a quiet scan of a large synthetic tree
# against the per-file-stat lower bound (floorwalk) and against `du -sb`, and
# measures the scanner's peak memory. It is a report: it always exits 0 once
# the figures are measured, and prints PASS/MISS per target.
#
# Usage: bench/walk.sh [warm|cold|ntfs|slowfs]
#
#   warm    (default) the scanner against floorwalk at the scanner's default
#           thread count and du, page cache warm, with hyperfine
#   cold    as root: the page cache is dropped before every run; floorwalk
#           runs with 4, 8, 16, 32 and 64 threads so that the best floor is
#           found in the same run, the scanner set against the best; then
#           the same sweep warm
#   ntfs    as root: the same sweep on an ntfs-3g (FUSE) mount of an NTFS
#           image holding a copy of a tree (KS_FUSE_TREE), cold and warm
#   slowfs  as root: the same sweep on a FUSE view of a tree that answers
#           every request after KS_SLOWFS_DELAY ms (bench/slowfs.py,
#           Debian's python3-fusepy), like a file system across a slow
#           network; the kernel caches nothing of it
#
# The sweep modes run the commands in turns (scanner, before, floorwalk 4,
# 8, ..., then again), KS_RUNS rounds, and report medians and spread; the
# scanner tells the walker thread counts it went through (KS_DEBUG_WALK).
#
# Environment (all optional):
#   KS_BIN        scanner binary (default: build/kestrune-scan; built in
#                 Release under $KS_BENCH_DIR/build if missing)
#   KS_BEFORE     a second scanner binary (say, one built before a change),
#                 timed in the same run as "before" and set against the
#                 scanner and floorwalk
#   KS_SHARED     folder with mktree.py and floorwalk.cpp
#                 (default: ../shared/bench relative to the repository root)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       reference tree (default: $KS_BENCH_DIR/tree-1M); built once
#                 with mktree.py and reused while "$KS_TREE.done" exists
#   KS_TREE_FILES, KS_TREE_DIRS   tree size (default: 1000000, 100000)
#   KS_RUNS       hyperfine runs per command (default: 5)
#   KS_THREADS    floorwalk threads (default: what the scanner uses by
#                 default, 2 x processors clamped to 4..32)
#   KS_RSS_RUNS   runs for the peak-memory median (default: 3)
#   KS_SWEEP      floorwalk thread counts of the sweep (default: 4 8 16 32 64)
#   KS_FUSE_TREE  tree copied into the NTFS image (default: $KS_BENCH_DIR/tree-100k,
#                 built with mktree.py --files 100000 --dirs 10000 if missing;
#                 the image is kept as $KS_BENCH_DIR/walk-ntfs/<tree name>.img)
#   KS_SLOWFS_TREE  tree behind the slow view (default: $KS_BENCH_DIR/tree-5k,
#                 --files 5000 --dirs 500)
#   KS_SLOWFS_DELAY milliseconds per request (default: 10)
#   KS_CPUS       sweep modes: run every command on these processors only
#                 (taskset list, say 0,1), as on a smaller machine
#
# Results (hyperfine JSON, summary) go to $KS_BENCH_DIR/results/<time>/.
set -euo pipefail

mode=${1:-warm}
case $mode in warm|cold|ntfs|slowfs) ;; *) echo "usage: bench/walk.sh [warm|cold|ntfs|slowfs]" >&2; exit 2 ;; esac

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
shared=${KS_SHARED:-$repo_root/../shared/bench}
tree=${KS_TREE:-$bench_dir/tree-1M}
tree_files=${KS_TREE_FILES:-1000000}
tree_dirs=${KS_TREE_DIRS:-100000}
runs=${KS_RUNS:-5}
rss_runs=${KS_RSS_RUNS:-3}

# Targets.
max_floor_ratio=1.2   # scanner / floorwalk, at most
min_du_ratio=1.5      # du / scanner, at least
max_rss_mib=64        # scanner peak RSS, under

die() { echo "walk.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

for tool in hyperfine python3 g++ du /usr/bin/time; do
  command -v "$tool" >/dev/null || die "missing tool: $tool"
done
[[ -f $shared/floorwalk.cpp && -f $shared/mktree.py ]] \
  || die "no floorwalk.cpp/mktree.py in $shared (set KS_SHARED)"
shared=$(cd "$shared" && pwd)

mkdir -p "$bench_dir/bin"

# --- 1. Binaries --------------------------------------------------------------
# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
pick_scanner
before=
if [[ -n ${KS_BEFORE:-} ]]; then
  [[ -x $KS_BEFORE ]] || die "KS_BEFORE=$KS_BEFORE is not an executable"
  before=$(cd "$(dirname "$KS_BEFORE")" && pwd)/$(basename "$KS_BEFORE")
  log "before: $before"
fi

floorwalk=$bench_dir/bin/floorwalk
if [[ ! -x $floorwalk || $shared/floorwalk.cpp -nt $floorwalk ]]; then
  log "building floorwalk"
  g++ -O2 -std=c++20 -pthread -o "$floorwalk" "$shared/floorwalk.cpp"
fi

# The scanner's default worker count: 2 x processors, at least 4, at most 32.
if [[ -n ${KS_THREADS:-} ]]; then
  threads=$KS_THREADS
else
  threads=$(( 2 * $(nproc) ))
  if (( threads < 4 )); then threads=4; fi
  if (( threads > 32 )); then threads=32; fi
fi

if [[ $mode != warm ]]; then
  # shellcheck source=bench/walk_sweep.sh
  source "$repo_root/bench/walk_sweep.sh"
  sweep_mode "$mode"
  exit 0
fi

# --- 2. Reference tree (built once, reused) -----------------------------------
ensure_tree

# --- 3. Timings ---------------------------------------------------------------
out=$bench_dir/results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

# Sampled before any of our own work: load from elsewhere skews wall times.
load_before=$(cut -d' ' -f1 /proc/loadavg)
log "warming the cache"
du -sb "$tree" >/dev/null
"$floorwalk" "$tree" "$threads" >/dev/null

log "timing ($runs runs each, $threads floorwalk threads; load average $load_before)"
# --shell=none runs each command directly (no shell start-up in the figures);
# --output=null sends its output to /dev/null.
before_cmd=()
[[ -n $before ]] && before_cmd=(-n before "$before -scan '$tree' -q")
hyperfine --shell=none --output=null --style basic \
  --warmup 1 --runs "$runs" --export-json "$out/walk.json" \
  -n scanner   "$scanner -scan '$tree' -q" \
  "${before_cmd[@]}" \
  -n floorwalk "$floorwalk '$tree' $threads" \
  -n du        "du -sb '$tree'" >&2
load_after=$(cut -d' ' -f1 /proc/loadavg)

# --- 4. Peak memory -------------------------------------------------------------
log "peak memory ($rss_runs runs)"
peak_rss() {  # binary, output file
  : >"$2"
  for ((i = 0; i < rss_runs; i++)); do
    /usr/bin/time -f %M -o "$out/rss.one" "$1" -scan "$tree" -q >/dev/null
    tail -n 1 "$out/rss.one" >>"$2"
  done
  rm -f "$out/rss.one"
}
peak_rss "$scanner" "$out/rss.txt"
if [[ -n $before ]]; then peak_rss "$before" "$out/rss-before.txt"; fi

# --- 5. Totals, for a human to compare ------------------------------------------
summary_line() {  # binary, output file
  "$1" -scan "$tree" >"$2" 2>&1 || log "warning: $1 exited with $?"
  grep -m 1 -E '[0-9,]+ files, ' "$2" || echo "(no summary line; see $2)"
}
scan_line=$(summary_line "$scanner" "$out/scan.txt")
before_line=
if [[ -n $before ]]; then before_line=$(summary_line "$before" "$out/scan-before.txt"); fi
floor_line=$("$floorwalk" "$tree" "$threads")
# The walker thread counts the scanner went through (a debug line of its own).
pool_line=$(KS_DEBUG_WALK=1 "$scanner" -scan "$tree" -q 2>&1 >/dev/null | grep -m 1 '^walk: walker threads' || echo "(not told)")

# --- 6. Report ------------------------------------------------------------------
python3 - "$out/walk.json" "$out/rss.txt" "$max_floor_ratio" "$min_du_ratio" "$max_rss_mib" \
  "$threads" "$runs" "$(nproc)" "$load_before" "$load_after" "$out/rss-before.txt" <<'PY' | tee "$out/summary.txt"
import json, os, statistics, sys
walk, rss_file, max_floor, min_du, max_rss, threads, runs, ncpu, load0, load1, rss_before = sys.argv[1:12]
res = {r["command"]: r for r in json.load(open(walk))["results"]}
med = {k: statistics.median(r["times"]) for k, r in res.items()}
mad = {k: statistics.median(abs(t - med[k]) for t in r["times"]) for k, r in res.items()}
def rss_of(name):
    kib = [int(l) for l in open(name) if l.strip()]
    return statistics.median(kib) / 1024, kib
rss_mib, rss = rss_of(rss_file)
have_before = "before" in res

print(f"\nWhole-tree walk, warm cache, median of {runs} runs (floorwalk: {threads} threads)")
print(f"  {'command':<10} {'median':>9} {'+/- MAD':>9} {'min':>9} {'max':>9} {'CPU (mean user+sys)':>20}")
cpu = {k: r["user"] + r["system"] for k, r in res.items()}
for k in ("scanner", "before", "floorwalk", "du") if have_before else ("scanner", "floorwalk", "du"):
    t = res[k]["times"]
    print(f"  {k:<10} {med[k]:8.3f}s {mad[k]:8.3f}s {min(t):8.3f}s {max(t):8.3f}s {cpu[k]:19.3f}s")
busy = float(load0) > int(ncpu) / 2
print(f"  load average {load0} before, {load1} after (this includes the benchmark itself;"
      f" {ncpu} processors)" + ("\n  -- machine was busy before the run: wall times are unreliable" if busy else ""))

def verdict(ok): return "PASS" if ok else "MISS"
r_floor = med["scanner"] / med["floorwalk"]
r_du = med["du"] / med["scanner"]
print()
print(f"  scanner / floorwalk = {r_floor:5.2f}   (target <= {max_floor})  {verdict(r_floor <= float(max_floor))}")
if have_before:
    r_bfloor = med["before"] / med["floorwalk"]
    print(f"  before / floorwalk  = {r_bfloor:5.2f}   (target <= {max_floor})  {verdict(r_bfloor <= float(max_floor))}")
    print(f"  scanner / before    = {med['scanner'] / med['before']:5.2f}   (no target; below 1: the scanner is faster)")
print(f"  du / scanner        = {r_du:5.2f}   (target >= {min_du})  {verdict(r_du >= float(min_du))}")
print(f"  CPU scanner / floorwalk = {cpu['scanner'] / cpu['floorwalk']:5.2f} (no target; less sensitive to other load)")
if have_before:
    print(f"  CPU before / floorwalk  = {cpu['before'] / cpu['floorwalk']:5.2f}")
print(f"  scanner peak RSS    = {rss_mib:5.1f} MiB (target < {max_rss} MiB, median of "
      f"{len(rss)}: {', '.join(f'{v/1024:.1f}' for v in rss)})  {verdict(rss_mib < float(max_rss))}")
if have_before and os.path.exists(rss_before):
    b_mib, b = rss_of(rss_before)
    print(f"  before peak RSS     = {b_mib:5.1f} MiB (median of {len(b)}: {', '.join(f'{v/1024:.1f}' for v in b)})")
PY
{
  echo
  echo "Totals (scanner counts each hard-linked file once; floorwalk counts every link):"
  echo "  scanner:   $scan_line"
  if [[ -n $before ]]; then echo "  before:    $before_line"; fi
  echo "  floorwalk: $floor_line"
  echo "Scanner's $pool_line"
  echo
  echo "Files: $out"
} | tee -a "$out/summary.txt"
exit 0
