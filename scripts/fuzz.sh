#!/usr/bin/env bash
# Builds a fuzzer with clang's libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it on one core.
#
#   scripts/fuzz.sh [target] [seconds] [libFuzzer options...]
#
# Targets: project (the default) opens the bytes as a project file;
# old-project opens them as an old project file (gzip-compressed compound
# file) and parses every stream as state text; state reads them as old state
# text and string pairs; stored-file as a stored file (state text and record
# name); xml loads them as an XML file and runs the option database's
# queries; registry takes them as a registry file; package stages them as an
# expanded update package; drive-info parses them as a drive-info text;
# orrin-dll reads them as a legacy drive table library.
# Each starts from its seed corpus (<library>/tests/data/<target>-fuzz-corpus;
# fuzz-corpus for project) and keeps what it learns in
# build/fuzz/<target>/corpus; crash inputs land in
# build/fuzz/<target>/artifacts. Once a crash is fixed, copy its input into
# the seed corpus so the regular tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGET=project
case "${1:-}" in
  project | old-project | state | stored-file | xml | registry | package | drive-info | orrin-dll)
    TARGET=$1
    shift
    ;;
esac
case "$TARGET" in
  project) FUZZER=project_file_fuzzer SEEDS=common/tests/data/fuzz-corpus WORK=build/fuzz ;;
  old-project) FUZZER=old_project_file_fuzzer SEEDS=common/tests/data/old-project-fuzz-corpus WORK=build/fuzz/old-project ;;
  state) FUZZER=state_text_fuzzer SEEDS=common/tests/data/state-fuzz-corpus ;;
  stored-file) FUZZER=stored_file_fuzzer SEEDS=common/tests/data/stored-file-fuzz-corpus ;;
  xml) FUZZER=xml_fuzzer SEEDS=common/tests/data/xml-fuzz-corpus ;;
  registry) FUZZER=registry_fuzzer SEEDS=platform/tests/data/registry-fuzz-corpus ;;
  package) FUZZER=package_fuzzer SEEDS=UpdFiles/tests/data/package-fuzz-corpus ;;
  drive-info) FUZZER=drive_info_fuzzer SEEDS=ParameterDllWrapper/tests/data/drive-info-fuzz-corpus ;;
  orrin-dll) FUZZER=orrin_dll_fuzzer SEEDS=projshell/Persona/tests/data/orrin-dll-fuzz-corpus WORK=build/fuzz/orrin-dll ;;
esac
WORK=${WORK:-build/fuzz/$TARGET}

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
cmake --build "$BUILD" --target "$FUZZER" -j 3

mkdir -p "$WORK/corpus" "$WORK/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$BUILD/fuzz/$FUZZER" \
  "$WORK/corpus" "$SEEDS" \
  -artifact_prefix="$WORK/artifacts/" \
  -max_total_time="$SECONDS_TO_RUN" \
  -print_final_stats=1 \
  "$@"
