# Sourced by bench/walk.sh for its sweep modes (cold, ntfs, slowfs): each
# times the scanner (and KS_BEFORE's) against floorwalk at several thread
# counts, in turns, and sets the scanner against the best floor of the same
# run. Needs repo_root, bench_dir, shared, tree, tree_files, tree_dirs,
# runs, scanner, before, floorwalk, die, log and ensure_tree.

sweep_counts=(${KS_SWEEP:-4 8 16 32 64})
max_sweep_ratio=1.10  # scanner / best floorwalk, at most

mnt=
fuse_pid=
sweep_unmount() {
  cd /
  if [[ -n $mnt ]] && mountpoint -q "$mnt" 2>/dev/null; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
  fi
  # A FUSE daemon of a plain file may still be writing back after umount:
  # wait for it to end.
  if [[ -n $fuse_pid ]]; then
    for _ in $(seq 1200); do kill -0 "$fuse_pid" 2>/dev/null || break; sleep 0.05; done
    kill "$fuse_pid" 2>/dev/null || true
    wait "$fuse_pid" 2>/dev/null || true
  fi
  fuse_pid=
}

wait_mounted() {  # after starting a FUSE daemon as $fuse_pid on $mnt
  for _ in $(seq 200); do
    mountpoint -q "$mnt" && return 0
    kill -0 "$fuse_pid" 2>/dev/null || die "the FUSE daemon for $mnt ended before mounting"
    sleep 0.05
  done
  die "mounting $mnt timed out"
}

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# run_sweep LABEL ROOT DROP: KS_RUNS rounds of every command, in turns (the
# order reversed every other round), the page cache dropped before each run
# when DROP is 1, else one warm-up run of each first.
run_sweep() {
  local label=$1 root=$2 drop=$3
  [[ $root != *[[:space:]]* ]] || die "no spaces in $root, please"
  local times
  # sweep_scan_args: more options for both scanners (the ntfs mode walks:
  # the fast scan would read the image's file table instead).
  local -a names=(scanner) cmds=("$scanner -scan $root -q ${sweep_scan_args:-}") pin=()
  # KS_CPUS: every command on those processors only (taskset), as on a
  # smaller machine; the scanner then sizes its pool for that many.
  if [[ -n ${KS_CPUS:-} ]]; then pin=(taskset -c "$KS_CPUS"); label=$label-cpus-$KS_CPUS; fi
  times=$out/$label.tsv
  if [[ -n $before ]]; then names+=(before); cmds+=("$before -scan $root -q ${sweep_scan_args:-}"); fi
  for t in "${sweep_counts[@]}"; do names+=("floorwalk-$t"); cmds+=("$floorwalk $root $t"); done
  local load0 load1 r i k t0 t1 n=${#names[@]}
  : >"$times"
  if ((!drop)); then
    log "$label: warming up"
    for i in "${!cmds[@]}"; do read -ra cmd <<<"${cmds[i]}"; "${pin[@]}" "${cmd[@]}" >/dev/null 2>&1 || true; done
  fi
  load0=$(cut -d' ' -f1 /proc/loadavg)
  log "$label: $runs rounds of ${names[*]} (load average $load0)"
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < n; k++)); do
      if ((r % 2)); then i=$((n - 1 - k)); else i=$k; fi
      read -ra cmd <<<"${cmds[i]}"
      ((drop)) && drop_caches
      t0=$(date +%s%N)
      KS_DEBUG_WALK=1 /usr/bin/time -f %M -o "$out/rss.one" "${pin[@]}" "${cmd[@]}" >/dev/null 2>"$out/err.one" \
        || die "${names[i]} failed: $(cat "$out/err.one")"
      t1=$(date +%s%N)
      printf '%s\t%s\t%s\t%s\n' "${names[i]}" "$(((t1 - t0) / 1000))" "$(tail -n 1 "$out/rss.one")" \
        "$(sed -n 's/^walk: walker threads \([^(]*\) (.*/\1/p' "$out/err.one" | head -n 1)" >>"$times"
    done
  done
  load1=$(cut -d' ' -f1 /proc/loadavg)
  rm -f "$out/rss.one" "$out/err.one"
  python3 - "$times" "$label" "$max_sweep_ratio" "$runs" "$(nproc)" "$load0" "$load1" "$drop" <<'PY' | tee -a "$out/summary.txt"
import collections, statistics, sys
path, label, max_ratio, runs, ncpu, load0, load1, drop = sys.argv[1:9]
t = collections.defaultdict(list); rss = collections.defaultdict(list); pools = collections.Counter()
for line in open(path):
    name, us, kib, pool = (line.rstrip("\n").split("\t") + [""])[:4]
    t[name].append(int(us) / 1e6); rss[name].append(int(kib))
    if name == "scanner" and pool: pools[pool.strip()] += 1
