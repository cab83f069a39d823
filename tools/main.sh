#!/usr/bin/env bash
# The main job: installs what the build needs, builds, starts the development
# RT driver (rtsimd) with its demonstration kernel program and the RT host in
# front of it (headless: the message view goes to this terminal). The host
# starts the kernel at once; console and log text arrive; Ctrl-C (or
# RUN_SECONDS when set) stops the kernel cleanly and ends both.
#   FATAL_DEMO=1 makes the demonstration kernel stop on a fatal error after
#   three seconds, to show the fatal error report in rtlog.txt.
#   DEMO_TCP_PORT / DEMO_UDP_PORT: the ports of the demonstration kernel's
#   TCP echo server and UDP listener (default 7070 and 7071).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/bootstrap.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target rtsimd rthost rthostctl demo_home

work=$(mktemp -d /tmp/rthost-main-XXXXXX)
cp -r "$build/demo-home" "$work/home"
export RT_DRIVER_DIR="$work/driver" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_RUNTIME_DIR"
drv_args=(--dir "$RT_DRIVER_DIR" --program demo --arg "tcp_port=${DEMO_TCP_PORT:-7070}" --arg "udp_port=${DEMO_UDP_PORT:-7071}")
if [ "${FATAL_DEMO:-0}" = 1 ]; then
  rip=$(awk '$4 == "servo_tick" {print "0x" $1}' "$work/home/rtkernel.nm")
  drv_args+=(--arg "fatal_rip=$((rip + 0x12))")
fi

cleanup() {
  [ -n "${host_pid:-}" ] && kill -TERM "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "${drv_pid:-}" ] && kill -TERM "$drv_pid" 2>/dev/null && wait "$drv_pid" 2>/dev/null || true
  if [ -f "$work/home/rtlog.txt" ]; then
    echo "---- rtlog.txt"
    tr -d '\r' < "$work/home/rtlog.txt"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

"$build/src/driver/rtsimd" "${drv_args[@]}" &
drv_pid=$!
for _ in $(seq 100); do [ -n "$(ls "$RT_DRIVER_DIR"/*/ 2>/dev/null)" ] && break; sleep 0.05; done
"$build/src/shell/rthost" --headless --home "$work/home" &
host_pid=$!
if [ -n "${RUN_SECONDS:-}" ]; then
  sleep "$RUN_SECONDS"
  echo "---- rthostctl query: $("$build/src/shell/rthostctl" query)"
else
  wait "$host_pid"
fi
