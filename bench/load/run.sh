#!/usr/bin/env bash
# Load benchmark of the development service, inside a private network namespace with only
# loopback: p50 and p99 of 50 honest clients' requests and the service's peak RSS, without a
# flood, with one hostile account flooding posts and reactions, and with 500 stalled bodies.
# Usage: bench/load/run.sh [build dir] (the build is not needed; the argument is accepted like the others')
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tsx="$root/tests/e2e/node_modules/.bin/tsx"
if [ ! -x "$tsx" ] || [ ! -d "$root/devservice/node_modules" ]; then
  echo "load bench: tests/e2e or devservice has no node modules; run scripts/setup.sh first" >&2
  exit 1
fi
exec "$root/tests/e2e/netns.sh" "$tsx" "$here/bench.mts"
