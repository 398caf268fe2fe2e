#!/usr/bin/env bash
# Conversation benchmark: a conversation of 2,000 loaded posts in Debian's chromium.
# Usage: bench/conversation/run.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$root" && mkdir -p "${1:-build}" && cd "${1:-build}" && pwd)
tsx=
for candidate in "${ORVEX_E2E_DIR:-$root/tests/e2e}/node_modules/.bin/tsx" "$root/devservice/node_modules/.bin/tsx"; do
  if [ -x "$candidate" ]; then tsx=$candidate; break; fi
done
if [ -z "$tsx" ]; then
  echo "conversation bench: tsx is missing; run scripts/setup.sh first" >&2
  exit 1
fi
exec "$tsx" "$here/bench.mts" "$build"
