#!/usr/bin/env bash
# Runs every benchmark under bench/ (each folder's run.sh prints its own figures).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
for script in bench/*/run.sh; do
  [ -x "$script" ] || continue
  echo "=== $(dirname "$script")"
  "$script" "$build" || status=1
done
exit $status
