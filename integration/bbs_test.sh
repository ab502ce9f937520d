#!/usr/bin/env bash
# kav-check end to end, with the real archivers and checkers of the sample
# setup. bbs_test.sh BUILD_DIR SOURCE_DIR SECTION, where SECTION is
#   hookup   kav-check's own rules: usage errors, a missing configuration, a
#            database that cannot be opened, awkward file names, and uploads
#            tested at once on nodes of their own;
#   recipes  the four BBS packages of docs/bbs.md: kav-check started exactly
#            as each package starts its upload test (placeholders filled the
#            way it fills them, its working directory), on a clean upload, a
#            ZIP holding the EICAR test file and a copy of the clean upload.
# Exit 77 (skipped) when a tool is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
section=$3
kav_check=$build/bin/kav-check
kavdb=$build/bin/kavdb

# shellcheck source=integration/testlib.sh
source "$(dirname "$0")/testlib.sh"
need_tools zip unzip clamscan flock iconv

scratch=$(mktemp -d /tmp/kbXXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# new_bbs DIR: a board in DIR with the sample configuration (its programs in
# the source tree), the log and an empty CRC-32 database under DIR/s
# with absolute paths (short ones: the configuration holds a path in 40
# characters), and DIR/nodes for kav-check's node directories. Prints the
# configuration's path.
new_bbs() {
  local dir=$1
  mkdir -p "$dir/s/empty" "$dir/nodes" "$dir/make"
  sed -e "s|/usr/local/share/kav/clamav|$source/examples/clamav|" \
      -e "s|/usr/local/libexec/kav/|$source/examples/|" \
      -e "s|^LOG_FILE .*|LOG_FILE      $dir/s/kav.log|" \
      -e "s|^DUPE_DB .*|DUPE_DB       $dir/s/kavcrc.db|" \
      -e "s|^DUPE_IDX .*|DUPE_IDX      $dir/s/kavcrc.idx|" \
      "$source/examples/sample/kav.cfg" >"$dir/kav.cfg"
  (cd "$dir/s" && "$kavdb" "$dir/kav.cfg" add:empty/ >/dev/null) ||
    fail "kavdb could not make the database in $dir"
  [ -f "$dir/s/kavcrc.db" ] || fail "no database in $dir/s"
  echo "$dir/kav.cfg"
}

# make_zip DIR NAME SEED [EICAR]: a ZIP of one text file of its own (and the
# EICAR test file), built with zip into DIR/NAME.
make_zip() {
  local dir=$1 name=$2 seed=$3 work
  work=$(mktemp -d "$scratch/zip.XXXXXX")
  seq 1 300 | sed "s/^/$seed line /" >"$work/$seed.TXT"
  if [ "${4:-}" = EICAR ]; then
    # shellcheck disable=SC2016
    printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
      >"$work/EICAR.COM"
  fi
  (cd "$work" && zip -q -X tmp.zip ./*.* && mv tmp.zip "$dir/$name")
  rm -rf "$work"
}

readonly PASS_LINE='(KAV 0.91ß)'
readonly VIRUS_LINE='Error found while file/virus checking. (KAV 0.91ß)'
readonly DUPE_LINE='Excessive duplication: contains 100% duplicates (limit is 50%). (KAV 0.91ß)'

# expect WHAT CODE OUT EXPECT_CODE EXPECT_OUT
expect() {
  [ "$2" = "$4" ] || fail "$1: exit $2, expected $4 (output: $3)"
  [ "$3" = "$5" ] || fail "$1: printed '$3', expected '$5'"
}
# kept WHAT PATH yes|no: whether the upload is still there
kept() {
  if [ "$3" = yes ]; then [ -f "$2" ] || fail "$1: the upload was removed"; fi
  if [ "$3" = no ]; then [ ! -e "$2" ] || fail "$1: the upload was left in place"; fi
}

# run_cmd DIR CMD...: runs CMD in DIR, sets out and code.
run_cmd() {
  local dir=$1
  shift
  code=0
  out=$(cd "$dir" && "$@" 2>"$scratch/stderr") || code=$?
}

hookup() {
  local cfg bbs=$scratch/hookup up
  cfg=$(new_bbs "$bbs")
  up=$bbs/up
  mkdir -p "$up"
  local base=(--config "$cfg" --run-dir "$bbs/nodes" --wait 0)

  # Wrong usage, a missing configuration and a missing upload: a message,
  # a code that is not a pass, nothing run.
  make_zip "$up" GOOD.ZIP GOOD
  local -a cases=(
    "no operand|64|"
    "three operands|64|$up a b"
    "unknown option|64|--fast $up/GOOD.ZIP"
    "node 0|64|--node 0 $up/GOOD.ZIP"
    "node 257|64|--node 257 $up/GOOD.ZIP"
    "node of letters|64|--node x1 $up/GOOD.ZIP"
    "option without its value|64|--node"
    "missing upload|66|$up/NONE.ZIP"
    "upload that is a directory|66|$up"
  )
  local entry what want args
  for entry in "${cases[@]}"; do
    IFS='|' read -r what want args <<<"$entry"
    # shellcheck disable=SC2086
    run_cmd "$bbs" "$kav_check" "${base[@]}" $args
    expect "$what" "$code" "$out" "$want" ""
    grep -q "^kav-check: " "$scratch/stderr" || fail "$what: no message on stderr"
  done
  run_cmd "$bbs" "$kav_check" --help
  [ "$code" = 0 ] && [[ $out == usage:* ]] || fail "--help: exit $code, printed '$out'"
  run_cmd "$bbs" "$kav_check" --config "$bbs/missing.cfg" --run-dir "$bbs/nodes" \
    --remove-on-fail "$up/GOOD.ZIP"
  expect "missing configuration" "$code" "$out" 78 ""
  grep -q "configuration file '$bbs/missing.cfg' not found" "$scratch/stderr" ||
    fail "missing configuration: message $(cat "$scratch/stderr")"
  kept "missing configuration with --remove-on-fail" "$up/GOOD.ZIP" no

  # A mistyped command line under --remove-on-fail, as WWIV would run it:
  # never a file left in place, which WWIV takes for a pass. Without "--"
  # the operands are unknown, and nothing is removed.
  local -a typos=(
    "unknown option|yes|--remove-on-fail --wiat 5 -- $up/ GOOD.ZIP"
    "bad --wait|yes|--wait abc --remove-on-fail -- $up GOOD.ZIP"
    "bad node|yes|--remove-on-fail --node 0 -- $up/GOOD.ZIP"
    "three operands|no|--remove-on-fail -- $up GOOD.ZIP x"
    "no --|no|--remove-on-fail --wiat 5 $up/GOOD.ZIP"
    "no --remove-on-fail|no|--wiat 5 -- $up/GOOD.ZIP"
  )
  local removed
  for entry in "${typos[@]}"; do
    IFS='|' read -r what removed args <<<"$entry"
    make_zip "$up" GOOD.ZIP GOOD
    # shellcheck disable=SC2086
    run_cmd "$bbs" "$kav_check" --config "$cfg" --run-dir "$bbs/nodes" $args
    expect "typo, $what" "$code" "$out" 64 ""
    if [ "$removed" = yes ]; then
      kept "typo, $what" "$up/GOOD.ZIP" no
    else
      kept "typo, $what" "$up/GOOD.ZIP" yes
    fi
  done

  # A database that cannot be opened: kavtest's message, its code, never a
  # pass; with --remove-on-fail the untested upload goes.
  make_zip "$up" GOOD.ZIP GOOD
  mv "$bbs/s/kavcrc.db" "$bbs/s/held.db"
  run_cmd "$bbs" "$kav_check" "${base[@]}" "$up/GOOD.ZIP"
  expect "database missing" "$code" "$out" 113 ""
  grep -q "Unable to open CRC database file(s)" "$scratch/stderr" ||
    fail "database missing: message $(cat "$scratch/stderr")"
  kept "database missing" "$up/GOOD.ZIP" yes
  run_cmd "$bbs" "$kav_check" "${base[@]}" --remove-on-fail "$up/GOOD.ZIP"
  expect "database missing, --remove-on-fail" "$code" "$out" 113 ""
  kept "database missing, --remove-on-fail" "$up/GOOD.ZIP" no
  mv "$bbs/s/held.db" "$bbs/s/kavcrc.db"

  # Names from the BBS: blanks, a leading "-", shell metacharacters; a
  # relative path from the BBS's working directory; a directory and a name.
  local name n=0
  # shellcheck disable=SC2016
  for name in 'TWO WORDS.ZIP' '-rf.ZIP' '$(touch PWNED).ZIP' '`touch PWNED`;x.ZIP' "QUO'TE.ZIP"; do
    n=$((n + 1))
    make_zip "$up" "$name" "NAME$n"
    run_cmd "$up" "$kav_check" "${base[@]}" -- "$name"
    expect "name '$name'" "$code" "$out" 0 "$PASS_LINE"
    kept "name '$name'" "$up/$name" yes
  done
  make_zip "$up" DIRNAME.ZIP DIRNAME
  run_cmd "$bbs" "$kav_check" "${base[@]}" up/ DIRNAME.ZIP
  expect "directory and name" "$code" "$out" 0 "$PASS_LINE"
  if find "$scratch" -name PWNED | grep -q .; then fail "a file name ran a command"; fi

  # Uploads tested at once: each takes a node of its own (or waits for
  # the node it names) and gets its own verdict. Node 256, the first an
  # unnamed run tries, is held busy meanwhile, as by a long test.
  local i pids=()
  mkdir -p "$bbs/nodes/256"
  exec 8>>"$bbs/nodes/256/lock"
  flock 8
  : >"$bbs/s/kav.log"
  for i in 1 2 3 4; do make_zip "$up" "AT$i.ZIP" "ONCE$i"; done
  make_zip "$up" ATV.ZIP ONCEV EICAR
  make_zip "$up" AT7.ZIP ONCE7
  # at_once NAME ARGS...: kav-check in the background, waiting out the
  # database's append lock that another node may hold at that moment.
  at_once() {
    local name=$1
    shift
    (c=0
     "$kav_check" "${base[@]}" --wait 30 "$@" >"$scratch/$name.out" 2>&1 || c=$?
     echo "$c" >"$scratch/$name.code") &
    pids+=($!)
  }
  for i in 1 2 3 4; do at_once "at$i" "$up/AT$i.ZIP"; done
  at_once atv --node 7 "$up/ATV.ZIP"
  at_once at7 --node 7 "$up/AT7.ZIP"
  wait "${pids[@]}"
  exec 8>&-
  for i in 1 2 3 4 7; do
    expect "at once $i" "$(cat "$scratch/at$i.code")" "$(cat "$scratch/at$i.out")" 0 "$PASS_LINE"
  done
  expect "at once, infected on node 7" "$(cat "$scratch/atv.code")" \
    "$(cat "$scratch/atv.out")" 4 "$VIRUS_LINE"
  [ "$(grep -ac "(Node: 7)" "$bbs/s/kav.log")" = 2 ] ||
    fail "node 7 did not test both of its uploads: $(grep -a "Node:" "$bbs/s/kav.log")"
  if grep -aq "(Node: 256)" "$bbs/s/kav.log"; then
    fail "an upload took the busy node 256"
  fi
  [ "$(grep -ac "(Node: 25[0-5])" "$bbs/s/kav.log")" = 4 ] ||
    fail "the unnamed uploads did not take free nodes: $(grep -a "Node:" "$bbs/s/kav.log")"
}

# Each recipe: a board of its own, then the clean upload, the infected one
# and the copy of the clean one, started as the package starts them.
recipe() { # recipe NAME REMOVES: REMOVES yes when the recipe removes failed uploads
  local name=$1 removes=$2 cfg bbs=$scratch/$1
  cfg=$(new_bbs "$bbs")
  local -a uploads=("CLEAN.ZIP|0|$PASS_LINE" "EICAR.ZIP|4|$VIRUS_LINE" "DUPE.ZIP|5|$DUPE_LINE")
  local entry upload want line left
  for entry in "${uploads[@]}"; do
    IFS='|' read -r upload want line <<<"$entry"
    "$name" "$bbs" "$cfg" "$upload"
    expect "$name $upload" "$code" "$out" "$want" "$line"
    left=yes
    [ "$want" != 0 ] && [ "$removes" = yes ] && left=no
    kept "$name $upload" "$path" "$left"
  done
}

# stage DIR UPLOAD: puts the upload into the board's file directory DIR.
stage() {
  mkdir -p "$1"
  case $2 in
    CLEAN.ZIP) make_zip "$1" CLEAN.ZIP CLEAN ;;
    EICAR.ZIP) make_zip "$1" EICAR.ZIP INFECTED EICAR ;;
    DUPE.ZIP) make_zip "$1" DUPE.ZIP CLEAN ;;
  esac
}

# Synchronet: ctrl/file.ini
#   [tester:N]  extension=*  cmd=/usr/bin/kav-check --node %# %f
# %# is the node number and %f the upload's full path; the command line is
# split at blanks and run without a shell, in the node directory. Exit 0
# passes; any other code fails the upload and Synchronet removes the file.
synchronet() {
  local bbs=$1 cfg=$2 upload=$3
  stage "$bbs/sbbs/data/dirs/uploads" "$upload"
  path=$bbs/sbbs/data/dirs/uploads/$upload
  mkdir -p "$bbs/sbbs/node3"
  local cmd="$kav_check --config $cfg --run-dir $bbs/nodes --node %# %f"
  cmd=${cmd//%#/3}
  cmd=${cmd//%f/$path}
  local -a words
  read -r -a words <<<"$cmd"
  run_cmd "$bbs/sbbs/node3" "${words[@]}"
}

# Mystic: File Base Settings, Test Uploads Yes, Pass Level 0,
#   Command Line  /usr/bin/kav-check %3
# %3 is the upload's full path; the line is run through the shell in the
# BBS's directory. Only the exit code 0 passes; a failed upload stays on
# disk, flagged as failed.
mystic() {
  local bbs=$1 cfg=$2 upload=$3
  stage "$bbs/mystic/files/uploads" "$upload"
  path=$bbs/mystic/files/uploads/$upload
  local cmd="$kav_check --config $cfg --run-dir $bbs/nodes %3"
  cmd=${cmd//%3/$path}
  run_cmd "$bbs/mystic" /bin/sh -c "$cmd"
}

# WWIV: wwiv.ini
#   UPLOAD_CMD = /usr/bin/kav-check --remove-on-fail -- %2 %3
# %2 is the file area's directory as configured (relative to the BBS's
# directory, with its trailing slash) and %3 the file name. The exit code
# is not read: the upload fails when the file is gone afterwards.
wwiv() {
  local bbs=$1 cfg=$2 upload=$3
  stage "$bbs/wwiv/dloads/sysop" "$upload"
  path=$bbs/wwiv/dloads/sysop/$upload
  local cmd="$kav_check --config $cfg --run-dir $bbs/nodes --remove-on-fail -- %2 %3"
  cmd=${cmd//%2/dloads/sysop/}
  cmd=${cmd//%3/$upload}
  run_cmd "$bbs/wwiv" /bin/sh -c "$cmd"
}

# ENiGMA½: no test before an upload is accepted. Uploads go to a holding
# area only the sysop sees; a scheduled event runs the sweep of docs/bbs.md
# over its storage directory: each file that passes moves on to the public
# area's directory, each that fails is removed.
enigma() {
  local bbs=$1 cfg=$2 upload=$3
  local incoming=$bbs/enigma/file_base/incoming checked=$bbs/enigma/file_base/uploads
  stage "$incoming" "$upload"
  mkdir -p "$checked"
  run_cmd "$bbs/enigma" /bin/sh -c "
for f in $incoming/*; do
  [ -f \"\$f\" ] || continue
  $kav_check --config $cfg --run-dir $bbs/nodes --remove-on-fail -- \"\$f\" &&
    mv -- \"\$f\" $checked/
done"
  path=$incoming/$upload
  [ "$code" = 0 ] && path=$checked/$upload
  [ ! -e "$incoming/$upload" ] || fail "enigma $upload: still in the holding area"
}

case $section in
  hookup) hookup ;;
  recipes)
    recipe synchronet no
    recipe mystic no
    recipe wwiv yes
    recipe enigma yes
    ;;
  *)
    echo "unknown section $section" >&2
    exit 2
    ;;
esac
if [ "$failures" != 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "kav-check $section: all checks passed"
