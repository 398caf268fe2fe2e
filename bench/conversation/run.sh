#!/usr/bin/env bash
# Conversation benchmark: one conversation of 2,000 loaded posts, first in Debian's chromium,
# then in the program itself (orvex-hub's Qt WebEngine view, in a private network namespace
# because its interface talks to the service address it was built for).
# Usage: bench/conversation/run.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
tsx="$root/tests/e2e/node_modules/.bin/tsx"
if [ ! -x "$tsx" ]; then
  echo "conversation bench: tests/e2e has no tsx; run scripts/setup.sh first" >&2
  exit 1
fi
"$tsx" "$here/bench.mts" "$build"
"$root/tests/e2e/netns.sh" "$tsx" "$here/desktop.mts" "$build"
