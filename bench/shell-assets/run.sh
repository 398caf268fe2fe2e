#!/usr/bin/env bash
# Figure (c): one get_asset of the packaged script (lookup and decompression) beside a plain
# Brotli decompression of the same stored bytes, and the lookup alone. Measured in-process with
# Google Benchmark (wall time per call, median of 10 repetitions). Takes the build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target shell_assets_bench >/dev/null
"$build/tests/shell/shell_assets_bench" --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2