med = {k: statistics.median(v) for k, v in t.items()}
print(f"\nWalk, {label}, {'page cache dropped before each run' if drop == '1' else 'warm'}, median of {runs} rounds in turns")
print(f"  {'command':<14} {'median':>9} {'+/- MAD':>9} {'min':>9} {'max':>9} {'peak RSS':>10}")
for k in t:
    mad = statistics.median(abs(x - med[k]) for x in t[k])
    print(f"  {k:<14} {med[k]:8.3f}s {mad:8.3f}s {min(t[k]):8.3f}s {max(t[k]):8.3f}s"
          f" {statistics.median(rss[k]) / 1024:7.1f} MiB")
floors = {k: v for k, v in med.items() if k.startswith("floorwalk-")}
best = min(floors, key=floors.get)
busy = float(load0) > int(ncpu) / 2
print(f"  load average {load0} before, {load1} after ({ncpu} processors)"
      + ("\n  -- machine was busy before the run: wall times are unreliable" if busy else ""))
print(f"  best floor: {best} ({floors[best]:.3f}s)")
def verdict(ok): return "PASS" if ok else "MISS"
for k in ("scanner", "before"):
    if k in med:
        r = med[k] / floors[best]
        print(f"  {k} / best floor = {r:5.2f}   (target <= {max_ratio})  {verdict(r <= float(max_ratio))}")
print("  scanner's walker threads: " + ("; ".join(f"{p} ({n}x)" for p, n in pools.most_common()) or "(not told)"))
PY
}

# Builds (once) an NTFS image holding a copy of $1 at $2, through ntfs-3g.
ntfs_image() {
  local src=$1 image=$2
  [[ -f $image.done ]] && return 0
  command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null || die "missing ntfs-3g (Debian package ntfs-3g)"
  log "building $image from $src (a copy through ntfs-3g)"
  mkdir -p "$(dirname "$image")"
  rm -f "$image" "$image.done"
  truncate -s "${KS_NTFS_IMAGE_MIB:-4096}M" "$image"
  mkntfs -F -f -q -L ks-walk "$image" >/dev/null 2>&1 || die "mkntfs failed"
  mnt=$(dirname "$image")/mnt
  mkdir -p "$mnt"
  ntfs-3g -o rw,noatime,big_writes,no_detach "$image" "$mnt" >/dev/null 2>&1 &
  fuse_pid=$!
  wait_mounted
  local t0 t1
  t0=$(date +%s)
  cp -a --sparse=always "$src/." "$mnt/" || die "copying $src into $image failed"
  sync
  sweep_unmount
  t1=$(date +%s)
  echo "copy of $src ($(cat "$src.done" 2>/dev/null || echo 'no .done')) in $((t1 - t0)) s" >"$image.done"
}

sweep_mode() {
  [[ $(id -u) -eq 0 ]] || die "$1 mode needs root (drops caches, mounts)"
  out=$bench_dir/results/walk-$1-$(date +%Y%m%d-%H%M%S)
  mkdir -p "$out"
  trap sweep_unmount EXIT
  case $1 in
    cold)
      ensure_tree
      run_sweep cold "$tree" 1
      # And warm, in turns as well, for the same floors with the cache full.
      run_sweep warm "$tree" 0
      ;;
    ntfs)
      [[ -e /dev/fuse ]] || die "no /dev/fuse"
      local src=${KS_FUSE_TREE:-$bench_dir/tree-100k}
      tree=$src tree_files=100000 tree_dirs=10000 ensure_tree
      local image=${KS_NTFS_IMAGE_DIR:-$bench_dir/walk-ntfs}/$(basename "$src").img
      ntfs_image "$src" "$image"
      log "image: $(cat "$image.done")"
      mnt=$(dirname "$image")/mnt
      mkdir -p "$mnt"
      ntfs-3g -o ro,no_detach "$image" "$mnt" >/dev/null 2>&1 &
      fuse_pid=$!
      wait_mounted
      sweep_scan_args="-method walk"
      run_sweep ntfs-cold "$mnt" 1
      run_sweep ntfs-warm "$mnt" 0
      sweep_unmount
      ;;
    slowfs)
      [[ -e /dev/fuse ]] || die "no /dev/fuse"
      /usr/bin/python3 -c 'import fusepy' 2>/dev/null || die "missing python3-fusepy (Debian package)"
      local src=${KS_SLOWFS_TREE:-$bench_dir/tree-5k} delay=${KS_SLOWFS_DELAY:-10}
      tree=$src tree_files=5000 tree_dirs=500 ensure_tree
      mnt=$out/mnt
      mkdir -p "$mnt"
      /usr/bin/python3 "$repo_root/bench/slowfs.py" "$src" "$mnt" "$delay" >/dev/null 2>&1 &
      fuse_pid=$!
      wait_mounted
      run_sweep "slowfs-${delay}ms" "$mnt" 0
      sweep_unmount
      rmdir "$mnt" 2>/dev/null || true
      ;;
  esac
  echo "Files: $out" | tee -a "$out/summary.txt"
}
