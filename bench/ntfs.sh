#!/usr/bin/env bash
# NTFS fast-scan benchmark: times a quiet scan of an NTFS volume read from its
# file table (`-method mft`) against a walk (`-method walk`) of the same files
# in an ext4 folder, warm cache, and reports the file records read per
# second. It is a report: it exits 0 once the figures are measured and prints
# PASS/MISS per target.
#
# Usage: bench/ntfs.sh          (as root: the NTFS image is mounted)
#
# Environment (all optional):
#   KS_BIN        scanner binary (default: build/kestrune-scan; built in
#                 Release under $KS_BENCH_DIR/build if missing)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench); it must lie on
#                 ext4, the walk's reference tree is written there
#   KS_NTFS_FOLDERS, KS_NTFS_PER   tree shape (default: 500 folders of 1000
#                 files); data kept in $KS_BENCH_DIR/ntfs, built once and
#                 reused while ntfs/.done exists
#   KS_NTFS_SIZE  image size in MiB (sparse; default 8192)
#   KS_WRITERS    parallel writer processes for the fill (default 4)
#   KS_RUNS       hyperfine runs per command (default 5)
#
# Results (hyperfine JSON, summary) go to $KS_BENCH_DIR/results/ntfs-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
data=$bench_dir/ntfs
folders=${KS_NTFS_FOLDERS:-500}
per=${KS_NTFS_PER:-1000}
size_mib=${KS_NTFS_SIZE:-8192}
writers=${KS_WRITERS:-4}
runs=${KS_RUNS:-5}

# Targets.
min_rate=1000000   # file records per second, fast scan, at least
# and: fast scan time < walk time of the same files on ext4

die() { echo "ntfs.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

[[ $(id -u) -eq 0 ]] || die "needs root (mounts the NTFS image; the fast scan reads it raw)"
[[ -e /dev/fuse ]] || die "no /dev/fuse"
for tool in hyperfine python3 mkntfs ntfs-3g mountpoint findmnt; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (Debian packages: hyperfine, python3, ntfs-3g, util-linux)"
done

mkdir -p "$data"
fstype=$(findmnt -n -o FSTYPE -T "$data")
[[ $fstype == ext4 ]] || die "$data is on $fstype, not ext4 (set KS_BENCH_DIR to a folder on ext4)"

# --- 1. Binary ----------------------------------------------------------------
# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
pick_scanner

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

load_before=$(cut -d' ' -f1 /proc/loadavg)
log "checking both scans and warming the cache"
"$scanner" -scan "$mnt" -method mft >"$out/mft.txt" 2>&1 || die "fast scan failed: $(cat "$out/mft.txt")"
"$scanner" -scan "$tree" -method walk >"$out/walk.txt" 2>&1 || die "walk failed: $(cat "$out/walk.txt")"

log "timing ($runs runs each; load average $load_before)"
hyperfine --shell=none --output=null --style basic \
  --warmup 1 --runs "$runs" --export-json "$out/ntfs.json" \
  -n mft  "$scanner -scan '$mnt' -q -method mft" \
  -n walk "$scanner -scan '$tree' -q -method walk" >&2
load_after=$(cut -d' ' -f1 /proc/loadavg)
unmount

# --- 4. Report ------------------------------------------------------------------
python3 - "$out/ntfs.json" "$records" "$min_rate" "$runs" "$(nproc)" "$load_before" "$load_after" \
  "$(cat "$data/.done")" <<'PY' | tee "$out/summary.txt"
import json, statistics, sys
path, records, min_rate, runs, ncpu, load0, load1, made = sys.argv[1:9]
records, min_rate = int(records), int(min_rate)
res = {r["command"]: r for r in json.load(open(path))["results"]}
med = {k: statistics.median(r["times"]) for k, r in res.items()}
mad = {k: statistics.median(abs(t - med[k]) for t in r["times"]) for k, r in res.items()}
print(f"\nNTFS fast scan against the ext4 walk of the same files, warm cache, median of {runs} runs")
print(f"  data: {made}; file table: {records:,} records")
print(f"  {'command':<6} {'median':>9} {'+/- MAD':>9} {'min':>9} {'max':>9} {'CPU (mean user+sys)':>20}")
for k in ("mft", "walk"):
    t = res[k]["times"]
    cpu = res[k]["user"] + res[k]["system"]
    print(f"  {k:<6} {med[k]:8.3f}s {mad[k]:8.3f}s {min(t):8.3f}s {max(t):8.3f}s {cpu:19.3f}s")
busy = float(load0) > int(ncpu) / 2
print(f"  load average {load0} before, {load1} after ({ncpu} processors)"
      + ("\n  -- machine was busy before the run: wall times are unreliable" if busy else ""))
def verdict(ok): return "PASS" if ok else "MISS"
rate = records / med["mft"]
print()
print(f"  mft / walk      = {med['mft'] / med['walk']:5.2f}   (target < 1)  {verdict(med['mft'] < med['walk'])}")
print(f"  records per s   = {rate:,.0f}   (target >= {min_rate:,})  {verdict(rate >= min_rate)}")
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
