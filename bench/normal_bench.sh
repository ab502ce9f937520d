#!/usr/bin/env bash
# kavtest in normal mode beside its floor: the sample setup's unzip and
# clamscan run by hand on the same upload. A ZIP of FILES members (default
# 1000) is tested against an empty database; each figure is the median of RUNS
# runs (default 5) after one warm-up, the two taking turns. The pair is
# measured on the machine as it is, then again with one busy process (a
# shell loop) beside it: the loop, kavtest and the by-hand run all on the
# first processor (a free second one would otherwise take the loop out of
# the way), the loop in this script's session, as a BBS's own work is in
# the session of the kavtest it starts.
# Usage: bench/normal_bench.sh [BUILD_DIR [FILES [RUNS]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/benchlib.sh
. "$root/bench/benchlib.sh"
bench_arguments 1000 "$@"
require_tools unzip zip clamscan taskset

work=$(mktemp -d)
busy=""
cleanup() {
  [ -n "$busy" ] && kill "$busy" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

sample_config "$work/kav.cfg"

mkdir "$work/src"
for i in $(seq -w 1 "$files"); do
  printf 'member %s of the benchmark upload, written today\n' "$i" >"$work/src/F$i.TXT"
done
(cd "$work/src" && zip -q -j ../UP.ZIP ./*)
rm -rf "$work/src"

clamdb="$root/examples/clamav"
pin=""  # the command that runs a program on one processor, when asked
nothing() { :; }
session=""  # "setsid -w" starts clamscan in a session of its own
by_hand() {
  mkdir "$work/hand" && cd "$work/hand"
  $pin "$root/examples/plain" -w ../UP.ZIP unzip -qq >/dev/null
  # shellcheck disable=SC2086 # $pin and $session are command words or empty
  $pin $session clamscan -i -d "$clamdb" --alert-exceeds-max ./* >/dev/null
  cd "$work" && rm -rf "$work/hand"
}
# The cause of the slowdown under load: the same by-hand run with clamscan
# in a session of its own, as children were once started.
own_session() {
  session="setsid -w"
  by_hand
  session=""
}
# Every run starts from an empty database (a passed upload adds its values).
fresh() {
  rm -f "$work/PCBPASS.TXT" "$work/PCBFAIL.TXT" "$work/kav.log"
  empty_database "$work/kavcrc.db" "$work/kavcrc.idx"
}
program() {
  cd "$work"
  $pin "$kavtest" kav.cfg 1 UP.ZIP UPLOAD >/dev/null
  [ -f PCBPASS.TXT ] || { echo "normal_bench: the upload did not pass" >&2; exit 1; }
}

report() {
  local label=$1 ours ref
  read -r ours ref <<<"$(paired_medians fresh program nothing by_hand)"
  printf '%-22s kavtest %.3f s   by hand %.3f s   ratio %s   (goal <= %s)   load %s\n' \
    "$label" "$ours" "$ref" "$(ratio "$ours" "$ref")" "$2" \
    "$(cut -d' ' -f1 /proc/loadavg)"
}

echo "kavtest NORMAL, $files-member ZIP, empty database, median of $runs"
report "machine as it is" "1.05"
pin="taskset -c 0"
$pin sh -c 'while :; do :; done' &
busy=$!
report "one busy process" "1.20"
read -r own ref <<<"$(paired_medians nothing own_session nothing by_hand)"
printf '%-22s clamscan in a session of its own %.3f s   by hand %.3f s   ratio %s\n' \
  "one busy process" "$own" "$ref" "$(ratio "$own" "$ref")"
