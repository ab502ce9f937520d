#!/usr/bin/env bash
# Installs what is needed, builds the suite and runs it on the sample setup of
# examples/ with Debian's real archivers and checkers: a few uploads are made
# with zip, arj, 7zz and gifbuild, kavtest judges each one (unzip, arj,
# bsdtar, clamscan and gifbuild do the work), the passed uploads go to a file
# area that kavdb adds to the CRC-32 database, and kavid identifies one of
# them. Everything happens in a temporary directory that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# KAV_BUILD_DIR names another build directory than build/.
build=${KAV_BUILD_DIR:-build}
KAV_TARGETS="kavtest kavdb kavid" scripts/setup.sh "$build"
bin=$(cd "$build" && pwd)/bin

demo=$(mktemp -d /tmp/kavdemo.XXXXXX)
trap 'rm -rf "$demo"' EXIT

# The sample setup: the configuration with its program paths pointed at this
# directory, the local signature directory, the unpack guard and the
# plain-name wrapper.
cp -r examples/clamav "$demo/clamav"
cp examples/unpack examples/plain examples/wrappers.sh "$demo/"
chmod 755 "$demo/unpack" "$demo/plain"
sed -e "s|/usr/local/share/kav/clamav|$demo/clamav|" \
    -e "s|/usr/local/libexec/kav/|$demo/|" \
    examples/sample/kav.cfg >"$demo/kav.cfg"
mkdir "$demo/upload" "$demo/files" "$demo/make"
cd "$demo"

# ---- Sample uploads, made with the real tools --------------------------------
make_files() {  # make_files DIR NAME... : small text files of their own
  local dir=$1 name
  shift
  mkdir -p "$dir"
  for name in "$@"; do
    printf '%s\r\nwritten for the upload tester demo, %s\r\n' "$name" "$dir" >"$dir/$name"
    seq 1 200 | sed "s/^/$name line /" >>"$dir/$name"
  done
}

make_files make/clean README.TXT GAME.DOC
(cd make/clean && zip -q ../../upload/CLEAN.ZIP README.TXT GAME.DOC)

# The EICAR test file, put together here so that no copy of it is kept.
mkdir make/eicar
# shellcheck disable=SC2016
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$' 'EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' \
  >make/eicar/EICAR.COM
make_files make/eicar INFO.TXT
(cd make/eicar && zip -q ../../upload/EICAR.ZIP INFO.TXT EICAR.COM)

make_files make/con CON.TXT TOOLS.DOC
(cd make/con && arj a -y ../../upload/CONTXT.ARJ CON.TXT TOOLS.DOC >/dev/null)
(cd make/con && zip -q ../../upload/CONTXT.ZIP CON.TXT TOOLS.DOC)

make_files make/inner INNER.TXT
make_files make/outer OUTER.DOC
(cd make/inner && zip -q ../outer/INNER.ZIP INNER.TXT)
(cd make/outer && arj a -y ../../upload/NESTED.ARJ OUTER.DOC INNER.ZIP >/dev/null)

cp upload/CLEAN.ZIP upload/DUPE.ZIP

# A 7-Zip archive, recognised by its signature and unpacked with bsdtar.
make_files make/seven TOOLS.TXT SETUP.DOC
(cd make/seven && 7zz a -t7z -bd -y ../../upload/TOOLS.7Z TOOLS.TXT SETUP.DOC >/dev/null)

# A project packed with its folders: README.TXT at the top and in three
# folders, as "zip -r" makes it today.
for dir in make/project make/project/DOCS make/project/SRC make/project/SRC/LIB; do
  make_files "$dir" README.TXT
done
(cd make/project && zip -q -r ../../upload/PROJECT.ZIP .)

make_files make/old OLDGAME.DOC
touch -d '1994-05-01 12:00' make/old/OLDGAME.DOC
(cd make/old && zip -q ../../upload/OLDGAME.ZIP OLDGAME.DOC)

