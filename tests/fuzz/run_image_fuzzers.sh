#!/bin/sh
# Builds the profile, container, ELF and MADT fuzz targets as libFuzzer
# binaries in the fuzz configuration of the build (clang, RTHOST_FUZZ:
# coverage, AddressSanitizer, UndefinedBehaviorSanitizer on the code under
# test as well) and runs each for SECONDS (default 60) on a copy of its seed
# corpus.
#   tests/fuzz/run_image_fuzzers.sh [SECONDS] [OUTDIR]
# The build goes to $BUILD_DIR (default OUTDIR/build).
set -eu
secs=${1:-60}
out=${2:-/tmp/rthost-image-fuzz}
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$out/build}
targets="fuzz_ini fuzz_container fuzz_elf fuzz_madt"
mkdir -p "$out"
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTHOST_FUZZ=ON \
  -DRTHOST_GUI=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $targets
status=0
for f in $targets; do
  mkdir -p "$out/corpus_$f"
  cp -n "$src/tests/fuzz/corpus/$f/"* "$out/corpus_$f/" 2>/dev/null || true
  if "$build/tests/fuzz/$f" -max_total_time="$secs" -rss_limit_mb=2048 -artifact_prefix="$out/$f-" "$out/corpus_$f" \
       >"$out/$f.log" 2>&1; then
    echo "$f: no finding in ${secs}s ($(grep -c . "$out/$f.log") log lines)"
  else
    echo "$f: FINDING, see $out/$f.log"
    status=1
  fi
done
exit $status
