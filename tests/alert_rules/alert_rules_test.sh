#!/bin/sh
# The shipped alert rules with promtool (package prometheus).
# usage: alert_rules_test.sh check RULES MONITORING_MD
#          promtool accepts them, and docs/monitoring.md names every alert
#        alert_rules_test.sh test UNIT_TESTS
#          promtool's unit tests of them: each alert firing and not
set -eu
command -v promtool >/dev/null || { echo "promtool is not installed (package prometheus)"; exit 77; }
case "$1" in
check)
  rules=$2 monitoring=$3
  promtool check rules "$rules"
  alerts=$(sed -n 's/^ *- alert: *\([A-Za-z0-9_]*\).*/\1/p' "$rules")
  [ -n "$alerts" ] || { echo "$rules raises no alert"; exit 1; }
  for alert in $alerts; do
    grep -q "\`$alert\`" "$monitoring" || { echo "$monitoring does not name $alert"; exit 1; }
  done
  ;;
test)
  promtool test rules "$2"
  ;;
*)
  echo "usage: $0 check RULES MONITORING_MD | test UNIT_TESTS" >&2
  exit 2
  ;;
esac
