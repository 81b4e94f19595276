#!/bin/sh
# Installs what is missing, builds the engine, the tests and the benchmarks, and runs every test
# (each benchmark runs once, briefly, as a smoke test).
# Usage: tools/test.sh [build-dir] [extra cmake arguments...]
# JOBS (default: the number of cores) caps parallel compiles and tests.
set -eu
cd "$(dirname "$0")/.."
tools/deps.sh

JOBS="${JOBS:-$(nproc)}"
BUILD="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$BUILD" -G Ninja "$@"
cmake --build "$BUILD" --parallel "$JOBS"
ctest --test-dir "$BUILD" --output-on-failure --parallel "$JOBS" --timeout 600
