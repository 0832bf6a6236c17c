#!/usr/bin/env bash
# NTFS fast-scan benchmark: times a quiet scan of an NTFS volume read from its
# file table (`-method mft`) against references in the same session, run
# alternately (floor, mft, walk, start, floor, mft, walk, start, ...):
#   floor  ntfs_floor (bench/ntfs_floor.cpp): reads the bytes of the file
#          table and nothing else, through the same extent reader, plan and
#          block size as the fast scan, from one thread: the least any fast
#          scan must take, measured on this machine at this moment;
#   walk   a walk (`-method walk`) of the same files in an ext4 folder;
#   start  `kestrune-scan -version`: the program's start and exit alone,
#          which every fast scan pays and the floor does not.
# Warm cache by default; with KS_NTFS_COLD=1 the caches are dropped before
# every run instead. Reports the file records read per second. It is a
# report: it exits 0 once the figures are measured and prints PASS/MISS per
# target.
#
# Usage: bench/ntfs.sh          (as root: the NTFS image is mounted)
#
# Environment (all optional):
#   KS_BIN        scanner binary (default: build/kestrune-scan; built in
#                 Release under $KS_BENCH_DIR/build if missing)
#   KS_FLOOR      the ntfs_floor driver (default: built from this checkout,
#                 in the scanner's build folder when it has one)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench); it must lie on
#                 ext4, the walk's reference tree is written there
#   KS_NTFS_FOLDERS, KS_NTFS_PER   tree shape (default: 500 folders of 1000
#                 files); data kept in $KS_BENCH_DIR/ntfs, built once and
#                 reused while ntfs/.done exists
#   KS_NTFS_SIZE  image size in MiB (sparse; default 8192)
#   KS_WRITERS    parallel writer processes for the fill (default 4)
#   KS_RUNS       timed rounds (default 7; 3 with KS_NTFS_COLD=1)
#   KS_NTFS_COLD  1: drop the page cache before every run (slows the whole
#                 machine for a moment; use only for the cold figures)
#   KS_NTFS_CPUS  N: run every command on the first N processors this
#                 process may use (taskset), as on an N-core machine
#
# Results (times per run, summary) go to $KS_BENCH_DIR/results/ntfs-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
data=$bench_dir/ntfs
folders=${KS_NTFS_FOLDERS:-500}
per=${KS_NTFS_PER:-1000}
size_mib=${KS_NTFS_SIZE:-8192}
writers=${KS_WRITERS:-4}
cold=${KS_NTFS_COLD:-0}
cpus=${KS_NTFS_CPUS:-}
if [[ $cold == 1 ]]; then runs=${KS_RUNS:-3}; else runs=${KS_RUNS:-7}; fi

# Targets (warm): fast scan within 1.3 x the floor and below 0.3 x the walk.
max_floor_ratio=1.3
max_walk_ratio=0.3

