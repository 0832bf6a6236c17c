#!/usr/bin/env bash
# Builds the fuzz targets with Debian's clang and libFuzzer and runs each for
# a while.
#   fuzz/run.sh [seconds per target, default 300] [target ...]
# Targets: record_fuzz runs_fuzz (the NTFS parsing), scan_file_fuzz (the
# saved-scan reader). Builds, the growing corpora and any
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
[ ${#targets[@]} -eq 0 ] && targets=(record_fuzz runs_fuzz scan_file_fuzz)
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
       -fno-sanitize-recover=undefined -DFMT_HEADER_ONLY -I"$here/compat" -I"$root/src")

# record.cpp and the saved-scan reader take their UTF-8 helpers from
# util/text.cpp, which needs utf8proc (fmt is header-only here).
for t in "${targets[@]}"; do
  echo "== building $t" >&2
  case $t in
    scan_file_fuzz)
      srcs=("$root/src/report/scan_file_read.cpp" "$root/src/scan/node.cpp" "$root/src/util/text.cpp")
      libs=(-lz -lutf8proc) ;;
    *)
      srcs=("$root/src/ntfs/layout.cpp" "$root/src/ntfs/record.cpp" "$root/src/util/text.cpp")
      libs=(-lutf8proc) ;;
  esac
  clang++ "${flags[@]}" "$here/$t.cpp" "${srcs[@]}" "${libs[@]}" -o "$out/$t"
done

# Saved scans are longer than file records.
max_len() { if [ "$1" = scan_file_fuzz ]; then echo 65536; else echo 8192; fi; }

status=0
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  echo "== running $t for ${secs}s (corpus $corpus)" >&2
  if ! (cd "$out" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "./$t" -max_total_time="$secs" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" "$here/seeds/$t"); then
    echo "!! $t found a problem; the reproducer is in $out" >&2
    status=1
  fi
done
exit $status
