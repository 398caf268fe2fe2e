#!/usr/bin/env bash
# Runs every benchmark under bench/ (each folder's run.sh prints its own figures), but the
# soak, which has its own entry point (make soak) and lasts half an hour.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0
for script in bench/*/run.sh; do
  [ -x "$script" ] || continue
  [ "$script" = bench/soak/run.sh ] && continue
  echo "=== $(dirname "$script")"
  "$script" "$build" || status=1
done
exit $status