die() { echo "ntfs.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

[[ $(id -u) -eq 0 ]] || die "needs root (mounts the NTFS image; the fast scan reads it raw)"
[[ -e /dev/fuse ]] || die "no /dev/fuse"
for tool in python3 mkntfs ntfs-3g mountpoint findmnt cmake ${KS_NTFS_CPUS:+taskset}; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (Debian packages: python3, ntfs-3g, util-linux, cmake)"
done
[[ -z $cpus || $cpus =~ ^[1-9][0-9]*$ ]] || die "KS_NTFS_CPUS must be a count of processors"

mkdir -p "$data"
fstype=$(findmnt -n -o FSTYPE -T "$data")
[[ $fstype == ext4 ]] || die "$data is on $fstype, not ext4 (set KS_BENCH_DIR to a folder on ext4)"

# --- 1. Binary ----------------------------------------------------------------
# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
pick_scanner
if [[ -n ${KS_FLOOR:-} ]]; then
  floor=$KS_FLOOR
  [[ -x $floor ]] || die "KS_FLOOR=$floor is not an executable"
else
  # From the same sources as the scanner: its build folder, or ours.
  floor_build=$(dirname "$scanner")
  if [[ ! -f $floor_build/CMakeCache.txt ]]; then
    floor_build=$bench_dir/build
    cmake -S "$repo_root" -B "$floor_build" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >/dev/null
  fi
  log "building ntfs_floor in $floor_build"
  cmake --build "$floor_build" -j"$(nproc)" --target ntfs_floor >&2
  floor=$floor_build/ntfs_floor
fi

image=$data/vol.img
tree=$data/tree
mnt=$data/mnt
pid=
unmount() {
  cd /
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true; fi
  # A FUSE mount of a plain file returns from umount before the daemon has
  # written everything back: wait for the daemon itself to end.
  if [[ -n $pid ]]; then
    for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=
}
trap unmount EXIT

mount_image() {  # mount_image OPTIONS
  mkdir -p "$mnt"
  ntfs-3g -o "$1,no_detach" "$image" "$mnt" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    mountpoint -q "$mnt" && return 0
    kill -0 "$pid" 2>/dev/null || die "ntfs-3g failed to mount $image"
    sleep 0.05
  done
  die "mounting $image timed out"
}

# --- 2. Data (built once, reused) -----------------------------------------------
if [[ ! -f $data/.done ]]; then
  mountpoint -q "$mnt" 2>/dev/null && die "$mnt is mounted; unmount it first"
  rm -rf -- "$tree" "$image"
  log "building the NTFS image $image ($folders folders x $per files, $writers writers)"
  truncate -s "${size_mib}M" "$image"
  mkntfs -F -f -q -L ks-bench "$image" >/dev/null 2>&1 || die "mkntfs failed"
  mount_image rw,noatime,big_writes
  t0=$(date +%s.%N)
  fill_ntfs=$(python3 "$repo_root/bench/ntfs_fill.py" "$mnt" "$folders" "$per" "$writers")
  sync
  unmount
  t1=$(date +%s.%N)
  log "building the ext4 tree $tree"
  mkdir -p "$tree"
  fill_ext4=$(python3 "$repo_root/bench/ntfs_fill.py" "$tree" "$folders" "$per" "$writers")
  sync
  t2=$(date +%s.%N)
  [[ $fill_ntfs == "$fill_ext4" ]] || die "the two fills differ: '$fill_ntfs' vs '$fill_ext4'"
  python3 -c 'import sys; a, b, c = map(float, sys.argv[1:4]); print(f"{sys.argv[4]} ntfs_fill_s={b - a:.1f} ext4_fill_s={c - b:.1f}")' \
    "$t0" "$t1" "$t2" "$fill_ntfs" >"$data/.done"
fi
log "data: $(cat "$data/.done")"

# Records in the file table: the MFT's valid length (record 0, unnamed
# $DATA, initialized size) over the record size, from the image itself.
records=$(python3 - "$image" <<'PY'
import struct, sys
f = open(sys.argv[1], "rb")
boot = f.read(512)
sector = struct.unpack_from("<H", boot, 11)[0]
spc = boot[13] if boot[13] <= 0x80 else 1 << (256 - boot[13])
cluster = sector * spc
cpr = struct.unpack_from("<b", boot, 64)[0]
rec_size = cpr * cluster if cpr > 0 else 1 << -cpr
f.seek(struct.unpack_from("<Q", boot, 48)[0] * cluster)
rec = bytearray(f.read(rec_size))
usa, n = struct.unpack_from("<HH", rec, 4)
for i in range(1, n):  # undo the fix-up
    rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
off = struct.unpack_from("<H", rec, 20)[0]
while off + 8 <= len(rec):
    typ, length = struct.unpack_from("<II", rec, off)
    if typ == 0xFFFFFFFF or length == 0:
        break
    if typ == 0x80 and rec[off + 8] and rec[off + 9] == 0 and struct.unpack_from("<q", rec, off + 16)[0] == 0:
        print(struct.unpack_from("<q", rec, off + 56)[0] // rec_size)
        break
    off += length
PY
)
[[ $records =~ ^[0-9]+$ ]] || die "could not read the record count from $image"

# --- 3. Timings ---------------------------------------------------------------
out=$bench_dir/results/ntfs-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
mount_image ro

pin=()
if [[ -n $cpus ]]; then
  allowed=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
  pin=(taskset -c "$(cut -d, -f1-"$cpus" <<<"$allowed")")
  log "every command runs on processors ${pin[2]}"
fi

log "checking the three commands and warming the cache"
"${pin[@]}" "$floor" "$image" >"$out/floor.json" 2>&1 || die "floor failed: $(cat "$out/floor.json")"
"${pin[@]}" "$scanner" -scan "$mnt" -method mft >"$out/mft.txt" 2>&1 || die "fast scan failed: $(cat "$out/mft.txt")"
"${pin[@]}" "$scanner" -scan "$tree" -method walk >"$out/walk.txt" 2>&1 || die "walk failed: $(cat "$out/walk.txt")"

log "timing ($runs rounds of floor, mft, walk, start, alternately; $([[ $cold == 1 ]] && echo 'caches dropped before each run' || echo 'warm cache'))"
cmd() { printf '%q ' "${pin[@]}" "$@"; }
python3 - "$out/times.json" "$runs" "$cold" -- \
  floor "$(cmd "$floor" "$image")" \
  mft "$(cmd "$scanner" -scan "$mnt" -q -method mft)" \
  walk "$(cmd "$scanner" -scan "$tree" -q -method walk)" \
  start "$(cmd "$scanner" -version)" <<'PY'
# Runs the named commands round-robin and keeps wall and CPU time of each
# run, with the load average before and after.
import json, os, shlex, subprocess, sys, time
path, rounds, cold = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
rest = sys.argv[sys.argv.index("--") + 1:]
cmds = list(zip(rest[0::2], rest[1::2]))
res = {name: {"times": [], "cpu": []} for name, _ in cmds}
load0 = os.getloadavg()[0]
for _ in range(rounds):
    for name, cmd in cmds:
        if cold and name != "start":  # the program's start reads no table
            os.sync()
            with open("/proc/sys/vm/drop_caches", "w") as f:
                f.write("3\n")
        t0 = time.perf_counter()
        p = subprocess.Popen(shlex.split(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        t1 = time.perf_counter()
        if status != 0:
            sys.exit(f"{name} failed (status {status})")
        res[name]["times"].append(t1 - t0)
        res[name]["cpu"].append(ru.ru_utime + ru.ru_stime)
json.dump({"results": res, "load": [load0, os.getloadavg()[0]], "cold": cold}, open(path, "w"))
PY
unmount

# --- 4. Report ------------------------------------------------------------------
python3 - "$out/times.json" "$records" "$runs" "$(nproc)" "${cpus:-all}" "$(cat "$data/.done")" \
  "$max_floor_ratio" "$max_walk_ratio" "$(cat "$out/floor.json")" <<'PY' | tee "$out/summary.txt"
import json, statistics, sys
path, records, runs, ncpu, cpus, made, max_floor, max_walk, floor_info = sys.argv[1:10]
records, max_floor, max_walk = int(records), float(max_floor), float(max_walk)
d = json.load(open(path))
res, (load0, load1), cold = d["results"], d["load"], d["cold"]
med = {k: statistics.median(r["times"]) for k, r in res.items()}
mad = {k: statistics.median(abs(t - med[k]) for t in r["times"]) for k, r in res.items()}
cpu = {k: statistics.median(r["cpu"]) for k, r in res.items()}
block = json.loads(floor_info).get("block_bytes", 0)
print(f"\nNTFS fast scan against the table-read floor and the ext4 walk of the same files,"
      f" {'cold (caches dropped before each run)' if cold else 'warm cache'}, median of {runs} alternating rounds")
print(f"  data: {made}; file table: {records:,} records; read in blocks of {block // 1024} KiB;"
      f" processors: {cpus} of {ncpu}")
print(f"  {'command':<6} {'median':>9} {'+/- MAD':>9} {'min':>9} {'max':>9} {'CPU (median user+sys)':>22}")
for k in ("floor", "mft", "walk", "start"):
    t = res[k]["times"]
    print(f"  {k:<6} {med[k]:8.3f}s {mad[k]:8.3f}s {min(t):8.3f}s {max(t):8.3f}s {cpu[k]:21.3f}s")
busy = float(load0) > int(ncpu) / 2
print(f"  load average {load0:.2f} before, {load1:.2f} after ({ncpu} processors)"
      + ("\n  -- machine was busy before the run: wall times are unreliable" if busy else ""))
def verdict(ok): return "PASS" if ok else "MISS"
rate = records / med["mft"]
print()
if cold:
    print(f"  mft / floor     = {med['mft'] / med['floor']:5.2f}   (cold: no target)")
    print(f"  mft / walk      = {med['mft'] / med['walk']:5.2f}   (cold: no target)")
else:
    print(f"  mft / floor     = {med['mft'] / med['floor']:5.2f}   (target <= {max_floor})  {verdict(med['mft'] <= max_floor * med['floor'])}")
    print(f"  mft / walk      = {med['mft'] / med['walk']:5.2f}   (target < {max_walk})  {verdict(med['mft'] < max_walk * med['walk'])}")
print(f"  records per s   = {rate:,.0f}   (fast scan; floor {records / med['floor']:,.0f})")
print(f"  program start   = {med['start'] * 1000:.1f} ms   (kestrune-scan -version: start and exit alone, part of every mft run;"
      f" mft without it / floor = {(med['mft'] - med['start']) / med['floor']:.2f})")
PY
{
  echo
  echo "Totals (first summary line of each scan; the NTFS side adds the volume's root folder files):"
  echo "  mft:  $(grep -m 1 -E '[0-9,]+ files, ' "$out/mft.txt" || echo '(none)')"
  echo "  walk: $(grep -m 1 -E '[0-9,]+ files, ' "$out/walk.txt" || echo '(none)')"
  echo
  echo "Files: $out"
} | tee -a "$out/summary.txt"
exit 0
