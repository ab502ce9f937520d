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
for tool in unzip zip perl; do
  command -v "$tool" >/dev/null || { echo "fast_bench: $tool is not installed" >&2; exit 2; }
done
kavtest="$build/bin/kavtest"
[ -x "$kavtest" ] || { echo "fast_bench: build kavtest first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s|/usr/local/libexec/kav/|$root/examples/|g" \
    -e "s|/usr/local/share/kav/clamav|$root/examples/clamav|g" \
    -e "s|^TEST_MODE .*|TEST_MODE     FAST|" \
    -e "s|^DUPE_DB .*|DUPE_DB       db.main|" \
    -e "s|^DUPE_IDX .*|DUPE_IDX      db.idx|" \
    "$root/examples/sample/kav.cfg" >"$work/kav.cfg"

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
printf 'DB01' >"$work/empty.main"
{
  printf 'DB01'
  for _ in $(seq 257); do printf '\004\000\000\000'; done
  printf '\000\000\000\000\000\000\000\000'
} >"$work/empty.idx"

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
run() {
  cd "$work" && "$kavtest" kav.cfg 1 UP.ZIP UPLOAD >/dev/null || true
}

# Median wall time of `runs` runs against database $1, in seconds.
median() {
  use "$1" && run
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    use "$1"
    start=$(date +%s.%N)
    run
    end=$(date +%s.%N)
    times+=("$(awk "BEGIN { print $end - $start }")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

big=$(median big)
empty=$(median empty)
printf 'kavtest FAST, %s-member ZIP, median of %s\n' "$files" "$runs"
printf '1,000,000 sorted + 100,000 tail %.3f s   empty database %.3f s   ratio %.2f   (goal <= 1.20)   load %s\n' \
  "$big" "$empty" "$(awk "BEGIN { print $big / $empty }")" "$(cut -d' ' -f1 /proc/loadavg)"
