#!/usr/bin/env bash
# The Debian packages as a new user meets them, on a machine of its own: built
# with scripts/package, installed with apt-get, used by an ordinary user (the
# reader against the simulator; the window under Xvfb, given an address,
# Probe pressed, closed and started again: the address is back, kept in the
# user's ~/.config), the exporter's unit verified, then purged: no file of
# theirs left in /etc, /usr or /var/lib. It installs and removes packages
# and a user, so it runs as root on a throw-away Debian 12:
#   ../shared/tools/fresh-debian tests/package_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "package_check: run as root, on a machine of its own" >&2; exit 2; }
fail() { echo "FAIL: $*"; exit 1; }

scripts/package
export DEBIAN_FRONTEND=noninteractive
# What drives the window, installed before the first file list.
apt-get install -y -qq xvfb xauth xdotool xclip >/dev/null
id tester >/dev/null 2>&1 || useradd --create-home --shell /bin/bash tester
files() {
  find /etc /usr /var/lib -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \) -prune -o -print |
    sort
}
files > /tmp/files-before

echo "--- apt-get install ./build/packages/*.deb"
apt-get install -y -qq ./build/packages/*.deb
dpkg -l 'upsprobe*' | grep '^ii'
for program in upsprobe upsprobe-read upsprobe-exporter upsprobe-sim; do
  su tester -c "$program --version" || fail "$program --version"
done

echo "--- the simulator on port 161 (as root, giving root up), read by the user"
upsprobe-sim --address 127.0.0.1 --seed 1 2> /tmp/sim.log &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do grep -q 'serving on' /tmp/sim.log && break; sleep 0.1; done
su tester -c 'upsprobe-read 127.0.0.1' || fail "upsprobe-read"

echo "--- the window, as the user, under Xvfb"
cat > /tmp/window.sh <<'EOF'
set -euo pipefail
start() {
  upsprobe & pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarvo: UPS Probe$' | head -1)
  [ -n "$wid" ] || { echo "FAIL: the window did not appear"; exit 1; }
}
quit() {
  xdotool mousemove --window "$wid" 182 16 click 1      # "x"
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid"
}
host() {  # the address box's text, through the clipboard
  xdotool mousemove --window "$wid" 60 16 click 1
  xdotool key --window "$wid" ctrl+a ctrl+c
  xclip -o -selection clipboard 2>/dev/null || true
}
start
xdotool mousemove --window "$wid" 60 16 click 1
xdotool key --window "$wid" ctrl+a BackSpace
xdotool type --window "$wid" 127.0.0.1
xdotool mousemove --window "$wid" 124 16 click 1        # Probe
readout=""
for _ in $(seq 1 100); do
  sleep 0.2
  xdotool mousemove --window "$wid" 100 120 click 1
  xdotool key --window "$wid" ctrl+a ctrl+c
  readout=$(xclip -o -selection clipboard 2>/dev/null || true)
  case "$readout" in *Runtime=*) break ;; esac
done
printf '%s\n' "$readout"
case "$readout" in *Runtime=*) ;; *) echo "FAIL: no read-out"; exit 1 ;; esac
quit
start
again=$(host)
quit
echo "the address box after starting again: $again"
[ "$again" = 127.0.0.1 ] || { echo "FAIL: the address was not remembered"; exit 1; }
EOF
su tester -c 'cd ~ && LC_ALL=C.UTF-8 timeout 120 xvfb-run -a -s "-screen 0 640x480x24" bash /tmp/window.sh' ||
  fail "the window"
stored=$(cat ~tester/.config/upsprobe/Veltrum-Host.txt)
echo "~/.config/upsprobe/Veltrum-Host.txt: $stored ($(stat -c %a ~tester/.config/upsprobe), folder mode)"
[ "$stored" = 127.0.0.1 ] || fail "the host file holds '$stored'"
[ ! -e /usr/libexec/upsprobe/Veltrum-Host.txt ] || fail "a host file in the system's folder"
kill "$sim"

echo "--- the exporter's unit"
systemd-analyze verify /lib/systemd/system/upsprobe-exporter.service && echo "verify: clean"
systemd-analyze security --offline=yes /lib/systemd/system/upsprobe-exporter.service | tail -1

echo "--- apt-get purge"
userdel --remove tester 2>/dev/null || true
apt-get purge -y -qq upsprobe upsprobe-tools upsprobe-exporter
files > /tmp/files-after
left=$(comm -13 /tmp/files-before /tmp/files-after | grep -v -e '^/etc/subuid-$' -e '^/etc/subgid-$' \
  -e '^/etc/passwd-$' -e '^/etc/group-$' -e '^/etc/shadow-$' -e '^/etc/gshadow-$' || true)
[ -z "$left" ] || fail "left behind after the purge:"$'\n'"$left"
echo "purged: nothing of theirs left in /etc, /usr, /var/lib"
echo "PASS"
