#!/usr/bin/env bash
# Updater figures for a 100 MB installer; takes the build folder as its argument.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target orvex_updater_bench >/dev/null
"$build/tests/updates/orvex_updater_bench"
