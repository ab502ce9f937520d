#!/bin/sh
# Long soak of the CRC-32 database, two tests of SECONDS each (default 600):
# NODES nodes (default 8) run kavtest on a stream of GIF uploads while kavdb
# adds and compiles between them; then NODES nodes pass uploads at the same
# instant, round after round, while kavdb compiles a database of a million
# records every two seconds. No kavtest may end with 113 and no record may be
# lost; the database rules are checked after every compile.
# Usage: scripts/soak.sh [SECONDS] [NODES] [BUILD_DIR]
set -eu
seconds=${1:-600}
nodes=${2:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build}
cmake --build "$build" -j2 --target database_tests kavdb kavtest
# The soak is the test labelled "soak" in its source.
cd "$build"
KAV_SOAK_SECONDS="$seconds" KAV_SOAK_NODES="$nodes" \
  ctest -L '^soak$' --no-tests=error --output-on-failure --timeout $((seconds + 600))
