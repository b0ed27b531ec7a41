#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh

BUILD=build/test
# One job per processor unless CMAKE_BUILD_PARALLEL_LEVEL (build) or
# CTEST_PARALLEL_LEVEL (tests) says otherwise.
BUILD_JOBS=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
TEST_JOBS=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKV_SANITIZE=ON \
  -DKV_WERROR=ON \
  -DKV_BUILD_TESTS=ON
cmake --build "$BUILD" -j "$BUILD_JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Only libraries that keep allocations until exit are named there.
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j "$TEST_JOBS"
