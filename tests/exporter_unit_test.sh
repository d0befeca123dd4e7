#!/bin/sh
# The exporter's systemd unit as systemd reads it, without a running
# systemd. Usage: exporter_unit_test.sh security|verify UNIT EXPORTER
#   security: systemd-analyze rates its sandbox at most 1.5 ("OK").
#   verify:   systemd-analyze verify finds nothing to say, in a root folder
#             of the test's own holding the system's units, the unit, and
#             the exporter where the unit's ExecStart looks for it.
# Exit 77 (skipped) without systemd-analyze.
set -eu
mode=$1 unit=$2 exporter=$3
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed (package systemd): skipped"
  exit 77
fi
case $mode in
security)
  report=$(systemd-analyze security --offline=yes "$unit" 2>&1) || {
    printf '%s\n' "$report"
    exit 1
  }
  overall=$(printf '%s\n' "$report" | grep 'Overall exposure level' || true)
  echo "$overall"
  level=$(printf '%s\n' "$overall" | sed -n 's/.*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p')
  [ -n "$level" ] || { printf '%s\n' "$report"; exit 1; }
  # shellcheck disable=SC2086 # two words: the level and its rating
  set -- $level
  if [ "$2" != OK ] || ! awk -v level="$1" 'BEGIN { exit !(level <= 1.5) }'; then
    printf '%s\n' "$report"
    exit 1
  fi
  ;;
verify)
  [ -d /lib/systemd/system ] || { echo "no system units to verify against: skipped"; exit 77; }
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  command=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd" "$root$(dirname "$command")"
  cp -R /lib/systemd/system "$root/usr/lib/systemd/"
  cp "$exporter" "$root$command"
  cp "$unit" "$root/etc/systemd/system/"
  # Its manual page is checked by manual_pages_render.
  said=$(systemd-analyze verify --man=no --root="$root" "$(basename "$unit")" 2>&1) || {
    printf '%s\n' "$said"
    exit 1
  }
  [ -z "$said" ] || { printf '%s\n' "$said"; exit 1; }
  echo "systemd-analyze verify: nothing to say"
  ;;
*)
  echo "usage: $0 security|verify UNIT EXPORTER" >&2
  exit 2
  ;;
esac
