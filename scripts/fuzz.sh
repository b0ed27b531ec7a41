#!/usr/bin/env bash
# Builds the project-file fuzzer with clang's libFuzzer (plus AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it on one core.
#
#   scripts/fuzz.sh [seconds] [libFuzzer options...]
#
# It starts from the seed corpus kept in common/tests/data/fuzz-corpus and
# keeps what it learns in build/fuzz/corpus; crash inputs land in
# build/fuzz/artifacts. Once a crash is fixed, copy its input into the seed
# corpus so the regular tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-600}
shift || true

for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "Missing package $p (apt-get install -y clang libclang-rt-14-dev)" >&2
    exit 1
  fi
done

BUILD=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_SANITIZE=ON \
  -DKV_BUILD_FUZZ=ON \
  -DKV_BUILD_TESTS=OFF
cmake --build "$BUILD" --target project_file_fuzzer -j 4

mkdir -p "$BUILD/corpus" "$BUILD/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$BUILD/fuzz/project_file_fuzzer" \
  "$BUILD/corpus" common/tests/data/fuzz-corpus \
  -artifact_prefix="$BUILD/artifacts/" \
  -max_total_time="$SECONDS_TO_RUN" \
  -print_final_stats=1 \
  "$@"
