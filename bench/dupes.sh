#!/usr/bin/env bash
# Duplicate-search benchmark: times the whole duplicate search (findDuplicates
# on every candidate of a generated folder, warm cache) against sha256sum over
# the same candidate files, checks that the search reads no more than it
# must (nothing of a file without a same-size partner, no byte twice) and
# finds the generated groups, then times the whole program's `-dupes` run
# against the floor (floordupes.cpp: only the reads an exact search must
# make) and, with KS_BEFORE, against another build, alternately in rounds.
# It is a report: it always exits 0 once the figures are measured, and
# prints PASS/MISS per target.
#
# Usage: bench/dupes.sh
#
# Environment (all optional):
#   KS_BENCH_DIR   cache/work folder (default: /tmp/ks-bench)
#   KS_DUPES_DATA  generated data (default: $KS_BENCH_DIR/dupes); built once
#                  and reused while "$KS_DUPES_DATA.done" exists
#   KS_RUNS        timed runs of the search (default: 5, after one warm-up)
#   KS_SHA_RUNS    sha256sum runs (default: 3, after one warm-up)
#   KS_BIN         scanner binary for the whole-program figures
#                  (default: the one built next to the driver)
#   KS_BEFORE      a second scanner binary (a build from before a change),
#                  timed as "before" in the same rounds
#   KS_JOBS        build jobs (default: the processor count)
#   KS_ROUNDS      rounds of floor / before / scanner, one run each, after
#                  one warm-up round (default: 9)
#
# Results (driver JSON, hyperfine JSON, summary) go to
# $KS_BENCH_DIR/results/dupes-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
data=${KS_DUPES_DATA:-$bench_dir/dupes}
runs=${KS_RUNS:-5}
sha_runs=${KS_SHA_RUNS:-3}
rounds=${KS_ROUNDS:-9}
before=${KS_BEFORE:-}
build=$bench_dir/build

# Targets.
min_sha_ratio=3      # search throughput over candidate bytes / sha256sum's, at least
min_before_ratio=1.5 # before's -dupes run / the scanner's, at least (with KS_BEFORE)
max_floor_ratio=1.3  # the scanner's -dupes run / the floor's, at most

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
cmake --build "$build" -j"${KS_JOBS:-$(nproc)}" --target dupes_bench kestrune-scan >&2
driver=$build/dupes_bench
scanner=${KS_BIN:-$build/kestrune-scan}
[[ -z $before || -x $before ]] || die "KS_BEFORE is not an executable: $before"
floor=$bench_dir/bin/floordupes
g++ -O2 -std=c++20 -pthread -o "$floor" "$repo_root/bench/floordupes.cpp"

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
"$driver" "$data" --runs "$runs" --list "$out/candidates.list" --plan "$out/plan.list" >"$out/driver.json"

log "sha256sum over the same candidates ($sha_runs runs after one warm-up)"
hyperfine --shell=none --output=null --style basic --warmup 1 --runs "$sha_runs" \
  --export-json "$out/sha256sum.json" \
  -n sha256sum "xargs -0 -a $out/candidates.list sha256sum" >&2

# The whole program: a scan with and without -dupes, the difference being
# the search plus candidate collection.
log "kestrune-scan -scan DIR [-dupes] -q ($runs runs each)"
"$scanner" -scan "$data" -dupes >"$out/scan.txt" 2>&1 || true
hyperfine --shell=none --output=null --style basic --warmup 1 --runs "$runs" \
  --export-json "$out/cli.json" \
  -n scan-dupes "$scanner -scan $data -dupes -q" \
  -n scan "$scanner -scan $data -q" >&2

# The -dupes run against the floor (and before), alternately: each round
# runs every command once, so a change of load touches all of them alike.
"$floor" "$data" "$out/plan.list" >"$out/floor.txt"
cmds=(-n floor "$floor $data $out/plan.list")
[[ -n $before ]] && cmds+=(-n before "$before -scan $data -dupes -q")
cmds+=(-n scanner "$scanner -scan $data -dupes -q")
if [[ -n $before ]]; then
  "$before" -scan "$data" -dupes -q -json "$out/before.json" >/dev/null
  "$scanner" -scan "$data" -dupes -q -json "$out/scanner.json" >/dev/null
fi
log "floor${before:+, before} and scanner -dupes, $rounds rounds after one warm-up round"
load_before=$(cut -d' ' -f1 /proc/loadavg)
for ((r = 0; r <= rounds; r++)); do
  hyperfine --shell=none --output=null --style none --runs 1 \
    --export-json "$out/round-$r.json" "${cmds[@]}" >/dev/null
