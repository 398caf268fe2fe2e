#!/bin/sh
# Workspace benchmark; the argument is the build directory (default: build).
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$repo/build"}
for package in ui devservice tests/e2e; do
  [ -d "$repo/$package/node_modules" ] || npm --prefix "$repo/$package" ci --no-audit --no-fund >/dev/null
done
exec node "$repo/bench/workspace/bench.mjs" "$build"
