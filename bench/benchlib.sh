# Pieces the benchmark scripts share; sourced, with $root set to the
# repository.

# Reads the arguments [BUILD_DIR [FILES [RUNS]]] into $build, $files (default
# $1) and $runs (default 5), and finds the built kavtest in $kavtest.
bench_arguments() {
  local default_files=$1
  shift
  build=$(cd "${1:-$root/build}" && pwd)
  files=${2:-$default_files}
  runs=${3:-5}
  kavtest="$build/bin/kavtest"
  [ -x "$kavtest" ] || { echo "$(basename "$0"): build kavtest first" >&2; exit 2; }
}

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

# Wall time in seconds of one call of $2, made ready by $1 before the clock
# starts.
timed_call() {
  local start end
  "$1"
  start=$(date +%s.%N)
  "$2"
  end=$(date +%s.%N)
  awk "BEGIN { print $end - $start }"
}

# The median of the lines read.
median_of() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# The medians of $runs timed calls of $2 (made ready by $1) and of $4 (made
# ready by $3), after one warm-up of each, as "first second". The calls take
# turns, so that other work on the machine weighs on both alike.
paired_medians() {
  local a=() b=()
  "$1" && "$2"
  "$3" && "$4"
  for _ in $(seq "$runs"); do
    a+=("$(timed_call "$1" "$2")")
    b+=("$(timed_call "$3" "$4")")
  done
  echo "$(printf '%s\n' "${a[@]}" | median_of) $(printf '%s\n' "${b[@]}" | median_of)"
}

# $1 / $2 with two decimals.
ratio() {
  awk "BEGIN { printf \"%.2f\", $1 / $2 }"
}
