#!/usr/bin/env bash
# Call benchmark in Debian's chromium against the development service and its
# media server, run inside a private network namespace with only loopback up.
# Usage: bench/voice/run.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
tsx="$root/tests/e2e/node_modules/.bin/tsx"
if [ ! -x "$tsx" ]; then
  echo "voice bench: tests/e2e has no tsx; run scripts/setup.sh first" >&2
  exit 1
fi
exec "$root/tests/e2e/netns.sh" "$tsx" "$here/bench.mts" "$build"
