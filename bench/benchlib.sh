# Pieces the benchmark scripts share; sourced, with $root set to the
# repository and $runs to the number of timed runs.

# Ends the script when a tool it runs is missing.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is not installed" >&2; exit 2; }
  done
}

# Writes the sample configuration to $1 with the repository's wrapper and
# signatures, and any further sed expressions given after it.
sample_config() {
  local out=$1
  shift
  sed -e "s|/usr/local/libexec/kav/|$root/examples/|g" \
      -e "s|/usr/local/share/kav/clamav|$root/examples/clamav|g" "$@" \
      "$root/examples/sample/kav.cfg" >"$out"
}

# An empty database in $1 (main file) and $2 (index): the magic alone, and an
# index whose 256 entries and tail offset all point just behind it.
empty_database() {
  printf 'DB01' >"$1"
  {
    printf 'DB01'
    for _ in $(seq 257); do printf '\004\000\000\000'; done
    printf '\000\000\000\000\000\000\000\000'
  } >"$2"
}

# Median wall time in seconds of $runs calls of $2 after one warm-up, each
# call made ready by $1 before the clock starts.
median() {
  local prepare=$1 timed=$2 times=() start end
  "$prepare" && "$timed"
  for _ in $(seq "$runs"); do
    "$prepare"
    start=$(date +%s.%N)
    "$timed"
    end=$(date +%s.%N)
    times+=("$(awk "BEGIN { print $end - $start }")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# $1 / $2 with two decimals.
ratio() {
  awk "BEGIN { printf \"%.2f\", $1 / $2 }"
}
