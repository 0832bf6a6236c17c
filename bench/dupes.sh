#!/usr/bin/env bash
# Duplicate-search benchmark: times the whole duplicate search (findDuplicates
# on every candidate of a generated folder, warm cache) against sha256sum over
# the same candidate files, and checks that the search reads exactly what it
# must: nothing of a file without a same-size partner. It is a report: it
# always exits 0 once the figures are measured, and prints PASS/MISS per
# target.
#
# Usage: bench/dupes.sh
#
# Environment (all optional):
#   KS_BENCH_DIR   cache/work folder (default: /tmp/ks-bench)
#   KS_DUPES_DATA  generated data (default: $KS_BENCH_DIR/dupes); built once
#                  and reused while "$KS_DUPES_DATA.done" exists
#   KS_RUNS        timed runs of the search (default: 5, after one warm-up)
#   KS_SHA_RUNS    sha256sum runs (default: 3, after one warm-up)
#   KS_BIN         scanner binary for the optional whole-program figure
#                  (default: the one built next to the driver)
#
# Results (driver JSON, hyperfine JSON, summary) go to
# $KS_BENCH_DIR/results/dupes-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
data=${KS_DUPES_DATA:-$bench_dir/dupes}
runs=${KS_RUNS:-5}
sha_runs=${KS_SHA_RUNS:-3}
build=$bench_dir/build

# Target.
min_sha_ratio=3   # search throughput over candidate bytes / sha256sum's, at least

