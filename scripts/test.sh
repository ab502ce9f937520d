#!/usr/bin/env bash
# Installs what is needed, builds the programs and their libraries as a
# Release build with GCC and with clang, then builds the suite twice (a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every test in both. Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# Also seen by scripts/fuzz.sh when the short fuzz run configures its build.
export KAV_WERROR=ON
programs="kavtest kavdb kavid kavupg kavads"

# Compile-only, first (a warning fails early): what a packager builds, and a
# second compiler.
KAV_TARGETS=$programs scripts/setup.sh build-release -DCMAKE_BUILD_TYPE=Release \
  -DKAV_BENCH=OFF -DKAV_WERROR=ON
CC=clang CXX=clang++ KAV_TARGETS=$programs scripts/setup.sh build-clang -DKAV_BENCH=OFF \
  -DKAV_WERROR=ON

scripts/setup.sh build -DKAV_WERROR=ON
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)

scripts/setup.sh build-asan -DKAV_SANITIZE=ON -DKAV_BENCH=OFF -DKAV_WERROR=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" --timeout 600)
