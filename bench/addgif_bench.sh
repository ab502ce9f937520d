#!/usr/bin/env bash
# kavdb adding one large GIF (one FileCrc32 over the whole file, in its own
# process) beside the reference: reading the same file once in 64 KiB reads
# (dd to /dev/null), also a process of its own. The file is MIB mebibytes
# (default 1024) of a GIF header and random bytes, read from the page cache
# (the warm-up reads it in). Each figure is the median of RUNS runs (default
# 5) after one warm-up, the two taking turns.
# Usage: bench/addgif_bench.sh [BUILD_DIR [MIB [RUNS]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/benchlib.sh
. "$root/bench/benchlib.sh"
bench_arguments 1024 "$@"
mib=$files
kavdb="$build/bin/kavdb"
[ -x "$kavdb" ] || { echo "$(basename "$0"): build kavdb first" >&2; exit 2; }
require_tools dd head

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample_config "$work/kav.cfg" -e "s|^DUPE_DB .*|DUPE_DB       db.main|" \
  -e "s|^DUPE_IDX .*|DUPE_IDX      db.idx|" -e "s|^LOG_FILE .*|LOG_FILE      kav.log|"
empty_database "$work/empty.main" "$work/empty.idx"

mkdir "$work/area"
{
  printf 'GIF89a'
  head -c $((mib * 1048576 - 6)) /dev/urandom
} >"$work/area/PICTURE.GIF"

# Every kavdb run starts from an empty database, made before the clock
# starts; the reference needs nothing.
fresh_database() {
  cp "$work/empty.main" "$work/db.main"
  cp "$work/empty.idx" "$work/db.idx"
  rm -f "$work/kav.log"
}
nothing() { :; }
add() {
  cd "$work" && "$kavdb" kav.cfg add:area/ >/dev/null
}
plain_read() {
  dd if="$work/area/PICTURE.GIF" of=/dev/null bs=64k status=none
}

read -r program reference <<<"$(paired_medians fresh_database add nothing plain_read)"
printf 'kavdb adds one %s MiB GIF, median of %s\n' "$mib" "$runs"
printf 'kavdb %.3f s   dd bs=64k of the same file %.3f s   ratio %s   (goal <= 1.10)   load %s\n' \
  "$program" "$reference" "$(ratio "$program" "$reference")" "$(cut -d' ' -f1 /proc/loadavg)"
