#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it; `--fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if clang-format --dry-run --Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/clang-format.$$"; then
  rm -f "${TMPDIR:-/tmp}/clang-format.$$"
  echo "format: ${#files[@]} files as clang-format makes them"
else
  grep -E '^[^ ].*: (warning|error):' "${TMPDIR:-/tmp}/clang-format.$$" | cut -d: -f1 | sort -u | sed 's/^/format: differs: /'
  rm -f "${TMPDIR:-/tmp}/clang-format.$$"
  echo "format: run scripts/check-format.sh --fix"
  exit 1
fi
