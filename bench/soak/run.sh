#!/usr/bin/env bash
# A long session in the program itself: orvex-hub under Xvfb in a call and a busy text
# channel with three people in Debian's chromium, against the development service and its
# media server, inside a private network namespace with only loopback up.
# SOAK_MINUTES sets its length (default 30). Exits non-zero when the run did not hold.
# Run it alone: the renderer's PSS counts its share of the engine's library pages, and any
# other Qt WebEngine program on the machine shares them (another orvex-hub beside it takes
# about 30 MiB off the figure while it runs).
# Usage: bench/soak/run.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
tsx="$root/tests/e2e/node_modules/.bin/tsx"
if [ ! -x "$tsx" ]; then
  echo "soak: tests/e2e has no tsx; run scripts/setup.sh first" >&2
  exit 1
fi
exec "$root/tests/e2e/netns.sh" "$tsx" "$here/soak.mts" "$build"
