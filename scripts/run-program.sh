#!/usr/bin/env bash
# Installs what is missing, builds the release target of one program and
# starts it with the remaining arguments, in the caller's folder:
#   scripts/run-program.sh <program> [args...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -lt 1 ] || [[ ! "$1" =~ ^[a-z]+$ ]] || [ ! -f "$ROOT/$1/CMakeLists.txt" ]; then
  echo "usage: scripts/run-program.sh <program> [args...]" >&2
  exit 2
fi
program=$1
shift

# The set-up speaks on standard error: standard output is the program's.
"$ROOT/scripts/deps.sh" >&2
BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF >&2
# One job per processor unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
cmake --build "$BUILD" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "$program" >&2
exec "$BUILD/$program/$program" "$@"
