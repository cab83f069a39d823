#!/usr/bin/env bash
# Long fuzzing runs: builds the libFuzzer configuration (clang; coverage,
# AddressSanitizer and UndefinedBehaviorSanitizer on the code under test as
# well) and runs every fuzz target for SECONDS each (default 60), one after
# another, starting from its seed corpus with its leak suppressions. New
# corpus entries are kept in the work folder (WORK/<target>/corpus) and
# reused by the next run; the seeds in the tree are never written.
#   tools/fuzz.sh [SECONDS] [TARGET ...]
# Stops at the first finding and prints the reproducer's path (add it to
# the target's seed corpus once the fault is mended). Prints
# `figure fuzz_execs_<target> <n>` for every target that ran its time.
# FUZZ_BUILD_DIR (default build-fuzz) and FUZZ_WORK_DIR (default
# build-fuzz-work) choose the folders.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
[ $# -gt 0 ] && shift
case "$secs" in '' | *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS] [TARGET ...]" >&2; exit 2 ;; esac
"$top/tools/bootstrap.sh"
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
work=${FUZZ_WORK_DIR:-$top/build-fuzz-work}

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTHOST_FUZZ=ON \
  -DRTHOST_GUI=OFF -DRTHOST_WERROR=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_targets

# Every libFuzzer binary the build made, with its seed folder in the tree.
seeds_of() {
  case "$1" in
    fuzz_kyvision_objfile) echo "$top/tests/kyvision/fuzz/corpus" ;;
    *) echo "$top/tests/fuzz/corpus/$1" ;;
  esac
}
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$build/tests" -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets were built" >&2; exit 1; }

for t in "${targets[@]}"; do
  bin=$(find "$build/tests" -type f -executable -name "$t" | head -n 1)
  [ -n "$bin" ] || { echo "$t: no such fuzz target" >&2; exit 2; }
  seeds=$(seeds_of "$t")
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  log="$work/$t/run.log"
  echo "== $t: ${secs}s (log $log)"
  set +e
  (cd "$work/$t" &&
   LSAN_OPTIONS="suppressions=$top/tests/fuzz/lsan.supp" \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   "$bin" -max_total_time="$secs" -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 \
     -artifact_prefix="$work/$t/findings/" "$work/$t/corpus" "$seeds" >"$log" 2>&1)
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "$t: FINDING (exit $rc); reproducer: ${repro:-see $log}"
    grep -m 5 -E 'ERROR: |runtime error|SUMMARY' "$log" || true
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "figure fuzz_execs_$t ${execs:-0}"
done
echo "== no finding on ${#targets[@]} targets"
