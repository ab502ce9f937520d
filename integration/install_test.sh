#!/usr/bin/env bash
# The install target end to end. Installs the build given as $1 into a
# scratch prefix, checks that the programs, the manual pages and the sample
# setup are there, formats every page with man (no warning allowed), and runs
# the installed kavtest with the installed configuration on a clean ZIP and
# on a ZIP holding the EICAR test file. Exit 77 (skipped) when a tool is
# missing.
set -euo pipefail
build=$(cd "$1" && pwd)

# shellcheck source=integration/testlib.sh
source "$(dirname "$0")/testlib.sh"
need_tools cmake man zip unzip clamscan

# A short prefix straight under /tmp: the installed configuration's commands
# carry the prefix and must fit the configuration's fields.
prefix=$(mktemp -d /tmp/kiXXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$prefix/install.log")"
if grep -q "CMake Warning" "$prefix/install.log"; then
  fail "install warned: $(cat "$prefix/install.log")"
fi

programs=(kavtest kavdb kavid kavupg kavads)
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p not installed"
  [ -f "$prefix/share/man/man1/$p.1" ] || fail "share/man/man1/$p.1 not installed"
done
[ -f "$prefix/share/man/man5/kav.cfg.5" ] || fail "share/man/man5/kav.cfg.5 not installed"
[ -f "$prefix/share/kav/clamav/eicar.ndb" ] || fail "share/kav/clamav/eicar.ndb not installed"
[ -x "$prefix/libexec/kav/unpack" ] || fail "libexec/kav/unpack not installed as a program"
[ -x "$prefix/libexec/kav/plain" ] || fail "libexec/kav/plain not installed as a program"
[ -f "$prefix/libexec/kav/wrappers.sh" ] || fail "libexec/kav/wrappers.sh not installed"
cfg=$prefix/share/kav/kav.cfg
[ -f "$cfg" ] || fail "share/kav/kav.cfg not installed"

# The installed configuration names the installed files, nothing under the
# default prefix.
grep -q -- "clamscan -i -d $prefix/share/kav/clamav " "$cfg" || fail "kav.cfg: signature path"
grep -q -- "$prefix/libexec/kav/unpack @ARCHIVE@ unar" "$cfg" || fail "kav.cfg: unpack guard path"
grep -q -- "$prefix/libexec/kav/plain -w @ARCHIVE@ unzip" "$cfg" || fail "kav.cfg: plain-name wrapper path"
if grep -q "/usr/local/" "$cfg"; then
  fail "kav.cfg still names /usr/local: $(grep /usr/local/ "$cfg")"
fi

# man finds every page through the installed tree and formats it cleanly.
for page in "${programs[@]}" kav.cfg; do
  section=1
  [ "$page" = kav.cfg ] && section=5
  warnings=$(MANPATH="$prefix/share/man" MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 \
    man --warnings "$section" "$page" 2>&1 >/dev/null) || fail "man $section $page failed: $warnings"
  [ -z "$warnings" ] || fail "man $section $page: $warnings"
  MANPATH="$prefix/share/man" MANPAGER=cat man "$section" "$page" | grep -q "^NAME" ||
    fail "man $section $page shows no NAME section"
done

# The installed programs with the installed configuration.
node=$prefix/node
mkdir -p "$node/empty" "$node/make" "$node/up"
cp "$cfg" "$node/kav.cfg"
cd "$node"
"$prefix/bin/kavdb" kav.cfg add:empty/ >/dev/null || fail "kavdb could not make the database"
printf 'a clean file\r\n' >make/CLEAN.TXT
# shellcheck disable=SC2016
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >make/EICAR.COM
(cd make && zip -q ../up/CLEAN.ZIP CLEAN.TXT && zip -q ../up/EICAR.ZIP EICAR.COM)
code=0
"$prefix/bin/kavtest" kav.cfg 1 up/CLEAN.ZIP UPLOAD >screen.txt || code=$?
[ "$code" = 0 ] || fail "installed kavtest on CLEAN.ZIP: exit $code, expected 0: $(cat screen.txt)"
code=0
"$prefix/bin/kavtest" kav.cfg 1 up/EICAR.ZIP UPLOAD >screen.txt || code=$?
[ "$code" = 4 ] || fail "installed kavtest on EICAR.ZIP: exit $code, expected 4: $(cat screen.txt)"
echo "install target: programs, pages and sample setup installed and working"
