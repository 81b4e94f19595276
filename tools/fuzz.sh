#!/bin/sh
# Builds the libFuzzer harnesses with clang under ASan and UBSan and runs each for the given number of
# seconds (default 60) from its seed corpus, fuzz_profile four times as long. The harnesses run side by
# side, each in its own corpus directory with its log in build-fuzz/logs/; a harness that fails has its
# log's tail printed and fails the script.
# Usage: tools/fuzz.sh [seconds-each]     build, then run every harness
#        tools/fuzz.sh --build-only       build only
# JOBS (default: the number of cores) caps parallel compiles; FUZZ_JOBS (default: the number of
# cores) caps the harnesses running at once.
set -eu
cd "$(dirname "$0")/.."
OUT=build-fuzz

# One harness, as xargs starts it: its status decides xargs's, so a failure ends in 1, never 255.
if [ "${1:-}" = --one ]; then
  name="$2"
  secs="$3"
  work="$OUT/corpus-$name"
  mkdir -p "$work" "$OUT/artifacts/$name"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name"/. "$work"/ 2>/dev/null || true
  start=$(date +%s)
  rc=0
  "$OUT/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$OUT/artifacts/$name/" "$work" >"$OUT/logs/$name.log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$OUT/logs/$name.log")
  if [ "$rc" -ne 0 ]; then
    echo "$rc" >"$OUT/logs/$name.failed"
    echo "== $name FAILED with exit status $rc after $(($(date +%s) - start)) s"
    exit 1
  fi
  echo "== $name passed: $(($(date +%s) - start)) s, ${runs:-?} runs"
  exit 0
fi

BUILD_ONLY=0
if [ "${1:-}" = --build-only ]; then
  BUILD_ONLY=1
  shift
fi
SECONDS_EACH="${1:-60}"
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
tools/deps.sh
cmake -S . -B "$OUT" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRAVELLE_FUZZ=ON \
  -DPRAVELLE_SANITIZE=ON -DPRAVELLE_TESTS=OFF -DPRAVELLE_BENCH=OFF -DPRAVELLE_WIDGETS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$OUT" --parallel "${JOBS:-$(nproc)}"
[ "$BUILD_ONLY" -eq 1 ] && exit 0

rm -rf "$OUT/logs"
mkdir -p "$OUT/logs"
# Whole profiles reach every tag reader: fuzz_profile gets four times as long, and starts first so
# the others fill the remaining slots around it.
{
  [ -f fuzz/fuzz_profile.cpp ] && echo "fuzz_profile $((SECONDS_EACH * 4))"
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    [ "$name" = fuzz_profile ] || echo "$name $SECONDS_EACH"
  done
} | xargs -n 2 -P "${FUZZ_JOBS:-$(nproc)}" "$(pwd)/tools/fuzz.sh" --one && status=0 || status=$?

[ "$status" -ne 0 ] && ! ls "$OUT"/logs/*.failed >/dev/null 2>&1 && echo "== the harnesses did not all run"
for failed in "$OUT"/logs/*.failed; do
  [ -e "$failed" ] || continue
  name=$(basename "$failed" .failed)
  echo "== $name failed (exit status $(cat "$failed")); the end of $OUT/logs/$name.log:"
  tail -n 60 "$OUT/logs/$name.log"
  ls "$OUT/artifacts/$name"/* 2>/dev/null | sed 's/^/   input: /' || true
done
[ "$status" -eq 0 ]
