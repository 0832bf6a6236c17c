#!/usr/bin/env bash
# Windows walk under Wine: times a quiet scan of a synthetic tree by the
# Windows program (`KestruneScan.exe -scan X:\ -q`) against wine_probe.exe,
# a probe that walks the same tree through the same system calls on as many
# threads and does nothing else: the floor of what Wine itself costs for the
# tree. It is a report: it exits 0 once the figures are measured and prints
# PASS/MISS against the target (scan at most twice the floor).
#
# Usage: bench/wine.sh
#
# Environment (all optional):
#   KS_WIN_BIN    the Windows program (default: build-win/KestruneScan.exe,
#                 brought up to date with `cmake --build build-win` when
#                 build-win is configured; else built in Release under
#                 $KS_BENCH_DIR/build-win)
#   KS_SHARED     folder with mktree.py (default: ../shared/bench relative to
#                 the repository root, or to the main checkout of a worktree)
#   KS_BENCH_DIR  cache/work folder (default: /tmp/ks-bench)
#   KS_TREE       the tree (default: $KS_BENCH_DIR/tree-100k); built once
#                 with mktree.py and reused while "$KS_TREE.done" exists
#   KS_TREE_FILES, KS_TREE_DIRS   tree size (default: 100000, 10000)
#   KS_RUNS       timed runs per command, taken alternately (default: 5)
#   KS_WINE_PREFIX  the benchmark's own Wine prefix (default:
#                 $KS_BENCH_DIR/wine; created on first use, about 15 s)
#   KS_WINE_DRIVE drive letter the tree is given in that prefix (default: w)
#   KS_WINE       Wine's loader (default: /usr/lib/wine/wine64); the server
#                 is the wineserver next to it
#
# Results (timings, the scan's JSON, the summary) go to
# $KS_BENCH_DIR/results/wine-<time>/.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_dir=${KS_BENCH_DIR:-/tmp/ks-bench}
shared=${KS_SHARED:-$repo_root/../shared/bench}
# In a linked worktree, the main checkout's neighbour.
if [[ -z ${KS_SHARED:-} && ! -d $shared ]]; then
  common=$(git -C "$repo_root" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  [[ -n $common ]] && shared=$(dirname "$common")/../shared/bench
fi
# Not the 1M-file tree of walk.sh: under Wine one walk of 100,000 files
# takes half a minute on two cores (the wineserver serves every open and
# every size query) and the 1M tree five minutes or more a run, over an
# hour for a session.
tree=${KS_TREE:-$bench_dir/tree-100k}
tree_files=${KS_TREE_FILES:-100000}
tree_dirs=${KS_TREE_DIRS:-10000}
runs=${KS_RUNS:-5}
prefix=${KS_WINE_PREFIX:-$bench_dir/wine}
drive=${KS_WINE_DRIVE:-w}
loader=${KS_WINE:-/usr/lib/wine/wine64}
server=$(dirname "$loader")/wineserver

# Target.
max_floor_ratio=2   # scan / probe, at most

die() { echo "wine.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

for tool in python3 cmake x86_64-w64-mingw32-g++ "$loader" "$server"; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (Debian packages: python3, cmake, g++-mingw-w64-x86-64-posix, wine64)"
done
[[ $drive =~ ^[a-y]$ ]] || die "KS_WINE_DRIVE=$drive: give one letter a..y (z: is Wine's own)"
[[ -f $shared/mktree.py ]] || die "no mktree.py in $shared (set KS_SHARED)"
shared=$(cd "$shared" && pwd)

mkdir -p "$bench_dir/bin"

# --- 1. Binaries --------------------------------------------------------------
if [[ -n ${KS_WIN_BIN:-} ]]; then
  scanner=$KS_WIN_BIN
  [[ -f $scanner ]] || die "KS_WIN_BIN=$scanner does not exist"
else
  build=$repo_root/build-win
  if [[ ! -f $build/CMakeCache.txt ]]; then
    build=$bench_dir/build-win
    log "configuring a Release Windows build in $build"
    cmake -S "$repo_root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$repo_root/cmake/mingw-w64.cmake" >&2
  fi
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
  [[ $build_type == Release ]] || log "warning: $build is a '${build_type:-unknown}' build, not Release"
  log "building KestruneScan.exe in $build"
  cmake --build "$build" -j2 --target kestrune-scan >&2
  scanner=$build/KestruneScan.exe
fi
scanner=$(cd "$(dirname "$scanner")" && pwd)/$(basename "$scanner")

probe=$bench_dir/bin/wine_probe.exe
if [[ ! -f $probe || $repo_root/bench/wine_probe.cpp -nt $probe ]]; then
  log "building wine_probe.exe"
  x86_64-w64-mingw32-g++ -O2 -std=c++20 -static -municode -o "$probe" "$repo_root/bench/wine_probe.cpp"
fi

# --- 2. The tree (built once, reused) -----------------------------------------
# shellcheck source=bench/scanner.sh
source "$repo_root/bench/scanner.sh"
ensure_tree

# --- 3. Wine: a prefix of our own, the tree as a drive, one server -------------
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
mkdir -p "$prefix"
stop_server() { "$server" -k 2>/dev/null || true; }
trap stop_server EXIT
# A server that stays between programs saves a second or more per start,
# and the timings are then of the walk, not of Wine starting up.
"$server" -p || [[ $? -eq 2 ]] || die "cannot start $server"
log "starting Wine in $prefix (the first start creates it: about 15 s)"
"$loader" cmd.exe /c exit 0 >/dev/null 2>&1 || die "Wine does not start programs in $prefix"
ln -sfn "$tree" "$prefix/dosdevices/$drive:"
root="${drive^^}:\\"

# The server of this prefix, to read its CPU time: it serves every open,
# every listing and every size query, so much of Wine's cost is there and
# not in the program's own CPU time. Its working folder is named after the
# prefix's device and inode.
want=$(printf 'server-%x-%x' "0x$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")")
server_pid=
for p in $(pgrep -f wineserver || true); do
  if [[ $(readlink "/proc/$p/cwd" 2>/dev/null) == */"$want" ]]; then server_pid=$p; fi
done
[[ -n $server_pid ]] || log "warning: cannot find the wineserver of $prefix; its CPU time is not reported"

# --- 4. Timings ---------------------------------------------------------------
out=$bench_dir/results/wine-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

# Sampled before any of our own work: load from elsewhere skews wall times.
load_before=$(cut -d' ' -f1 /proc/loadavg)
log "warming the cache (one run of each)"
"$loader" "$scanner" -scan "$root" -q >/dev/null
"$loader" "$probe" "$root" >/dev/null

log "timing ($runs runs each, alternately; load average $load_before)"
# Timed: the scan, the probe, and the probe without its size-on-disk
# queries ("listing", no target: it shows what those queries cost).
# hyperfine would run every run of one command before the next's; taken
# alternately, a change in the machine's load falls on all alike. Each run
# records its wall time, the program's own CPU time (user + system, Wine's
# loader included) and the CPU time the wineserver spent meanwhile.
python3 - "$out/times.json" "$runs" "$server_pid" "$loader" "$scanner" "$probe" "$root" <<'PY'
import json, os, resource, subprocess, sys, time
dest, runs, spid, loader, scanner, probe, root = sys.argv[1:8]
cmds = {"scan": [loader, scanner, "-scan", root, "-q"], "probe": [loader, probe, root],
        "listing": [loader, probe, root, "-no-alloc"]}
tick = os.sysconf("SC_CLK_TCK")
def server_cpu():
    if not spid:
        return 0.0
    f = open(f"/proc/{spid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / tick
res = {k: {"wall": [], "cpu": [], "server": []} for k in cmds}
for i in range(int(runs)):
    for k, cmd in cmds.items():
        r0, s0, t0 = resource.getrusage(resource.RUSAGE_CHILDREN), server_cpu(), time.perf_counter()
        rc = subprocess.run(cmd, stdout=subprocess.DEVNULL).returncode
        t1, s1, r1 = time.perf_counter(), server_cpu(), resource.getrusage(resource.RUSAGE_CHILDREN)
        if rc != 0:
            sys.exit(f"wine.sh: {k} exited with {rc}")
        res[k]["wall"].append(t1 - t0)
        res[k]["cpu"].append(r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
        res[k]["server"].append(s1 - s0)
        print(f"   run {i + 1}: {k:<7} {t1 - t0:7.2f} s", file=sys.stderr)
json.dump(res, open(dest, "w"), indent=1)
PY
load_after=$(cut -d' ' -f1 /proc/loadavg)

# --- 5. Totals: the probe's against the scan's ---------------------------------
# The JSON report is written through Wine's Z: drive, which is /.
"$loader" "$scanner" -scan "$root" -q -json "Z:${out//\//\\}\\scan.json" >/dev/null
"$loader" "$probe" "$root" | tr -d '\r' >"$out/probe.txt"

# --- 6. Report ------------------------------------------------------------------
python3 - "$out/times.json" "$out/scan.json" "$out/probe.txt" "$max_floor_ratio" "$runs" "$(nproc)" \
  "$load_before" "$load_after" "$tree" "$(cat "$tree.done")" <<'PY' | tee "$out/summary.txt"
import json, statistics, sys
times, scan_json, probe_txt, max_ratio, runs, ncpu, load0, load1, tree, made = sys.argv[1:11]
res = json.load(open(times))
med = {k: statistics.median(v["wall"]) for k, v in res.items()}
print(f"\nWindows walk under Wine, warm cache, {runs} runs each taken alternately")
print(f"  tree: {tree} ({made})")
print(f"  {'command':<8} {'median':>9} {'+/- MAD':>9} {'min':>9} {'max':>9} {'CPU (median)':>13} {'wineserver CPU':>15}")
for k in ("scan", "probe", "listing"):
    w = res[k]["wall"]
    mad = statistics.median(abs(t - med[k]) for t in w)
    print(f"  {k:<8} {med[k]:8.2f}s {mad:8.2f}s {min(w):8.2f}s {max(w):8.2f}s"
          f" {statistics.median(res[k]['cpu']):12.2f}s {statistics.median(res[k]['server']):14.2f}s")
busy = float(load0) > int(ncpu) / 2
print(f"  load average {load0} before, {load1} after (this includes the benchmark itself;"
      f" {ncpu} processors)" + ("\n  -- machine was busy before the run: wall times are unreliable" if busy else ""))
ratio = med["scan"] / med["probe"]
cpu = lambda k: statistics.median(a + b for a, b in zip(res[k]["cpu"], res[k]["server"]))
print()
print(f"  scan / probe = {ratio:5.2f}   (target <= {max_ratio})  {'PASS' if ratio <= float(max_ratio) else 'MISS'}")
print(f"  CPU scan / probe, program and wineserver = {cpu('scan') / cpu('probe'):5.2f} (no target;"
      " less sensitive to other load)")
print(f"  listing / probe = {med['listing'] / med['probe']:5.2f}   (no target; the rest of the probe's time is"
      " its size-on-disk queries)")

# The probe counts every name of a file; the scan counts a file with several
# names once and its other names under HardLinks.
s = json.load(open(scan_json))
p = dict(kv.split("=") for kv in open(probe_txt).read().split())
hl = s.get("HardLinks") or {}
files = s["Files"] + hl.get("Files", 0)
size = s["Size"] + hl.get("Size", 0)
ok = files == int(p["files"]) and size == int(p["bytes"]) and int(p["errors"]) == 0 and s["ErrorCount"] == 0
print()
print("Totals (scan: Files and Size of the JSON report plus its HardLinks; probe: every name):")
print(f"  scan:  files={files} bytes={size} (Files {s['Files']}, HardLinks {hl.get('Files', 0)}; "
      f"Folders {s['Folders']}, Alloc {s['Alloc']}, errors {s['ErrorCount']})")
print(f"  probe: files={p['files']} bytes={p['bytes']} (folders {p['folders']} with the root, "
      f"links {p['links']}, size-on-disk queries {p['asked']}, alloc {p['alloc']}, errors {p['errors']})")
print(f"  {'AGREE' if ok else 'DIFFER'}")
PY
echo "
Files: $out" | tee -a "$out/summary.txt"
exit 0
