#!/usr/bin/env bash
# The long forms of the reliability checks, one after the other:
#
#   scripts/reliability.sh [FUZZ_SECONDS [SOAK_SECONDS [NODES]]]
#
#  1. The hostile uploads (real archivers and checkers, in tester/ and
#     integration/), the crash-safety tests (kills at every changing system
#     call of kavdb's addition and compile and of a node's database update)
#     and the fault tests (full disk, failed opens, a lock never granted), in
#     the normal build and in the AddressSanitizer + UndefinedBehaviorSanitizer
#     build.
#  2. The soak: NODES nodes (default 8) run kavtest on a stream of uploads
#     for SOAK_SECONDS (default 600) while kavdb adds and compiles
#     (scripts/soak.sh).
#  3. Every fuzz harness for FUZZ_SECONDS each (default 300; scripts/fuzz.sh);
#     0 leaves the fuzzing out.
#
# Stops at the first step that fails; the exit code is that step's.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${1:-300}
soak_seconds=${2:-600}
nodes=${3:-8}

# The suites are the tests labelled in their sources ("// CTest labels:"
# comments, cmake/TestLabels.cmake), so a renamed or added test stays in.
labels='^(hostile|crashsafety|fault)$'

run_suites() {  # run_suites BUILD_DIR
  local build=$1
  cmake --build "$build" -j2 --target kavtest kavdb kavid kavupg \
    tester_tests database_tests converter_tests integration_tests
  echo "==== $build: ctest -L '$labels'"
  (cd "$build" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -L "$labels" --no-tests=error --output-on-failure --timeout 600)
}

scripts/setup.sh build
run_suites build
scripts/setup.sh build-asan -DKAV_SANITIZE=ON -DKAV_BENCH=OFF
run_suites build-asan

echo "==== soak: $nodes nodes, $soak_seconds s"
scripts/soak.sh "$soak_seconds" "$nodes" "$PWD/build"

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "==== fuzzing: $fuzz_seconds s a harness"
  scripts/fuzz.sh run "$fuzz_seconds"
fi
