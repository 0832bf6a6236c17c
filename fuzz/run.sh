#!/usr/bin/env bash
# Builds the NTFS parsing fuzz targets with Debian's clang and libFuzzer and
# runs each for a while.
#   fuzz/run.sh [seconds per target, default 300] [target ...]
# Targets: record_fuzz runs_fuzz. Builds, the growing corpora and any
# crash reproducers go to ${FUZZ_BUILD:-/tmp/ks-fuzz}; the committed seeds
# in fuzz/seeds/<target> (written by fuzz/seeds.py) start each corpus.
# clang 14 cannot compile libstdc++ 12's std::expected, so the build puts
# fuzz/compat (a small stand-in for util/error.h) before src/.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
secs=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(record_fuzz runs_fuzz)
out=${FUZZ_BUILD:-/tmp/ks-fuzz}

if ! command -v clang++ >/dev/null ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "installing clang and libFuzzer" >&2
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y clang libclang-rt-14-dev
fi

mkdir -p "$out"
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$here/compat" -I"$root/src")
# record.cpp takes its UTF-8 encoder from util/text.cpp, which needs fmt and
# utf8proc.
srcs=("$root/src/ntfs/layout.cpp" "$root/src/ntfs/record.cpp" "$root/src/util/text.cpp")
libs=(-lfmt -lutf8proc)

for t in "${targets[@]}"; do
  echo "== building $t" >&2
  clang++ "${flags[@]}" "$here/$t.cpp" "${srcs[@]}" "${libs[@]}" -o "$out/$t"
done

status=0
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  echo "== running $t for ${secs}s (corpus $corpus)" >&2
  if ! (cd "$out" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "./$t" -max_total_time="$secs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" "$here/seeds/$t"); then
    echo "!! $t found a problem; the reproducer is in $out" >&2
    status=1
  fi
done
exit $status
