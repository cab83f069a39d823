#!/usr/bin/env bash
# Builds the host and its Debian packages: build/packages/rthost_*.deb (the
# host, rthostctl, the development driver, the vision library, systemd
# units, desktop entry, examples) and rthost-dev_*.deb (the vision
# library's headers).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/bootstrap.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB -B "$build/packages")
ls "$build"/packages/*.deb
