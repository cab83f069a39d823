#!/usr/bin/env bash
# Starts the host with its window under Xvfb against the development driver
# (demonstration kernel) and saves pictures of the main window with a running
# kernel, of the Config dialog, of the statistics dialog and of the vision
# rows dialog: OUTDIR (default docs/)/main-window.png, config-dialog.png,
# statistics-dialog.png and vision-rows-dialog.png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs}
"$top/tools/bootstrap.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target rtsimd gui-shots demo_home
work=$(mktemp -d /tmp/rthost-shots-XXXXXX)
cp -r "$build/demo-home" "$work/home"
export RT_DRIVER_DIR="$work/driver" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_RUNTIME_DIR" "$out"
"$build/src/driver/rtsimd" --dir "$RT_DRIVER_DIR" --program demo >/dev/null &
drv=$!
trap 'kill $drv 2>/dev/null; wait $drv 2>/dev/null; rm -rf "$work"' EXIT
sleep 0.3
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" "$build/tools/gui-shots/gui-shots" "$out" --home "$work/home"
echo "saved $out/main-window.png, $out/config-dialog.png, $out/statistics-dialog.png and $out/vision-rows-dialog.png"
