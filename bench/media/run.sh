#!/usr/bin/env bash
# Media server benchmark, inside a private network namespace with only loopback: the time
# from connect to the first decoded remote audio with 2 and 6 people, the server's CPU time
# per forwarded stream and second, the delay that forwarding adds, and the growth of the
# server's RSS from minute 2 to minute 10 of an 8-person call with cameras (a trial may set
# ORVEX_MEDIA_BENCH_MEMORY_FROM/_TO minutes, and ORVEX_MEDIA_BENCH_MEMORY_ONLY=1 for that figure alone).
# Usage: bench/media/run.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tsx="$root/tests/e2e/node_modules/.bin/tsx"
if [ ! -x "$tsx" ]; then
  echo "media bench: tests/e2e has no tsx; run scripts/setup.sh first" >&2
  exit 1
fi
exec "$root/tests/e2e/netns.sh" "$tsx" "$here/bench.mts"