# A 16 x 8 picture in gifbuild's text form, and a copy cut before its last
# byte (the GIF trailer).
cat >make/picture.txt <<'EOF'
screen width 16
screen height 8
screen colors 4
screen background 0
pixel aspect byte 0

screen map
	rgb 000 000 000 is 0
	rgb 255 255 255 is 1
	rgb 255 000 000 is 2
	rgb 000 000 255 is 3
end

image # 1
image left 0
image top 0
image bits 16 by 8
0000000000000000
0111111111111110
0122222222222210
0123333333333210
0123333333333210
0122222222222210
0111111111111110
0000000000000000
EOF
gifbuild make/picture.txt >upload/PICTURE.GIF
size=$(stat -c %s upload/PICTURE.GIF)
head -c $((size - 1)) upload/PICTURE.GIF >upload/BROKEN.GIF

# ---- The database, the uploads, kavdb and kavid ------------------------------
export KAV_CHARSET=${KAV_CHARSET:-utf8}
banner() { printf '\n==== %s\n\n' "$*"; }
show() { sed 's/^/    /'; }

banner "kavdb kav.cfg add:make/empty/ - a new, empty CRC-32 database"
mkdir make/empty
"$bin/kavdb" kav.cfg add:make/empty/ | show

# upload, what it holds, the exit code expected
uploads=(
  "CLEAN.ZIP|a clean ZIP|0"
  "EICAR.ZIP|a ZIP holding the EICAR test file|4"
  "CONTXT.ARJ|an ARJ holding CON.TXT (ARJ is not screened; unpacked, CON.TXT is a plain file)|0"
  "CONTXT.ZIP|a ZIP holding CON.TXT|2"
  "NESTED.ARJ|a ZIP nested in an ARJ|0"
  "PROJECT.ZIP|a ZIP with folders: README.TXT in three folders and at the top|0"
  "DUPE.ZIP|a copy of CLEAN.ZIP|5"
  "TOOLS.7Z|a 7-Zip archive|0"
  "OLDGAME.ZIP|a ZIP whose newest file is from 1994|7"
  "PICTURE.GIF|a GIF picture|0"
  "BROKEN.GIF|the GIF cut before its last byte|9"
)
summary=()
failed=0
for entry in "${uploads[@]}"; do
  IFS='|' read -r name what expect <<<"$entry"
  banner "kavtest kav.cfg 1 upload/$name UPLOAD - $what"
  set +e
  "$bin/kavtest" kav.cfg 1 "upload/$name" UPLOAD | show
  code=${PIPESTATUS[0]}
  set -e
  result=$(cat PCBPASS.TXT PCBFAIL.TXT 2>/dev/null | iconv -f CP437 -t UTF-8 || true)
  mark=""
  if [ "$code" != "$expect" ]; then
    mark="   <-- expected $expect"
    failed=1
  fi
  summary+=("$(printf '  %-12s exit %-3s %s%s' "$name" "$code" "$result" "$mark")")
  # A passed upload goes to the file area, as the BBS would move it.
  if [ "$code" = 0 ]; then
    mv "upload/$name" files/
  fi
done

banner "kavdb kav.cfg add:files/ - the passed uploads become permanent records"
"$bin/kavdb" kav.cfg add:files/ | show

banner "kavid kav.cfg files/NESTED.ARJ ZIP ARJ LZH"
set +e
"$bin/kavid" kav.cfg files/NESTED.ARJ ZIP ARJ LZH | show
idcode=${PIPESTATUS[0]}
set -e
[ "$idcode" = 2 ] || failed=1

banner "Verdicts"
printf '%s\n' "${summary[@]}"
printf '  kavid: exit %s (2: the second extension listed, ARJ)\n' "$idcode"
if [ "$failed" != 0 ]; then
  echo "Some results differ from those expected." >&2
  exit 1
fi
