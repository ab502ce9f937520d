#!/usr/bin/env bash
# The Debian package end to end. package_test.sh BUILD_DIR:
# builds the package with "cpack -G DEB" from the build, checks its control
# fields, its layout and lintian (no error), unpacks it with dpkg-deb -x
# into a scratch root, and runs the demo's uploads through the unpacked
# kav-check, kavtest and kavdb with the unpacked configuration.
#
# The unpacked files still name /usr, /etc and /var. The run uses a copy
# of the unpacked /etc/kav/kav.cfg, put in its place, in which every one of
# those absolute prefixes is moved below the scratch root (sed on "/usr/",
# "/etc/kav/" and "/var/"; the wrappers' directory through a short link, see
# below), and a copy of kav-check with its three installed
# paths (kavtest, the configuration, the node directories) moved the same
# way, so that the programs, the wrappers, the signature directory, the log
# and the database are the unpacked ones. The maintainer scripts run
# relocated the same way: postinst configure makes the database, postrm
# purge removes it.
# Exit 77 (skipped) when a tool is missing.
set -euo pipefail
build=$(cd "$1" && pwd)

# shellcheck source=integration/testlib.sh
source "$(dirname "$0")/testlib.sh"
need_tools cpack man dpkg-deb dpkg-shlibdeps fakeroot lintian zip arj 7zz bsdtar clamscan gifbuild

