#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#
#   scripts/fuzz.sh run [SECONDS [HARNESS...]]
#       Runs each harness (all when none is named) for SECONDS (default 60)
#       from its seed corpus and regression inputs, then prints executions,
#       time and crashes of each. New inputs go to BUILD/corpus/<harness>,
#       crashing inputs to BUILD/artifacts/<harness>/. BUILD is build-fuzz,
#       or $KAV_FUZZ_BUILD.
#   scripts/fuzz.sh replay [BUILD]
#       Runs every harness once over its seed corpus and regression inputs.
#   scripts/fuzz.sh ci [BUILD]
#       The replay, then a short run of each harness ($KAV_FUZZ_CI_SECONDS,
#       default 5) that keeps no new inputs; crashing ones go to
#       BUILD/ci-artifacts/<harness>/. Fails when any input crashes.
#
# Builds use at most two jobs ($KAV_FUZZ_JOBS). Scratch files of the
# harnesses go to a directory under /dev/shm (or $TMPDIR) that is removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

harnesses=(config identify crc32 screen verify lookup zipwalk arjwalk compile dirlist upgrade
           ads)

# Largest input of each harness: identification scans 16 KiB of a program.
max_len() {
  case "$1" in
    identify) echo 20480 ;;
    crc32) echo 16384 ;;
    lookup | compile | upgrade) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 2
}

mode=${1:-}
[ -n "$mode" ] || usage
shift

case "$mode" in
  run)
    seconds=${1:-60}
    shift || true
    build=${KAV_FUZZ_BUILD:-build-fuzz}
    [ $# -eq 0 ] || harnesses=("$@")
    ;;
  replay | ci)
    build=${1:-${KAV_FUZZ_BUILD:-build-fuzz}}
    ;;
  *) usage ;;
esac
case "$build" in /*) ;; *) build="$root/$build" ;; esac

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ is not installed (Debian packages clang, libclang-rt-14-dev)" >&2
  exit 1
fi

scratch_parent=/dev/shm
[ -d "$scratch_parent" ] && [ -w "$scratch_parent" ] || scratch_parent=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_parent/kfz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export KAV_FUZZ_TMP="$scratch"

# ---- Build ------------------------------------------------------------------

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKAV_FUZZ=ON -DKAV_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_WERROR="${KAV_WERROR:-OFF}" >/dev/null
fi
cmake --build "$build" -j "${KAV_FUZZ_JOBS:-2}" --target fuzz_all >/dev/null

# ---- Runs ---------------------------------------------------------------------

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The inputs kept in the repository for one harness: its seeds and, when
# there are any, its regression inputs.
saved_inputs() {
  local dirs=("$root/fuzz/corpus/$1")
  [ -d "$root/fuzz/regressions/$1" ] && dirs+=("$root/fuzz/regressions/$1")
  printf '%s\n' "${dirs[@]}"
}

dict_args() {
  [ -f "$root/fuzz/dict/$1.dict" ] && echo "-dict=$root/fuzz/dict/$1.dict"
  return 0
}

failed=0

# Runs every harness once over its saved inputs.
replay_all() {
  local h log
  for h in "${harnesses[@]}"; do
    log="$scratch/$h.replay.log"
    mapfile -t inputs < <(saved_inputs "$h")
    if "$build/bin/fuzz_$h" -runs=0 -close_fd_mask=1 "${inputs[@]}" >"$log" 2>&1; then
      echo "replay $h: $(grep -c '' < <(find "${inputs[@]}" -type f)) inputs, no failure"
    else
      echo "replay $h: FAILED"
      tail -n 40 "$log"
      failed=1
    fi
  done
}

# Runs harness $1 for $2 seconds with working corpus $3 and artifacts in $4;
# prints one summary line.
fuzz_one() {
  local h=$1 secs=$2 work=$3 artifacts=$4 log rc runs start time crashes
  log="$scratch/$h.run.log"
  mkdir -p "$work" "$artifacts"
  mapfile -t inputs < <(saved_inputs "$h")
  start=$(date +%s)
  set +e
  # shellcheck disable=SC2046
  "$build/bin/fuzz_$h" -max_total_time="$secs" -max_len="$(max_len "$h")" -timeout=10 \
    -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" $(dict_args "$h") "$work" "${inputs[@]}" >"$log" 2>&1
  rc=$?
  set -e
  time=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  crashes=0
  if [ $rc -ne 0 ]; then
    crashes=1
    failed=1
  fi
  printf '%-10s %12s executions %6ss %3d crashes\n' "$h" "${runs:-?}" "$time" "$crashes"
  if [ $rc -ne 0 ]; then
    grep -E 'kavfuzz check failed|ERROR: |SUMMARY|Test unit written' "$log" | head -n 8
    cp "$log" "$artifacts/$h.log"
    echo "  (log: $artifacts/$h.log)"
  fi
}

case "$mode" in
  replay)
    replay_all
    ;;
  ci)
    replay_all
    for h in "${harnesses[@]}"; do
      fuzz_one "$h" "${KAV_FUZZ_CI_SECONDS:-5}" "$scratch/corpus-$h" "$build/ci-artifacts/$h"
    done
    ;;
  run)
    for h in "${harnesses[@]}"; do
      fuzz_one "$h" "$seconds" "$build/corpus/$h" "$build/artifacts/$h"
    done
    ;;
esac
exit $failed
