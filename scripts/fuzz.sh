#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ in build-fuzz/ with clang++-16 and runs each for
# $FUZZ_SECONDS seconds (default 10), all at once. One line per target starts with
# "fuzz: "; the exit status is non-zero when a target crashed or did not build.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-10}
out=build-fuzz
cxx=${FUZZ_CXX:-clang++-16}
targets=(manifest minisign base64 semver)
mkdir -p "$out/logs"

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found; install clang-16 and libclang-rt-16-dev"
  exit 1
fi

# clang 16 needs these to see std::expected in libstdc++ 12.
flags=(-std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Isrc $(pkg-config --cflags libsodium libcurl))
libs=($(pkg-config --libs libsodium libcurl))
sources=(src/updates/base64.cpp src/updates/semver.cpp src/updates/rfc3339.cpp
         src/updates/minisign.cpp src/updates/manifest.cpp)

# The library sources once, then one link per target.
build_ok=1
objects=()
for s in "${sources[@]}"; do
  o="$out/$(basename "$s" .cpp).o"
  objects+=("$o")
  if [ ! -f "$o" ] || [ "$s" -nt "$o" ] || [ "$(ls -t src/updates/*.hpp | head -1)" -nt "$o" ]; then
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$s" -o "$o" 2>>"$out/logs/build.log" &
  fi
done
wait
for o in "${objects[@]}"; do [ -f "$o" ] || build_ok=0; done
if [ "$build_ok" = 0 ]; then
  echo "fuzz: the updater sources did not build (see $out/logs/build.log)"
  exit 1
fi

status=0
for t in "${targets[@]}"; do
  if ! "$cxx" "${flags[@]}" "fuzz/${t}_fuzz.cpp" "${objects[@]}" "${libs[@]}" -o "$out/${t}_fuzz" \
      2>>"$out/logs/build.log"; then
    echo "fuzz: $t did not build (see $out/logs/build.log)"
    status=1
  fi
done
[ "$status" = 0 ] || exit 1

# Each target works on its own copy of the seeds, so the repository's corpus stays small.
pids=()
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus" "$out/artifacts/$t"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null
  (cd "$out" && exec "./${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="artifacts/$t/" -print_final_stats=1 "corpus/$t" >"logs/$t.log" 2>&1) &
  pids+=($!)
done

for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$out/logs/$t.log" | grep -Eo '[0-9]+$' | tail -1)
    echo "fuzz: $t passed (${runs:-?} runs in ${seconds} s)"
  else
    echo "fuzz: $t FAILED (see $out/logs/$t.log and $out/artifacts/$t/)"
    status=1
  fi
done
exit "$status"
