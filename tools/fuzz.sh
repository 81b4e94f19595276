#!/bin/sh
# Builds the libFuzzer harnesses with clang under ASan and UBSan and runs each
# for the given number of seconds (default 60) from its seed corpus.
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPRAVELLE_FUZZ=ON -DPRAVELLE_SANITIZE=ON \
  -DPRAVELLE_TESTS=OFF -DPRAVELLE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz --parallel "$(nproc)"
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus="fuzz/corpus/$name"
  work="build-fuzz/corpus-$name"
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  # Whole profiles reach every tag reader: they get four times as long.
  secs="$SECONDS_EACH"
  [ "$name" = fuzz_profile ] && secs=$((SECONDS_EACH * 4))
  echo "== $name for ${secs}s"
  "build-fuzz/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 "$work"
done
