#!/usr/bin/env bash
# Builds the release configuration and runs one program with its arguments:
#   scripts/run-program.sh <program> [args...]
# Relative paths among the arguments stay relative to the caller's folder.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || ! [[ $1 =~ ^[a-z][a-z0-9_]*$ ]]; then
  echo "usage: scripts/run-program.sh <program> [args...]" >&2
  exit 2
fi
program=$1
shift
"$ROOT/scripts/deps.sh"

BUILD=$ROOT/build/release
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "$program"
exec "$BUILD/$program/$program" "$@"
