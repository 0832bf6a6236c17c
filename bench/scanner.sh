# Sourced by the benchmark scripts: sets `scanner` to the absolute path of the
# program to time. KS_BIN wins; else the repository's build/kestrune-scan
# (with a warning when that is not a Release build); else a Release build
# made under $bench_dir/build. Needs repo_root, bench_dir, die and log.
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
