#!/usr/bin/env bash
# Conversation benchmark: a conversation of 2,000 loaded posts, first in Debian's
# chromium (through the browser end-to-end package's tools), then in WebKitGTK,
# the engine of the desktop web view (MiniBrowser through WebKitWebDriver).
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
"$tsx" --experimental-websocket "$here/bench.mts" "$build"
"$tsx" "$here/webkit.mts" "$build"