scratch=$(mktemp -d /tmp/kpXXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---- Build ----------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack: $(cat "$scratch/cpack.log")"
deb=$(find "$scratch/out" -maxdepth 1 -name 'kav_*.deb' | head -n 1)
[ -n "$deb" ] || fail "no kav_*.deb made: $(cat "$scratch/cpack.log")"

# ---- Control fields and layout --------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
for lib in libc6 libstdc++6 libgcc-s1; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
recommends=$(field Recommends)
for p in unzip arj lhasa nomarch unar libarchive-tools xz-utils clamav giflib-tools; do
  [[ $recommends == *"$p"* ]] || fail "Recommends lacks $p: $recommends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/kav/kav.cfg ||
  fail "/etc/kav/kav.cfg is not a conffile"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/kavtest ./usr/bin/kavdb ./usr/bin/kavid ./usr/bin/kavupg ./usr/bin/kavads \
  ./usr/bin/kav-check ./usr/libexec/kav/unpack ./usr/libexec/kav/plain ./usr/libexec/kav/wrappers.sh \
  ./usr/share/kav/clamav/eicar.ndb ./etc/kav/kav.cfg ./var/lib/kav/ ./var/log/kav/ \
  ./usr/share/man/man1/kavtest.1.gz ./usr/share/man/man1/kav-check.1.gz \
  ./usr/share/man/man5/kav.cfg.5.gz ./usr/share/doc/kav/copyright; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done

# lintian ends with 0 when it found no error (warnings are let through), 1
# on errors and 2 when it could not check the package at all.
lintian_code=0
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || lintian_code=$?
if [ "$lintian_code" != 0 ] || grep -q '^E:' "$scratch/lintian.log"; then
  fail "lintian (exit $lintian_code): $(cat "$scratch/lintian.log")"
fi

# ---- Unpacked -----------------------------------------------------------------
root=$scratch/r
dpkg-deb -x "$deb" "$root"
for page in "$root"/usr/share/man/man?/*.gz; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) ||
    fail "man ${page#"$root"}: $warnings"
  [ -z "$warnings" ] || fail "man ${page#"$root"}: $warnings"
done
cfg=$root/etc/kav/kav.cfg
grep -q "^LOG_FILE *\/var/log/kav/kav.log" "$cfg" || fail "kav.cfg: log $(grep LOG_FILE "$cfg")"
grep -q "^DUPE_DB *\/var/lib/kav/kavcrc.db" "$cfg" || fail "kav.cfg: database"
grep -q "clamscan -i -d /usr/share/kav/clamav " "$cfg" || fail "kav.cfg: signature directory"
grep -q "/usr/libexec/kav/plain -w @ARCHIVE@ unzip" "$cfg" || fail "kav.cfg: plain-name wrapper"
if grep -q "/usr/local/" "$cfg"; then fail "kav.cfg names /usr/local: $(grep /usr/local/ "$cfg")"; fi
grep -qx "config=/etc/kav/kav.cfg" "$root/usr/bin/kav-check" || fail "kav-check: configuration"
grep -qx "rundir=/var/lib/kav/nodes" "$root/usr/bin/kav-check" || fail "kav-check: node directories"
grep -qx "kavtest=/usr/bin/kavtest" "$root/usr/bin/kav-check" || fail "kav-check: kavtest"

# The installed paths moved below the scratch root (see the top).
relocate() { sed -e "s|/usr/|$root/usr/|g" -e "s|/etc/kav/|$root/etc/kav/|g" \
  -e "s|/var/|$root/var/|g" "$1"; }
# The wrappers' directory is reached through a short link in the node
# directory instead (a relative program word is taken from kavtest's start
# directory, the node's), since the moved archiver commands would not fit
# the 60 characters of ARC_UNPACK and ARC_TEST.
sed "s|/usr/libexec/kav/|x/|g" "$cfg" | relocate /dev/stdin >"$scratch/kav.cfg"
cp "$scratch/kav.cfg" "$cfg"
mkdir -p "$root/var/lib/kav/nodes/2"
ln -s "$root/usr/libexec/kav" "$root/var/lib/kav/nodes/2/x"
sed -e "/^kavtest=/s|=/usr/|=$root/usr/|" -e "/^config=/s|=/etc/|=$root/etc/|" \
  -e "/^rundir=/s|=/var/|=$root/var/|" "$root/usr/bin/kav-check" >"$scratch/kav-check"
chmod 755 "$scratch/kav-check"
# The relocated commands must still fit the configuration's fields.
too_long=$(awk '$1 ~ /^ARC_(UNPACK|TEST)$/ { limit = 60 }
  $1 ~ /^(FILE|GIF)_CHK_CMD$/ { limit = 80 }
  limit { v = $0; sub(/^[ \t]*[A-Z_]+[ \t]+/, "", v); if (length(v) > limit) print; limit = 0 }' \
  "$scratch/kav.cfg")
[ -z "$too_long" ] || fail "relocated commands too long: $too_long"

# The maintainer scripts, relocated the same way: postinst makes the empty
# database with the unpacked kavdb.
dpkg-deb -e "$deb" "$scratch/control"
relocate "$scratch/control/postinst" >"$scratch/postinst"
relocate "$scratch/control/postrm" >"$scratch/postrm"
PATH=$root/usr/bin:$PATH sh "$scratch/postinst" configure >"$scratch/postinst.out" 2>&1 ||
  fail "postinst configure: $(cat "$scratch/postinst.out")"
[ -f "$root/var/lib/kav/kavcrc.db" ] && [ -f "$root/var/lib/kav/kavcrc.idx" ] ||
  fail "postinst made no database: $(cat "$scratch/postinst.out")"

# ---- The demo's uploads, through the unpacked kav-check --------------------
make=$scratch/make
up=$scratch/up
mkdir -p "$make/clean" "$make/eicar" "$make/con" "$up"
for f in README.TXT GAME.DOC; do seq 1 200 | sed "s/^/$f line /" >"$make/clean/$f"; done
(cd "$make/clean" && zip -q "$up/CLEAN.ZIP" README.TXT GAME.DOC)
# shellcheck disable=SC2016
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >"$make/eicar/EICAR.COM"
(cd "$make/eicar" && zip -q "$up/EICAR.ZIP" EICAR.COM)
seq 1 50 >"$make/con/CON.TXT"
(cd "$make/con" && arj a -y "$up/CONTXT.ARJ" CON.TXT >/dev/null && zip -q "$up/CONTXT.ZIP" CON.TXT)
cp "$up/CLEAN.ZIP" "$up/DUPE.ZIP"
# Folders, a 7-Zip archive through the unpacked unpack guard, a nested ZIP,
# and a picture whole and cut before its last byte.
mkdir -p "$make/project/DOCS/SRC" "$make/seven" "$make/outer"
for d in "$make/project" "$make/project/DOCS" "$make/project/DOCS/SRC"; do
  seq 1 120 | sed "s|^|$d line |" >"$d/README.TXT"
done
(cd "$make/project" && zip -q -r "$up/PROJECT.ZIP" .)
seq 1 80 | sed 's/^/tools line /' >"$make/seven/TOOLS.TXT"
(cd "$make/seven" && 7zz a -t7z -bd -y "$up/TOOLS.7Z" TOOLS.TXT >/dev/null)
seq 1 90 | sed 's/^/outer line /' >"$make/outer/OUTER.DOC"
(cd "$make/outer" && zip -q INNER.ZIP OUTER.DOC && mv OUTER.DOC NOTE.DOC &&
  arj a -y "$up/NESTED.ARJ" NOTE.DOC INNER.ZIP >/dev/null)
printf '%s\n' 'screen width 4' 'screen height 2' 'screen colors 2' 'screen background 0' \
  'pixel aspect byte 0' '' 'screen map' '	rgb 000 000 000 is 0' '	rgb 255 255 255 is 1' \
  'end' '' 'image # 1' 'image left 0' 'image top 0' 'image bits 4 by 2' '0110' '1001' \
  >"$make/picture.txt"
gifbuild "$make/picture.txt" >"$up/PICTURE.GIF"
head -c $(($(stat -c %s "$up/PICTURE.GIF") - 1)) "$up/PICTURE.GIF" >"$up/BROKEN.GIF"

uploads=(
  "CLEAN.ZIP|0|(KAV 0.91ß)"
  "EICAR.ZIP|4|Error found while file/virus checking. (KAV 0.91ß)"
  "CONTXT.ARJ|0|(KAV 0.91ß)"
  "CONTXT.ZIP|2|DOS-reserved keyword found in archive. (KAV 0.91ß)"
  "DUPE.ZIP|5|Excessive duplication: contains 100% duplicates (limit is 50%). (KAV 0.91ß)"
  "PROJECT.ZIP|0|(KAV 0.91ß)"
  "TOOLS.7Z|0|(KAV 0.91ß)"
  "NESTED.ARJ|0|(KAV 0.91ß)"
  "PICTURE.GIF|0|(KAV 0.91ß)"
  "BROKEN.GIF|9|Error found in GIF file. (KAV 0.91ß)"
)
for entry in "${uploads[@]}"; do
  IFS='|' read -r name want line <<<"$entry"
  code=0
  out=$("$scratch/kav-check" --node 2 "$up/$name" 2>"$scratch/err") || code=$?
  [ "$code" = "$want" ] || fail "$name: exit $code, expected $want: $out $(cat "$scratch/err")"
  [ "$out" = "$line" ] || fail "$name: printed '$out', expected '$line'"
done
grep -aq "CLEAN.ZIP" "$root/var/log/kav/kav.log" || fail "no log entry in the unpacked /var/log/kav"
[ -f "$root/var/lib/kav/nodes/2/lock" ] || fail "no node directory under the unpacked /var/lib/kav"
sh "$scratch/postrm" purge || fail "postrm purge failed"
[ ! -e "$root/var/lib/kav" ] && [ ! -e "$root/var/log/kav" ] ||
  fail "postrm purge left $(ls -d "$root"/var/*/kav 2>/dev/null)"
echo "package: $(basename "$deb") built, lintian without errors, demo uploads judged"
