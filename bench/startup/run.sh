#!/usr/bin/env bash
# Start-up run figures for a 100 MB installer; takes the build folder as its argument.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target startup_bench >/dev/null
"$build/tests/updates/startup_bench"
