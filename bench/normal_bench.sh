#!/usr/bin/env bash
# kavtest in normal mode beside its floor: the sample setup's unzip and
# clamscan run by hand on the same upload. A ZIP of FILES members (default
# 1000) is tested against an empty database; each figure is the median of RUNS
# runs (default 5) after one warm-up. The pair is measured on the machine as it
# is, then again with one busy process (a shell loop) beside it.
# Usage: bench/normal_bench.sh [BUILD_DIR [FILES [RUNS]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
files=${2:-1000}
runs=${3:-5}
for tool in unzip zip clamscan; do
  command -v "$tool" >/dev/null || { echo "normal_bench: $tool is not installed" >&2; exit 2; }
done
kavtest="$build/bin/kavtest"
[ -x "$kavtest" ] || { echo "normal_bench: build kavtest first" >&2; exit 2; }

work=$(mktemp -d)
busy=""
cleanup() {
  [ -n "$busy" ] && kill "$busy" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The sample configuration with the repository's wrapper and signatures.
sed -e "s|/usr/local/libexec/kav/|$root/examples/|g" \
    -e "s|/usr/local/share/kav/clamav|$root/examples/clamav|g" \
    "$root/examples/sample/kav.cfg" >"$work/kav.cfg"
# An empty database: the magic alone, and an index whose 256 entries and
# tail offset all point just behind it.
empty_database() {
  printf 'DB01' >"$work/kavcrc.db"
  {
    printf 'DB01'
    for _ in $(seq 257); do printf '\004\000\000\000'; done
  } >"$work/kavcrc.idx"
}
empty_database

mkdir "$work/src"
for i in $(seq -w 1 "$files"); do
  printf 'member %s of the benchmark upload, written today\n' "$i" >"$work/src/F$i.TXT"
done
(cd "$work/src" && zip -q -j ../UP.ZIP ./*)
rm -rf "$work/src"

clamdb="$root/examples/clamav"
by_hand() {
  mkdir "$work/hand" && cd "$work/hand"
  "$root/examples/plain" ../UP.ZIP unzip -qq -j >/dev/null
  clamscan -i -d "$clamdb" --alert-exceeds-max ./* >/dev/null
  cd "$work" && rm -rf "$work/hand"
}
program() {
  cd "$work"
  rm -f PCBPASS.TXT PCBFAIL.TXT kav.log
  empty_database
  "$kavtest" kav.cfg 1 UP.ZIP UPLOAD >/dev/null
  [ -f PCBPASS.TXT ] || { echo "normal_bench: the upload did not pass" >&2; exit 1; }
}

# Median wall time of `runs` calls of $1, in seconds.
median() {
  "$1"
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$1"
    end=$(date +%s.%N)
    times+=("$(awk "BEGIN { print $end - $start }")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

report() {
  local label=$1 ours ref
  ours=$(median program)
  ref=$(median by_hand)
  printf '%-22s kavtest %.3f s   by hand %.3f s   ratio %.2f   (goal <= %s)   load %s\n' \
    "$label" "$ours" "$ref" "$(awk "BEGIN { print $ours / $ref }")" "$2" \
    "$(cut -d' ' -f1 /proc/loadavg)"
}

echo "kavtest NORMAL, $files-member ZIP, empty database, median of $runs"
report "machine as it is" "1.05"
sh -c 'while :; do :; done' &
busy=$!
report "one busy process" "1.20"