die() { echo "dupes.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

for tool in python3 g++ cmake hyperfine sha256sum xargs find; do
  command -v "$tool" >/dev/null || die "missing tool: $tool"
done
[[ -r /proc/self/io ]] || die "/proc/self/io is not available: cannot count bytes read"

mkdir -p "$bench_dir/bin"

# --- 1. Binaries --------------------------------------------------------------
# The scanner and the driver in Release, from the same libraries.
log "building the driver and kestrune-scan (Release) in $build"
cmake -S "$repo_root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target dupes_bench kestrune-scan >&2
driver=$build/dupes_bench
scanner=${KS_BIN:-$build/kestrune-scan}

# --- 2. Data (built once, reused) -----------------------------------------------
if [[ ! -f $data.done ]]; then
  if [[ -e $data ]]; then
    [[ -f $data.partial ]] \
      || die "$data exists but was not built by this script; remove it or set KS_DUPES_DATA"
    log "removing incomplete data $data"
    rm -rf -- "$data"
  fi
  mkdir -p "$data"
  : >"$data.partial"
  log "generating about 20,000 files, about 3.7 GiB of random data, in $data"
  python3 - "$data" >"$data.partial" <<'PY'
# Classes of files (candidates are files of 1 MiB or more, as in the program):
#   unique   400 files of sizes no other file has: never read
#   chunks   900 different files of exactly 1 MiB, 150 of exactly 2 MiB:
#            head and tail only
#   copies   120 groups of 2-4 identical files, 1-5 MiB: read whole, grouped
#   lookalike 15 sets of 3 files of one size, equal first and last 64 KiB,
#            different in the middle: read whole, not grouped
#   links    40 files with a second name (hard link), sizes of their own:
#            one file each, never read
#   linkcopy 10 files with a second name and one real copy: one group of two
#   small    18,000 files under 32 KiB: not candidates
# Size classes keep apart by their remainder modulo 8, so no two classes
# share a size by accident. Contents are slices of a random pool, each with a
# random prefix of its own.
import json, os, random, sys
root = sys.argv[1]
rng = random.Random(20240601)
KiB, MiB = 1024, 1024 * 1024
pool = rng.randbytes(64 * MiB)
dirs = [os.path.join(root, f"d{i:03d}") for i in range(200)]
for d in dirs:
    os.makedirs(d, exist_ok=True)
files = 0
total = 0

def content(n):
    off = rng.randrange(0, len(pool) - n)
    return rng.randbytes(min(16, n)) + pool[off + 16:off + n]

def write(name, data):
    global files, total
    path = os.path.join(rng.choice(dirs), name)
    with open(path, "wb") as f:
        f.write(data)
    files += 1
    total += len(data)
    return path

def sizes(count, lo, span, rem):
    seen = set()
    while len(seen) < count:
        seen.add(lo + rng.randrange(0, span) // 8 * 8 + rem)
    out = list(seen)
    rng.shuffle(out)
    return out

groups = 0
wasted = 0
group_files = 0
for i, s in enumerate(sizes(400, MiB, 3 * MiB, 1)):
    write(f"unique{i:04d}.bin", content(s))
for i in range(900):
    write(f"chunk1m{i:04d}.dat", content(MiB))
for i in range(150):
    write(f"chunk2m{i:04d}.dat", content(2 * MiB))
for i, s in enumerate(sizes(120, MiB, 4 * MiB, 3)):
    data = content(s)
    n = rng.choice([2, 2, 3, 3, 4])
    for k in range(n):
        write(f"copy{i:03d}-{k}.iso", data)
    groups += 1
    group_files += n
    wasted += s * (n - 1)
for i in range(15):
    s = 4 * MiB + i * 8 + 5
    base = bytearray(content(s))
    for k in range(3):
        base[s // 2 + k * 4096] ^= 0xFF
        write(f"lookalike{i:02d}-{k}.img", bytes(base))
for i, s in enumerate(sizes(50, MiB, MiB, 7)):
    path = write(f"linked{i:02d}.bin", content(s))
    other = os.path.join(rng.choice(dirs), f"linked{i:02d}-name2.bin")
    os.link(path, other)
    if i >= 40:
        with open(path, "rb") as f:
            write(f"linked{i:02d}-copy.bin", f.read())
        groups += 1
        group_files += 2
        wasted += s
for i in range(18000):
    write(f"small{i:05d}.txt", content(rng.randrange(1, 32 * KiB)))
print(json.dumps({"files": files, "bytes": total, "groups": groups,
                  "group_files": group_files, "wasted": wasted}))
PY
  mv "$data.partial" "$data.done"
fi
log "data: $data ($(cat "$data.done"))"

# --- 3. Timings -----------------------------------------------------------------
out=$bench_dir/results/dupes-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

log "warming the cache"
find "$data" -type f -print0 | xargs -0 cat >/dev/null

log "duplicate search ($runs runs after one warm-up)"
"$driver" "$data" --runs "$runs" --list "$out/candidates.list" >"$out/driver.json"

log "sha256sum over the same candidates ($sha_runs runs after one warm-up)"
hyperfine --shell=none --output=null --style basic --warmup 1 --runs "$sha_runs" \
  --export-json "$out/sha256sum.json" \
  -n sha256sum "xargs -0 -a $out/candidates.list sha256sum" >&2

# The whole program, when its command line runs the search: a scan with and
# without -dupes, the difference being the search plus candidate collection.
cli_json=
if "$scanner" -scan "$data" -dupes >"$out/scan.txt" 2>&1 && grep -q '^Duplicates:' "$out/scan.txt"; then
  log "kestrune-scan -scan DIR [-dupes] -q ($runs runs each)"
  hyperfine --shell=none --output=null --style basic --warmup 1 --runs "$runs" \
    --export-json "$out/cli.json" \
    -n scan-dupes "$scanner -scan $data -dupes -q" \
    -n scan "$scanner -scan $data -q" >&2
  cli_json=$out/cli.json
else
  log "kestrune-scan does not report duplicates yet; whole-program figure left out"
fi

# --- 4. Report --------------------------------------------------------------------
python3 - "$out/driver.json" "$out/sha256sum.json" "$data.done" "$min_sha_ratio" "$runs" \
  "${cli_json:-}" "$out/scan.txt" <<'PY' | tee "$out/summary.txt"
import json, re, statistics, sys
drv = json.load(open(sys.argv[1]))
sha = json.load(open(sys.argv[2]))["results"][0]["times"]
gen = json.load(open(sys.argv[3]))
min_ratio, runs, cli_file, scan_txt = float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
GiB = 1024 ** 3
def verdict(ok): return "PASS" if ok else "MISS"

t = statistics.median(drv["secs"])
t_sha = statistics.median(sha)
cand = drv["candidate_bytes"]
read = statistics.median(drv["reads"])
print(f"\nDuplicate search, warm cache, median of {runs} runs ({len(sha)} for sha256sum)")
print(f"  data: {gen['files']:,} files, {gen['bytes'] / GiB:.2f} GiB; candidates (>= 1 MiB): "
      f"{drv['candidates']:,} files, {cand / GiB:.2f} GiB; with a same-size partner: "
      f"{drv['partnered']:,} files, {drv['partnered_bytes'] / GiB:.2f} GiB")
print(f"  search     {t:7.3f}s (min {min(drv['secs']):.3f}, max {max(drv['secs']):.3f})"
      f"  {cand / t / GiB:6.2f} GiB/s over candidate bytes; read {read / GiB:.2f} GiB,"
      f" {read / t / GiB:.2f} GiB/s hashed")
print(f"  sha256sum  {t_sha:7.3f}s (min {min(sha):.3f}, max {max(sha):.3f})"
      f"  {cand / t_sha / GiB:6.2f} GiB/s")
ratio = t_sha / t
print()
print(f"  search / sha256sum throughput = {ratio:5.1f}x   (target >= {min_ratio:g}x)  {verdict(ratio >= min_ratio)}")
print(f"  bytes read per run = {read:,.0f}, expected {drv['expect_read']:,} "
      f"(head and tail {drv['expect_stage1']:,}, whole content of {drv['stage2_files']} files "
      f"{drv['expect_stage2']:,}); files without partner never read  {verdict(drv['read_ok'])}")
ok = (drv["groups"] == gen["groups"] and drv["group_files"] == gen["group_files"]
      and drv["wasted"] == gen["wasted"] and drv["skipped"] == 0)
print(f"  groups {drv['groups']} (expected {gen['groups']}), files in groups {drv['group_files']} "
      f"(expected {gen['group_files']}), wasted {drv['wasted']:,} (expected {gen['wasted']:,}), "
      f"checked {drv['checked']}, skipped {drv['skipped']}  {verdict(ok)}")
if cli_file:
    cli = {r["command"]: statistics.median(r["times"]) for r in json.load(open(cli_file))["results"]}
    line = next((l.strip() for l in open(scan_txt) if l.startswith("Duplicates:")), "")
    print(f"\n  kestrune-scan -dupes -q {cli['scan-dupes']:.3f}s, without -dupes {cli['scan']:.3f}s: "
          f"search in the program {cli['scan-dupes'] - cli['scan']:.3f}s  ({line})")
PY
echo "Files: $out" | tee -a "$out/summary.txt"
exit 0
