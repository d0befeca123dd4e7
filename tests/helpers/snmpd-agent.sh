# Sourced by shell tests and benchmarks: Net-SNMP's agent serving the UPS
# with the known test values, which the simulator prints as an snmpd.conf.
# Every Net-SNMP command run through `netsnmp` keeps its files in WORKDIR.

# netsnmp WORKDIR COMMAND [ARGS...]: runs a Net-SNMP command with its
# persistent and configuration folders in WORKDIR and no MIB files. The
# subshell becomes the command.
netsnmp() (
  work=$1
  shift
  mkdir -p "$work/persistent" "$work/conf"
  SNMP_PERSISTENT_DIR="$work/persistent" SNMPCONFPATH="$work/conf" MIBS= exec "$@"
)

# start_known_ups_agent WORKDIR ADDRESS PORT SIM [SIM-OPTION...]
# Starts snmpd on ADDRESS:PORT serving what `SIM [SIM-OPTION...]
# --snmpd-conf` prints (an SNMPv3 user too, with --v3-user), and
# sets `agent` to its process id, `community` to the community it answers
# and `oids` to the objects it serves. Returns 0 once it answers, 1 (with
# it stopped) when it does not come up; WORKDIR/snmpd.log then says why.
start_known_ups_agent() {
  local work=$1 address=$2 port=$3 sim=$4
  "$sim" "${@:5}" --snmpd-conf > "$work/snmpd.conf" || return 1
  chmod 600 "$work/snmpd.conf"
  community=$(awk '$1 == "rocommunity" { print $2 }' "$work/snmpd.conf")
  mapfile -t oids < <(awk '$1 == "override" { print $2 }' "$work/snmpd.conf")
  mkdir -p "$work/persistent" "$work/conf"
  # A simple command, so that $! is snmpd itself.
  SNMP_PERSISTENT_DIR="$work/persistent" SNMPCONFPATH="$work/conf" MIBS= \
    snmpd -f -Lf "$work/snmpd.log" -C -c "$work/snmpd.conf" -p "$work/snmpd.pid" \
    "udp:$address:$port" &
  agent=$!
  local _
  for _ in $(seq 1 50); do
    if netsnmp "$work" snmpget -m '' -v1 -c "$community" -r 0 -t 0.2 "$address:$port" \
      "${oids[0]}" >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.1
  done
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  agent=""
  return 1
}
