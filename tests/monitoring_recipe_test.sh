#!/usr/bin/env bash
# The documented recipe for node_exporter's textfile collector, taken from
# docs/monitoring.md and run as written, with this test's own folders, ports and
# simulated UPS put in place of the system's: the reader runs as the
# recipe's user, node_exporter as Debian's, and the samples must come back
# from node_exporter's /metrics.
# usage: monitoring_recipe_test.sh MONITORING_MD UPSPROBE_READ UPSPROBE_SIM
set -euo pipefail
document=$1 reader=$2 simulator=$3

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The recipe, before anything is started, so that a document that drifts
# fails on any machine that runs this test.
heading="## Prometheus through node_exporter's textfile collector"
section=$(awk -v heading="$heading" '/^## / { on = ($0 == heading) } on' "$document")
setup=$(sed -n 's/^    \(install -d .*\|ln -s .*\)$/\1/p' <<<"$section")
cron=$(grep '^    \* \* \* \* \* ' <<<"$section") || fail "no cron line under $heading"
[ "$(wc -l <<<"$cron")" -eq 1 ] || fail "more than one cron line: $cron"
[ "$(wc -l <<<"$setup")" -eq 2 ] || fail "expected an install -d and an ln -s line, got: $setup"
read -r _ _ _ _ _ user command <<<"$cron"
grep -q "^    useradd .* $user\$" <<<"$section" || fail "no useradd line for the cron user $user"
output=$(sed -n 's/.* --output \([^ ]*\) .*/\1/p' <<<"$command")
own_folder=$(dirname "$output")
collector_folder=/var/lib/prometheus/node-exporter
[ "$own_folder" != "$collector_folder" ] || fail "the reader writes into node_exporter's own folder"
grep -q "^ln -s $output $collector_folder/" <<<"$setup" || fail "no link from $collector_folder"
# The systemd service runs the same command as the same user.
[ "$(sed -n 's/^    User=//p' <<<"$section")" = "$user" ] || fail "the service's User= is not $user"
[ "$(sed -n 's/^    ExecStart=//p' <<<"$section")" = "$command" ] ||
  fail "the service's ExecStart= is not the cron line's command"
[ "/var/lib/$(sed -n 's/^    StateDirectory=//p' <<<"$section")" = "$own_folder" ] ||
  fail "the service's StateDirectory= is not $own_folder"

[ "$(id -u)" -eq 0 ] || skip "needs root to run the recipe as its user $user"
exporter=prometheus-node-exporter
command -v "$exporter" >/dev/null || skip "node_exporter is not installed (package $exporter)"

# The recipe's user where this machine has it; else nobody stands in, as a
# user that owns nothing here.
runas=$user
id "$runas" >/dev/null 2>&1 || runas=nobody
run_group=$(id -gn "$runas")
# node_exporter runs as Debian's package runs it.
exporter_user=prometheus
id "$exporter_user" >/dev/null 2>&1 || exporter_user=nobody
echo "The reader runs as $runas, node_exporter as $exporter_user."

dir=$(mktemp -d)
chmod 0755 "$dir"
sim_pid="" exporter_pid=""
# shellcheck disable=SC2317  # called from the EXIT trap
cleanup() {
  local pid
  for pid in $sim_pid $exporter_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The programs as the recipe's user can run them, wherever the build lies
# (a checkout under root's home is closed to others).
mkdir -m 0755 "$dir/bin"
install -m 0755 "$reader" "$dir/bin/upsprobe-read"
install -m 0755 "$simulator" "$dir/bin/upsprobe-sim"
reader=$dir/bin/upsprobe-read simulator=$dir/bin/upsprobe-sim

# The simulated UPS, on a port it picks and names. Its log exists before
# the background job opens it, so the first look finds a file.
: >"$dir/sim.log"
setpriv --reuid="$runas" --regid="$run_group" --init-groups \
  "$simulator" --port 0 2>"$dir/sim.log" &
sim_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^upsprobe-sim: serving on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$dir/sim.log")
  if [ -n "$port" ] || ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
[ -n "$port" ] || fail "the simulator did not listen: $(cat "$dir/sim.log")"

# The folders put in place of the system's: node_exporter's, as Debian
# makes it (root's, 0755), and the reader's own.
mkdir -m 0755 "$dir/collector"
local_for() {
  local text=$1
  text=${text//"$collector_folder"/"$dir/collector"}
  text=${text//"$own_folder"/"$dir/own"}
  [ "$runas" = "$user" ] || text=${text//"-o $user -g $user "/"-o $runas -g $run_group "}
  echo "$text"
}
while read -r line; do
  sh -c "$(local_for "$line")" || fail "as root: $line"
done <<<"$setup"

# The cron line's command as cron runs it: sh, the user, umask 022. The
# UPSes are the simulator under two names.
local_command=$(local_for "$command")
read -r program rest <<<"$local_command"
[ "$program" = /usr/bin/upsprobe-read ] || fail "the cron line runs $program"
local_command="$reader --port $port $rest"
local_command=${local_command//ups-a.example.org/127.0.0.1}
local_command=${local_command//ups-b.example.org/localhost}
(umask 022 && timeout 30 setpriv --reuid="$runas" --regid="$run_group" --init-groups \
  sh -c "$local_command") || fail "as $runas: $local_command"
[ "$(stat -c %U "$dir/own/upsprobe.prom")" = "$runas" ] || fail "the file is not $runas's"
[ "$(ls -A "$dir/own")" = upsprobe.prom ] || fail "left in its folder: $(ls -A "$dir/own")"
[ "$(stat -c %U:%a "$dir/collector")" = root:755 ] || fail "the collector's folder changed"

# node_exporter with only the textfile collector, on a port of its own:
# another is tried when the one chosen is taken.
metrics=""
http_get() {
  # shellcheck disable=SC2016  # expanded by the inner shell
  timeout 3 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
    printf "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" >&3 && cat <&3' _ "$1" 2>/dev/null
}
for _ in 1 2 3 4 5; do
  http_port=$((20000 + RANDOM % 40000))
  setpriv --reuid="$exporter_user" --regid="$(id -g "$exporter_user")" --init-groups \
    "$exporter" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$dir/collector" \
    --web.listen-address="127.0.0.1:$http_port" >"$dir/exporter.log" 2>&1 &
  exporter_pid=$!
  for _ in $(seq 1 100); do
    metrics=$(http_get "$http_port") && [ -n "$metrics" ] && break
    metrics=""
    kill -0 "$exporter_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -z "$metrics" ] || break
  kill -TERM "$exporter_pid" 2>/dev/null || true
  wait "$exporter_pid" 2>/dev/null || true
  exporter_pid=""
done
[ -n "$metrics" ] || fail "node_exporter did not answer: $(cat "$dir/exporter.log")"

status=0
for sample in 'upsprobe_battery_runtime_seconds{host="127.0.0.1"} ' \
  'upsprobe_battery_runtime_seconds{host="localhost"} ' 'upsprobe_up{host="127.0.0.1"} 1' \
  'node_textfile_scrape_error 0'; do
  grep -qF "$sample" <<<"$metrics" || {
    echo "FAILED: no $sample in node_exporter's /metrics" >&2
    status=1
  }
done
[ "$status" -eq 0 ] || grep -E '^(upsprobe|node_textfile)' <<<"$metrics" >&2
exit "$status"
