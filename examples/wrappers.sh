# shellcheck shell=bash
# Sourced by the wrappers plain and unpack: the programs they may run, and
# the bounds of what one unpack may write.

# Programs are looked up in the absolute directories of PATH only: the
# current directory and its parent hold the files of the upload.
IFS=: read -r -a dirs <<<"${PATH:-}"
# shellcheck disable=SC2123 # PATH is built again from its absolute entries
PATH=
for dir in "${dirs[@]}"; do
  [[ $dir == /* ]] && PATH=${PATH:+$PATH:}$dir
done
PATH=${PATH:-/usr/bin:/bin}

# No file that a program writes may grow beyond KAV_UNPACK_LIMIT_MB
# mebibytes (4096 when unset or not a number): an archive that unpacks to far
# more than it holds (a bomb) then fails when a file reaches the limit (the
# system ends the program with SIGXFSZ, or refuses the write). No core file
# is written.
limit_mb=${KAV_UNPACK_LIMIT_MB:-4096}
[[ $limit_mb =~ ^[1-9][0-9]{0,6}$ ]] || limit_mb=4096
ulimit -f $((limit_mb * 1024)) -c 0

# KiB of the file system of the current directory: free for this user with
# "%a", in all with "%b".
fs_kib() {
  local fs
  fs=$(stat -f -c "$1 %S" . 2>/dev/null) || return 1
  echo $((${fs% *} * ${fs#* } / 1024))
}

# The floor in KiB that an unpack never takes its file system below:
# KAV_UNPACK_MIN_FREE_MB mebibytes when set to a number (0: no floor), else
# 5 % of the file system, at most 1024 MiB.
free_floor_kib() {
  local floor=${KAV_UNPACK_MIN_FREE_MB:-}
  if [[ $floor =~ ^[0-9]{1,7}$ ]]; then
    echo $((10#$floor * 1024))
    return
  fi
  floor=$(fs_kib %b) || {
    echo 0
    return
  }
  floor=$((floor / 20))
  echo $((floor < 1048576 ? floor : 1048576))
}

# watch_free PID FLOOR_KIB: every tenth of a second while the unpacker PID
# runs, looks at the free space of the current directory's file system, and
# kills the unpacker and returns 7 once it is below the floor. Between looks
# it waits on its standard input, a pipe: when the caller closes it (the
# unpacker has ended, or the caller is gone) it returns 0 at once. It is
# never killed itself: a program killed in the middle of a call can leave a
# lock of a preloaded library held for good.
watch_free() {
  local free
  while kill -0 "$1" 2>/dev/null; do
    free=$(fs_kib %a) || return 0
    if [ "$free" -lt "$2" ]; then
      kill -KILL "$1" 2>/dev/null
      return 7
    fi
    read -r -t 0.1 _
    [ $? -gt 128 ] || return 0
  done
  return 0
}

# bounded_unpack PROGRAM [ARGUMENT...]: runs the unpacker and returns its
# exit code; 7 when it was ended for the free space, so that no upload fills
# the disk, however many files it unpacks to (the files of one unpack are
# bounded one by one by the limit above, and together by the floor).
bounded_unpack() {
  local floor pid rc wake watcher
  floor=$(free_floor_kib)
  "$@" &
  pid=$!
  if [ "$floor" -le 0 ]; then
    wait "$pid"
    return
  fi
  exec {wake}> >(watch_free "$pid" "$floor" >/dev/null 2>&1)
  watcher=$!
  # (No "Killed" report of the shell's: the reason is said below.)
  wait "$pid" 2>/dev/null
  rc=$?
  exec {wake}>&-
  wait "$watcher"
  if [ $? -eq 7 ]; then
    echo "${0##*/}: unpack ended: less than $((floor / 1024)) MiB would stay free" >&2
    return 7
  fi
  return $rc
}
