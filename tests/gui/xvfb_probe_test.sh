#!/usr/bin/env bash
# The real executable in a real X server: started with a host file next to it
# that names a Net-SNMP agent on port 161, Probe clicked, and the read-out
# copied out of the window through the clipboard.
# usage: xvfb_probe_test.sh UPSPROBE UPSPROBE-SIM UPSPROBE-READ [SCREENSHOT.png]
# Exits 77 (skipped) where port 161 cannot be bound or a tool is missing.
set -euo pipefail

if [ "${1:-}" = "--in-x" ]; then
  # Inside the X session: $2 the program, $3 the screenshot to write or "",
  # $4 the read-out expected after the time line.
  program=$2 shot=$3 expected=$4
  cd /  # started elsewhere: the program must still find its host file

  # start: runs the program (with the environment given as arguments) and
  # sets pid and wid. probe: clicks Probe and copies the read-out into
  # `readout` once its run-time line is there. quit: clicks "x".
  start() {
    env "$@" "$program" & pid=$!
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tarvo: UPS Probe$' | head -1)
    [ -n "$wid" ] || { echo "FAIL: the window did not appear"; exit 1; }
  }
  probe() {
    xdotool mousemove --window "$wid" 124 16 click 1      # Probe
    readout=""
    for _ in $(seq 1 100); do
      sleep 0.2
      xdotool mousemove --window "$wid" 100 120 click 1   # into the read-out
      xdotool key --window "$wid" ctrl+a ctrl+c
      readout=$(xclip -o -selection clipboard 2>/dev/null || true)
      case "$readout" in *Runtime=*) break ;; esac
    done
    xdotool mousemove --window "$wid" 190 170 click 1     # clear the selection
  }
  quit() {
    xdotool mousemove --window "$wid" 182 16 click 1      # "x"
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      echo "FAIL: x did not end the program"
      exit 1
    fi
    wait "$pid" || { echo "FAIL: the program exited with an error"; exit 1; }
  }
  # Pixels darker than a third of full brightness in a part of the window:
  # dark_pixels IMAGE WIDTHxHEIGHT+X+Y
  dark_pixels() {
    convert "$1" -crop "$2" -colorspace Gray -threshold 33% -format '%[fx:round(w*h*(1-mean))]' info:
  }

  start
  probe
  echo "--- read-out"
  printf '%s\n' "$readout"
  echo "--- peak resident memory: $(grep VmHWM "/proc/$pid/status" | tr -s ' ')"
  [ -z "$shot" ] || import -window "$wid" "$shot"
  quit

  # A dark desktop (GTK's dark Adwaita through Qt's GTK platform theme):
  # the panel turns dark, the read-out stays black on aqua.
  start QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
  probe
  dark=$(mktemp --suffix=.png)
  import -window "$wid" "$dark"
  quit
  panel=$(dark_pixels "$dark" 6x100+1+40)
  text=$(dark_pixels "$dark" 181x145+10+30)
  rm -f "$dark"
  echo "--- dark desktop: $panel of 600 panel pixels dark, $text dark text pixels in the read-out"
  [ "$panel" -gt 500 ] || { echo "FAIL: the dark palette did not take effect"; exit 1; }
  [ "$text" -gt 300 ] || { echo "FAIL: the read-out's text is not dark on a dark desktop"; exit 1; }
  case "$readout" in *Runtime=*) ;; *) echo "FAIL: no read-out on a dark desktop"; exit 1 ;; esac

  first=$(printf '%s\n' "$readout" | head -1)
  rest=$(printf '%s\n' "$readout" | tail -n +2)
  [[ "$first" =~ ^Time=.*[0-9]{2}.*[0-9]{2} ]] || { echo "FAIL: time line '$first'"; exit 1; }
  [ "$rest" = "$expected" ] || { echo "FAIL: the read-out differs from:"; echo "$expected"; exit 1; }
  exit 0
fi

program=$(readlink -f "$1")
sim=$(readlink -f "$2")
reader=$(readlink -f "$3")
shot=${4:-}
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "binding port 161 needs root"
for tool in snmpd snmpget xvfb-run xdotool xclip import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
agent=""
cleanup() {
  [ -z "$agent" ] || { kill "$agent" 2>/dev/null; wait "$agent" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../helpers/snmpd-agent.sh
. "$(dirname "$0")/../helpers/snmpd-agent.sh"
# An address of its own on the loopback network, so that an agent already on
# 127.0.0.1:161 is no obstacle; another one if that is taken meanwhile.
for _ in 1 2 3 4 5; do
  address=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
  start_known_ups_agent "$work" "$address" 161 "$sim" && break
done
[ -n "$agent" ] ||
  skip "snmpd could not serve port 161: $(tail -1 "$work/snmpd.log" 2>/dev/null)"
# What the command-line reader shows for this agent, its time line and its
# state line aside, is what the window must show.
expected=$("$reader" "$address" | sed -n '2,10p') || { echo "FAIL: upsprobe-read: $expected"; exit 1; }

mkdir "$work/program"
cp "$program" "$work/program/upsprobe"
printf '%s' "$address" > "$work/program/Veltrum-Host.txt"
LC_ALL=C.UTF-8 timeout 150 xvfb-run -a -s "-screen 0 640x480x24" \
  bash "$0" --in-x "$work/program/upsprobe" "$shot" "$expected"
saved=$(cat "$work/program/Veltrum-Host.txt")
[ "$saved" = "$address" ] || { echo "FAIL: host file holds '$saved'"; exit 1; }
echo "PASS"
