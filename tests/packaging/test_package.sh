#!/usr/bin/env bash
# The Debian packages install into a fresh root (dpkg --root, no package of
# the machine involved), the programs run from the installed paths, and the
# systemd units pass `systemd-analyze verify`.
#   test_package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/rthost-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
debs=("$work"/pkg/rthost_*.deb "$work"/pkg/rthost-dev_*.deb)
for d in "${debs[@]}"; do [ -f "$d" ] || { echo "missing package $d"; exit 1; }; done

# The packet capture library is loaded at run time: named by hand.
dpkg-deb -f "$work"/pkg/rthost_*.deb Depends | grep -q 'libpcap0.8' || { echo "rthost does not depend on libpcap0.8"; exit 1; }

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# Dependencies are the machine's libraries; the fresh root has no record of them.
dpkg --root="$root" --force-depends --force-script-chrootless --force-not-root -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log"; exit 1; }
for f in usr/bin/rthost usr/bin/rthostctl usr/bin/rtsimd usr/lib/libkyvision.so.0 usr/lib/libkyvision.so \
         usr/include/kyvision/kyvision.h usr/include/rthost_plugin.h usr/share/rthost-sdk/example/blob.c usr/lib/systemd/system/rthost.service usr/lib/systemd/user/rthost.service \
         usr/share/applications/rthost.desktop usr/share/icons/hicolor/scalable/apps/rthost.svg \
         usr/share/rthost/examples/rtkernel.kfm; do
  [ -e "$root/$f" ] || { echo "not installed: /$f"; exit 1; }
done
export LD_LIBRARY_PATH=$root/usr/lib
"$root/usr/bin/rthost" --help | grep -q "usage: rthost" || { echo "rthost --help failed"; exit 1; }
"$root/usr/bin/rthostctl" --help | grep -q "rthostctl stats" || { echo "rthostctl --help failed"; exit 1; }
unset LD_LIBRARY_PATH

if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
  # The system unit in the installed root, next to systemd's own units.
  cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
  out=$(systemd-analyze verify --root="$root" rthost.service 2>&1) || { echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "systemd-analyze verify (system): $out"; exit 1; }
  # The user manager takes no --root: the unit with its programs' paths in
  # the installed root.
  mkdir -p "$work/user" "$work/xdg"
  sed "s#/usr/bin/#$root/usr/bin/#g" "$root/usr/lib/systemd/user/rthost.service" >"$work/user/rthost.service"
  out=$(XDG_RUNTIME_DIR=$work/xdg systemd-analyze --user verify "$work/user/rthost.service" 2>&1) || {
    echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "systemd-analyze verify (user): $out"; exit 1; }
else
  echo "systemd-analyze not available: units not verified"
fi
echo "packages install and run"
