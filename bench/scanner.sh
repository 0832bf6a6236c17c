# Sourced by the benchmark scripts. pick_scanner sets `scanner` to the
# absolute path of the program to time. KS_BIN wins; else the repository's
# build/kestrune-scan (with a warning when that is not a Release build); else
# a Release build made under $bench_dir/build. Needs repo_root, bench_dir, die
# and log.
pick_scanner() {
  if [[ -n ${KS_BIN:-} ]]; then
    scanner=$KS_BIN
    [[ -x $scanner ]] || die "KS_BIN=$scanner is not an executable"
  elif [[ -x $repo_root/build/kestrune-scan ]]; then
    scanner=$repo_root/build/kestrune-scan
    local build_type
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$repo_root/build/CMakeCache.txt" 2>/dev/null || true)
    [[ $build_type == Release ]] \
      || log "warning: $repo_root/build is a '${build_type:-unknown}' build, not Release"
  else
    log "building kestrune-scan (Release) in $bench_dir/build"
    cmake -S "$repo_root" -B "$bench_dir/build" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >&2
    cmake --build "$bench_dir/build" -j"$(nproc)" --target kestrune-scan >&2
    scanner=$bench_dir/build/kestrune-scan
  fi
  scanner=$(cd "$(dirname "$scanner")" && pwd)/$(basename "$scanner")
}

# Builds the reference tree at $tree with mktree.py from $shared, once: a
# finished tree is marked by "$tree.done" and reused; a tree an interrupted
# run left behind (marked "$tree.partial") is removed first, and anything else
# in the way is refused. Needs tree, tree_files, tree_dirs, shared, die, log.
ensure_tree() {
  if [[ ! -f $tree.done ]]; then
    [[ -f $shared/mktree.py ]] || die "no mktree.py in $shared (set KS_SHARED)"
    if [[ -e $tree ]]; then
      [[ -f $tree.partial ]] \
        || die "$tree exists but was not built by a benchmark script; remove it or set KS_TREE"
      log "removing incomplete tree $tree"
      rm -rf -- "$tree"
    fi
    mkdir -p "$(dirname "$tree")"
    log "building tree $tree (--files $tree_files --dirs $tree_dirs; about a minute per million files)"
    : >"$tree.partial"
    python3 "$shared/mktree.py" "$tree" --files "$tree_files" --dirs "$tree_dirs" >"$tree.partial"
    mv "$tree.partial" "$tree.done"
  fi
  log "tree: $tree ($(cat "$tree.done"))"
}
