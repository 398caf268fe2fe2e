#!/usr/bin/env bash
# Runs every suite, keeps going after a failure, and ends with each runner's own summary.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
build_abs=$(realpath -m "$build")
logs="$build/test-logs"
mkdir -p "$logs"
failed=()
summaries=()

suite() {
  local name=$1; shift
  echo "=== $name"
  if "$@" 2>&1 | tee "$logs/$name.log"; then :; else failed+=("$name"); fi
}

suite format scripts/check-format.sh
suite fuzz-smoke env FUZZ_SECONDS="${FUZZ_SECONDS:-10}" scripts/fuzz.sh
[ -f ui/package.json ] && suite ui npm --prefix ui test --silent
[ -f devservice/package.json ] && suite devservice npm --prefix devservice test --silent
[ -f tests/e2e/package.json ] && suite browser-e2e env ORVEX_BUILD_DIR="$build_abs" npm --prefix tests/e2e test --silent
[ -x tests/e2e/desktop/run.sh ] && suite desktop-e2e tests/e2e/desktop/run.sh "$build"
# The same native tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitized="$build-sanitizers"
suite native-sanitizers bash -c 'cmake -S . -B "$1" -DORVEX_SANITIZE=ON >/dev/null &&
  { cmake --build "$1" -j "$(nproc)" >"$1/build.log" 2>&1 || { tail -n 60 "$1/build.log"; false; }; } &&
  ctest --test-dir "$1" --output-on-failure -j "$(nproc)" --timeout 600' _ "$sanitized"
suite native ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

echo
echo "=== Summary"
for log in "$logs"/*.log; do
  name=$(basename "$log" .log)
  # The runners' own closing lines: ctest, Vitest, node's test runner, libFuzzer.
  sed -e 's/\x1b\[[0-9;]*m//g' "$log" \
    | grep -E '^(# (tests|pass|fail|skipped) [0-9]+|[0-9]+% tests passed.*| *Tests +[0-9]+ (passed|failed).*|fuzz: .*|format: .*|[0-9]+ passed, [0-9]+ failed.*)$' \
    | sed -e "s/^ */[$name] /"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
fi
# ctest's closing line comes last.
grep -E '^[0-9]+% tests passed' "$logs/native.log" | tail -1
[ "${#failed[@]}" -eq 0 ]
