#!/usr/bin/env bash
# Checks the documentation against the tree: every relative link of
# README.md and docs/*.md leads to a file that exists, and the reason table
# of docs/architecture.md is the one docs/reason-table.sh prints.
# usage: docs/check.sh [SOURCE_DIR]
set -euo pipefail
source_dir=${1:-"$(dirname "$0")/.."}
cd "$source_dir"
status=0

for page in README.md docs/*.md; do
  folder=$(dirname "$page")
  # Each link target of the page: ](target) or ](target "title").
  while read -r target; do
    case $target in
      '' | http://* | https://* | mailto:* | '#'*) continue ;;
    esac
    path=${target%%#*}
    [ -e "$folder/$path" ] || {
      echo "$page: the link $target leads to no file" >&2
      status=1
    }
  done < <(grep -o '](\([^) ]*\)' "$page" | sed 's/^](//')
done

expected=$(docs/reason-table.sh engine/include/engine/reason.h)
shown=$(sed -n '/^<!-- reason table/,/^<!-- end of the reason table/p' docs/architecture.md | sed '1d;$d')
[ "$shown" = "$expected" ] || {
  echo "docs/architecture.md: the reason table differs from engine's kReasons; put in:" >&2
  echo "$expected" >&2
  status=1
}
exit "$status"
