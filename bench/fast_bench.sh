#!/usr/bin/env bash
# kavtest in fast mode on a ZIP of FILES stored members (default 10000)
# against a database of a million sorted records and a tail of 100,000,
# beside the same run against an empty database (the reference): what the
# lookups cost. Each figure is the median of RUNS runs (default 5) after one
# warm-up.
# Usage: bench/fast_bench.sh [BUILD_DIR [FILES [RUNS]]]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
files=${2:-10000}
runs=${3:-5}
# shellcheck source=bench/benchlib.sh
. "$root/bench/benchlib.sh"
require_tools unzip zip perl
kavtest="$build/bin/kavtest"
[ -x "$kavtest" ] || { echo "fast_bench: build kavtest first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample_config "$work/kav.cfg" -e "s|^TEST_MODE .*|TEST_MODE     FAST|" \
  -e "s|^DUPE_DB .*|DUPE_DB       db.main|" -e "s|^DUPE_IDX .*|DUPE_IDX      db.idx|"

# A compiled database: "DB01" and 6-byte records (CRC-32, month, flags),
# the sorted part spread over every top byte, then the tail of provisional
# records; the index holds "DB01", the 256 entries, the tail offset and two
# check values.
perl -e '
  my ($dir, $sorted, $tail) = @ARGV;
  srand(14);
  open(my $db, ">:raw", "$dir/big.main") or die;
  open(my $idx, ">:raw", "$dir/big.idx") or die;
  print $db "DB01";
  my @entry = (4) x 256;
  my $next = 0;
  for (my $i = 0; $i < $sorted; ++$i) {
    my $crc = $i * 4294 + 1;
    my $top = $crc >> 24;
    while ($next <= $top) { $entry[$next++] = 4 + 6 * $i; }
    print $db pack("VCC", $crc, 0x42, 0);
  }
  while ($next < 256) { $entry[$next++] = 4 + 6 * $sorted; }
  for (my $i = 0; $i < $tail; ++$i) {
    print $db pack("VCC", int(rand(4294967296)), 0x42, 1);
  }
  print $idx "DB01", pack("V*", @entry), pack("V", 4 + 6 * $sorted), pack("VV", 0, 0);
' "$work" 1000000 100000
empty_database "$work/empty.main" "$work/empty.idx"

mkdir "$work/src"
for i in $(seq -w 1 "$files"); do printf 'fast member %s\n' "$i" >"$work/src/F$i.TXT"; done
(cd "$work/src" && zip -q -0 -j ../UP.ZIP ./*)
rm -rf "$work/src"

# Every run starts from a fresh copy of the database (a passed upload adds
# its values), made before the clock starts.
use() {
  cp "$work/$1.main" "$work/db.main"
  cp "$work/$1.idx" "$work/db.idx"
  rm -f "$work/PCBPASS.TXT" "$work/PCBFAIL.TXT" "$work/kav.log"
}
use_big() { use big; }
use_empty() { use empty; }
run() {
  cd "$work" && "$kavtest" kav.cfg 1 UP.ZIP UPLOAD >/dev/null || true
}

big=$(median use_big run)
empty=$(median use_empty run)
printf 'kavtest FAST, %s-member ZIP, median of %s\n' "$files" "$runs"
printf '1,000,000 sorted + 100,000 tail %.3f s   empty database %.3f s   ratio %s   (goal <= 1.20)   load %s\n' \
  "$big" "$empty" "$(ratio "$big" "$empty")" "$(cut -d' ' -f1 /proc/loadavg)"
