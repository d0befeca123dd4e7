#!/usr/bin/env bash
# Prints the reason table of docs/architecture.md from engine's kReasons,
# the one place the reasons are written: each reason's name, as programs
# see it, and its sentence, as people read it.
# usage: docs/reason-table.sh [engine/include/engine/reason.h]
set -euo pipefail
header=${1:-"$(dirname "$0")/../engine/include/engine/reason.h"}

# The table's rows on one line, string literals that continue on the next
# line joined as C++ joins them.
rows=$(sed -n '/kReasons = {/,/^};/p' "$header" | sed 's,//.*,,' | tr '\n' ' ' |
  sed 's/"[[:space:]]\+"//g')
found=$(grep -o 'ReasonRow{QueryError::k[A-Za-z0-9]*,[[:space:]]*"[^"]*",[[:space:]]*"[^"]*"}' <<<"$rows" |
  sed 's/^ReasonRow{QueryError::k[A-Za-z0-9]*,[[:space:]]*"\([^"]*\)",[[:space:]]*"\([^"]*\)"}$/\1|\2/')
# A row this cannot read (an escaped quote, a new form) must not go missing.
[ "$(wc -l <<<"$found")" -eq "$(grep -o 'ReasonRow{' <<<"$rows" | wc -l)" ] || {
  echo "reason-table.sh: a row of kReasons in $header is not of the form it reads" >&2
  exit 1
}
echo '| name | said to people |'
echo '|---|---|'
while IFS='|' read -r name sentence; do
  [ -n "$name" ] || continue  # kNone: no reason
  printf '| `%s` | %s |\n' "$name" "$sentence"
done <<<"$found"