done
load_after=$(cut -d' ' -f1 /proc/loadavg)

# --- 4. Report --------------------------------------------------------------------
python3 - "$out/driver.json" "$out/sha256sum.json" "$data.done" "$min_sha_ratio" "$runs" \
  "$out/cli.json" "$out/scan.txt" "$out" "$rounds" "$min_before_ratio" "$max_floor_ratio" \
  "$load_before" "$load_after" "$(nproc)" <<'PY' | tee "$out/summary.txt"
import json, os, re, statistics, sys
drv = json.load(open(sys.argv[1]))
sha = json.load(open(sys.argv[2]))["results"][0]["times"]
gen = json.load(open(sys.argv[3]))
min_ratio, runs, cli_file, scan_txt = float(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7]
out, rounds, min_before, max_floor = sys.argv[8], int(sys.argv[9]), float(sys.argv[10]), float(sys.argv[11])
load_before, load_after, cpus = float(sys.argv[12]), float(sys.argv[13]), int(sys.argv[14])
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
print(f"  bytes read per run = {read:,.0f}: at most the floor's {drv['expect_read']:,} "
      f"(head and tail {drv['expect_stage1']:,}, the rest of {drv['stage2_files']} files "
      f"{drv['expect_stage2']:,}), at least {drv['least_read']:,} (every head, every grouped file whole)"
      f"  {verdict(drv['read_ok'])}")
ok = (drv["groups"] == gen["groups"] and drv["group_files"] == gen["group_files"]
      and drv["wasted"] == gen["wasted"] and drv["skipped"] == 0)
print(f"  groups {drv['groups']} (expected {gen['groups']}), files in groups {drv['group_files']} "
      f"(expected {gen['group_files']}), wasted {drv['wasted']:,} (expected {gen['wasted']:,}), "
      f"checked {drv['checked']}, skipped {drv['skipped']}  {verdict(ok)}")
cli = {r["command"]: statistics.median(r["times"]) for r in json.load(open(cli_file))["results"]}
line = next((l.strip() for l in open(scan_txt) if l.startswith("Duplicates:")), "")
print(f"\n  kestrune-scan -dupes -q {cli['scan-dupes']:.3f}s, without -dupes {cli['scan']:.3f}s: "
      f"search in the program {cli['scan-dupes'] - cli['scan']:.3f}s  ({line})")

# Rounds: one run of each command per round; round 0 warms up.
wall, user, system = {}, {}, {}
for r in range(1, rounds + 1):
    for res in json.load(open(os.path.join(out, f"round-{r}.json")))["results"]:
        wall.setdefault(res["command"], []).append(res["times"][0])
        user.setdefault(res["command"], []).append(res["user"])
        system.setdefault(res["command"], []).append(res["system"])
floor_line = open(os.path.join(out, "floor.txt")).read().strip()
print(f"\n-dupes run against the floor, {rounds} alternating rounds, medians "
      f"(load average {load_before:.1f} before, {load_after:.1f} after, {cpus} processors)")
for name in wall:
    w = wall[name]
    print(f"  {name:8s} {statistics.median(w):7.3f}s (min {min(w):.3f}, max {max(w):.3f})"
          f"  user {statistics.median(user[name]):.3f}s  system {statistics.median(system[name]):.3f}s")
print(f"  floor read {floor_line}")
med = {k: statistics.median(v) for k, v in wall.items()}
ratio = med["scanner"] / med["floor"]
print(f"\n  scanner / floor = {ratio:5.2f}   (target <= {max_floor:g})  {verdict(ratio <= max_floor)}")
if "before" in med:
    speed = med["before"] / med["scanner"]
    print(f"  before / scanner = {speed:5.2f}x  (target >= {min_before:g}x)  {verdict(speed >= min_before)}")
    a = json.load(open(os.path.join(out, "scanner.json"))).get("Dupes")
    b = json.load(open(os.path.join(out, "before.json"))).get("Dupes")
    print(f"  groups of before and scanner (JSON report) identical  {verdict(a is not None and a == b)}")
if load_before > cpus / 2 or load_after > cpus / 2:
    print(f"  note: the machine was busy (load above {cpus / 2:g}); compare the CPU times, re-run for wall times")
PY
echo "Files: $out" | tee -a "$out/summary.txt"
exit 0
