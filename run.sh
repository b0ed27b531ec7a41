#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# main job: the projshell console.
set -euo pipefail
# The program runs in the folder run.sh was called from: relative paths and
# the drive information file (driveinfo.xml) are looked up there.
CALLER="$PWD"
cd "$(dirname "$0")"
# The set-up speaks on standard error: standard output is the program's
# alone, for a caller that reads it.
./scripts/deps.sh >&2

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_SAMPLE=ON >&2
# One job per processor unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
cmake --build "$BUILD" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >&2

# The sample installation and project the README's commands open, made once.
if [ ! -d "$BUILD/sample" ] && [ -x "$BUILD/projshell/make_sample" ]; then
  "$BUILD/projshell/make_sample" "$BUILD/sample" "$BUILD/projshell" >/dev/null
fi

if [ ! -x "$BUILD/projshell/projshell" ]; then
  echo "projshell was not built." >&2
  exit 1
fi
PROGRAM="$PWD/$BUILD/projshell/projshell"
cd "$CALLER"
exec "$PROGRAM" "$@"
