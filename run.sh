#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# main job: the projshell console.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"

if [ ! -x "$BUILD/projshell/projshell" ]; then
  echo "projshell is not built yet: only the libraries below it exist so far." >&2
  exit 1
fi
exec "$BUILD/projshell/projshell" "$@"
