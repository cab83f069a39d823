#!/usr/bin/env bash
# Installs what the build needs, builds, and runs the whole test suite:
#   1. the normal build: every test (unit, integration, stress, fuzz replays, GUI)
#   2. the libFuzzer build (clang): the fuzz targets only, each run once over its seeds
#   3. an AddressSanitizer+UndefinedBehaviorSanitizer build of the host suite
#   4. a ThreadSanitizer build (clang) of the stress and integration tests
# Every build treats compiler warnings as errors. Exits non-zero on any
# failure. SKIP_SANITIZERS=1 runs stage 1 only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/bootstrap.sh"
jobs=${JOBS:-$(nproc)}
build=${BUILD_DIR:-$top/build}

echo "== normal build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTHOST_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j 1 --timeout 600)

if [ "${SKIP_SANITIZERS:-0}" = 1 ]; then exit 0; fi

echo "== libFuzzer build (clang): fuzz targets and their seeds"
fuzz="$build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTHOST_FUZZ=ON \
  -DRTHOST_GUI=OFF -DRTHOST_WERROR=ON >/dev/null
cmake --build "$fuzz" -j "$jobs" --target fuzz_targets
(cd "$fuzz" && ctest --output-on-failure -j 1 --timeout 300 -L fuzz)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
asan="$build-asan"
cmake -S "$top" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRTHOST_ASAN=ON -DRTHOST_GUI=OFF -DRTHOST_WERROR=ON \
  >/dev/null
cmake --build "$asan" -j "$jobs" --target unit_tests integration_tests ecat_tests stress_tests
# The sanitizer stages look for faults, not for volume: the long soak and
# the vision stress run with smaller counts there (the normal stage runs them
# whole; the ThreadSanitizer stage keeps the full vision stress).
(cd "$asan" && SOAK_CYCLES=200 VISION_STRESS_COMMANDS=20000 ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest --output-on-failure -j 1 --timeout 900 -L 'unit|integration|stress')

echo "== ThreadSanitizer build (clang)"
tsan="$build-tsan"
CC=clang CXX=clang++ cmake -S "$top" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRTHOST_TSAN=ON \
  -DRTHOST_GUI=OFF -DRTHOST_WERROR=ON >/dev/null
cmake --build "$tsan" -j "$jobs" --target integration_tests ecat_tests stress_tests
(cd "$tsan" && SOAK_CYCLES=300 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/tsan.supp \
   ctest --output-on-failure -j 1 --timeout 1200 -L 'integration|stress')
echo "== all tests passed"
