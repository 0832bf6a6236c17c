#!/usr/bin/env bash
# Saved-scan benchmark: times saving (-save) and loading (-load) the whole
# scan of the reference tree against the scan itself, warm cache, and reports
# the saved file's size. It is a report: it always exits 0 once the figures
# are measured, and prints PASS/MISS per target.
#
# Usage: bench/saveload.sh
#
# Saving is timed as the difference between loading and saving again
# (`-load F -q -save G`) and loading alone (`-load F -q`), so that no scan is
# inside it; both write nothing else.
#
# Environment (all optional):
#   KS_BIN        scanner binary (default: build/kestrune-scan; built in
#                 Release under $KS_BENCH_DIR/build if missing)
#   KS_SHARED     folder with mktree.py (default: ../shared/bench)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       reference tree (default: $KS_BENCH_DIR/tree-1M); built once
#                 with mktree.py and reused while "$KS_TREE.done" exists
#   KS_TREE_FILES, KS_TREE_DIRS   tree size (default: 1000000, 100000)
#   KS_RUNS       hyperfine runs per command (default: 10)
#
# Results (hyperfine JSON, summary) go to $KS_BENCH_DIR/results/<time>-saveload/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
shared=${KS_SHARED:-$repo_root/../shared/bench}
tree=${KS_TREE:-$bench_dir/tree-1M}
tree_files=${KS_TREE_FILES:-1000000}
tree_dirs=${KS_TREE_DIRS:-100000}
runs=${KS_RUNS:-10}

# Targets: each at most this share of the scan's own time.
max_save_share=0.5
max_load_share=0.5

die() { echo "saveload.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

for tool in hyperfine python3 /usr/bin/time zcat; do
  command -v "$tool" >/dev/null || die "missing tool: $tool"
done

# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
pick_scanner
ensure_tree

out=$bench_dir/results/$(date -u +%Y%m%d-%H%M%S)-saveload
work=$bench_dir/saveload
mkdir -p "$out" "$work"
saved=$work/tree.ksc.gz
again=$work/again.ksc.gz

log "saving the scan of $tree"
"$scanner" -scan "$tree" -q -save "$saved"

log "timing ($runs runs each)"
hyperfine --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
  -n scan "$scanner -scan $tree -q" \
  -n load "$scanner -load $saved -q" \
  -n load+save "$scanner -load $saved -q -save $again" >&2

rss_kib=$(/usr/bin/time -f %M "$scanner" -load "$saved" -q 2>&1 >/dev/null | tail -1)
packed=$(stat -c %s "$saved")
unpacked=$(zcat "$saved" | wc -c)

python3 - "$out/hyperfine.json" "$packed" "$unpacked" "$rss_kib" "$max_save_share" "$max_load_share" \
  <<'EOF' | tee "$out/summary.txt"
import json, statistics, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
packed, unpacked, rss = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
max_save, max_load = float(sys.argv[5]), float(sys.argv[6])
med = {k: statistics.median(v["times"]) for k, v in runs.items()}
scan, load = med["scan"], med["load"]
save = max(med["load+save"] - load, 0.0)
print(f"scan        {scan * 1000:8.0f} ms (median)")
print(f"load        {load * 1000:8.0f} ms   {load / scan:5.2f} of the scan   "
      f"{'PASS' if load / scan <= max_load else 'MISS'} (<= {max_load})")
print(f"save        {save * 1000:8.0f} ms   {save / scan:5.2f} of the scan   "
      f"{'PASS' if save / scan <= max_save else 'MISS'} (<= {max_save}; load+save {med['load+save'] * 1000:.0f} ms - load)")
print(f"file        {packed / 2**20:8.1f} MiB packed, {unpacked / 2**20:.1f} MiB of JSON ({unpacked / packed:.1f} to 1)")
print(f"load peak RSS {rss / 1024:6.0f} MiB")
EOF
log "results in $out"
