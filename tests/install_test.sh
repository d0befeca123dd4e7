#!/usr/bin/env bash
# `cmake --install` of this build tree as an ordinary user (as root: as
# nobody, who may write nothing outside the folders given here):
#   - into the user's own prefix (~/.local): everything a desktop user needs,
#     and no systemd unit, with a message saying why;
#   - into another prefix: the unit under it, ExecStart naming the program
#     installed there;
#   - into /usr (staged with DESTDIR): the unit in the folder pkg-config
#     names for the system's units.
# Every file lands inside the prefix (or the staging folder).
# usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

work=$(mktemp -d)
chmod 0755 "$work"
manifest=$build/install_manifest.txt
saved_manifest=""
cleanup() {
  rm -rf "$work"
  if [ -n "$saved_manifest" ]; then
    cp -p "$saved_manifest" "$manifest"
    rm -f "$saved_manifest"
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  id nobody >/dev/null 2>&1 || skip "no user nobody to install as"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  if ! "${as_user[@]}" test -r "$build/cmake_install.cmake"; then
    # A checkout in root's home: nobody cannot read it. Where each file
    # goes is decided by the prefix and HOME alone, so root installs with
    # the test's HOME, and what lands outside the prefix still shows.
    echo "the build tree is closed to nobody: installing as root, HOME the test's"
    as_user=()
  fi
fi
# cmake --install lists what it installed in the build tree: the test's
# for the length of this test (a file of nobody's where nobody installs),
# then the one that was there.
if [ -e "$manifest" ]; then
  saved_manifest=$(mktemp)
  cp -p "$manifest" "$saved_manifest"
fi
if [ ${#as_user[@]} -gt 0 ]; then
  chown nobody "$work"
  install -o nobody -m 0644 /dev/null "$manifest"
fi
home=$work/home
"${as_user[@]}" mkdir -p "$home"

# install PREFIX [VAR=VALUE...]: cmake --install as the user, with HOME the
# test's; its output in $work/install.log.
install_into() {
  local prefix=$1
  shift
  "${as_user[@]}" env HOME="$home" "$@" cmake --install "$build" --prefix "$prefix" \
    >"$work/install.log" 2>&1 || fail "cmake --install --prefix $prefix: $(cat "$work/install.log")"
}
# Every file the manifest names lies under $1.
all_under() {
  local outside
  outside=$(grep -v "^$1/" "$manifest" || true)
  [ -z "$outside" ] || fail "installed outside $1: $outside"
}

# The user's own prefix.
prefix=$home/.local
install_into "$prefix"
for file in bin/upsprobe libexec/upsprobe/upsprobe bin/upsprobe-read bin/upsprobe-sim \
  bin/upsprobe-exporter share/man/man1/upsprobe.1 share/man/man1/upsprobe-read.1 \
  share/man/man1/upsprobe-sim.1 share/man/man1/upsprobe-exporter.1 \
  share/man/man5/upsprobe.yml.5 share/applications/org.example.upsprobe.desktop \
  share/icons/hicolor/scalable/apps/org.example.upsprobe.svg \
  share/metainfo/org.example.upsprobe.metainfo.xml; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
grep -q "Not installing upsprobe-exporter.service: $prefix is a user's own prefix" \
  "$work/install.log" || fail "no word of the unit left out: $(cat "$work/install.log")"
[ -z "$(find "$home" -name '*.service')" ] || fail "a unit in the user's prefix"
all_under "$prefix"
outside=$(find "$home" -mindepth 1 -not -path "$prefix" -not -path "$prefix/*")
[ -z "$outside" ] || fail "written beside the prefix: $outside"
# The window's link leads to it, and it answers without a display.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/upsprobe" --version) ||
  fail "the installed window's --version"
[ "$said" = "upsprobe $version" ] || fail "the installed window says: $said"
echo "into $prefix: as expected, the unit left out"

# A prefix of the system's kind, not the user's.
prefix=$work/local
"${as_user[@]}" mkdir "$prefix"
install_into "$prefix"
unit=$prefix/lib/systemd/system/upsprobe-exporter.service
[ -f "$unit" ] || fail "no unit in $prefix: $(cat "$work/install.log")"
grep -qx "ExecStart=$prefix/bin/upsprobe-exporter \$ARGS" "$unit" ||
  fail "the unit's ExecStart: $(grep ExecStart= "$unit")"
all_under "$prefix"
echo "into $prefix: the unit under it"

# /usr, staged: the unit where the system keeps its own.
if system_units=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null) &&
  [ -n "$system_units" ]; then
  stage=$work/stage
  "${as_user[@]}" mkdir "$stage"
  install_into /usr DESTDIR="$stage"
  unit=$stage$system_units/upsprobe-exporter.service
  [ -f "$unit" ] || fail "no unit in $system_units: $(cat "$work/install.log")"
  grep -qx "ExecStart=/usr/bin/upsprobe-exporter \$ARGS" "$unit" ||
    fail "the unit's ExecStart: $(grep ExecStart= "$unit")"
  outside=$(cd "$stage" && find . -type f -not -path './usr/*' -not -path ".$system_units/*")
  [ -z "$outside" ] || fail "staged outside /usr and $system_units: $outside"
  echo "into /usr: the unit in $system_units"
else
  echo "no pkg-config file of systemd here: /usr not tried"
fi
