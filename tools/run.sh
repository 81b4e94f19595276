#!/bin/sh
# Installs what is missing, builds the program into build/ and starts it with the arguments given.
# Usage: tools/run.sh [program arguments...]
# JOBS (default: the number of cores) caps parallel compiles.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/tools/deps.sh"

JOBS="${JOBS:-$(nproc)}"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja
cmake --build "$ROOT/build" --target pravelle --parallel "$JOBS"
exec "$ROOT/build/bin/pravelle" "$@"
