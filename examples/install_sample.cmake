# Runs at install time (cmake --install, with its --prefix and DESTDIR, and
# cpack): writes kav.cfg with the sample's default program paths, which name
# the default prefix /usr/local, moved to the prefix being installed to; and
# the system configuration and the hook-up command kav-check (below).
foreach(dir BINDIR DATADIR LIBEXECDIR)
  if(IS_ABSOLUTE "${KAV_${dir}}")
    set(full_${dir} "${KAV_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${KAV_${dir}}")
  endif()
endforeach()

# The system configuration and the shared state: /etc and /var for the
# prefix /usr (the Debian package), PREFIX/etc and PREFIX/var for any other
# prefix, as GNUInstallDirs places them.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf "/etc")
  set(state "/var")
else()
  set(sysconf "${CMAKE_INSTALL_PREFIX}/etc")
  set(state "${CMAKE_INSTALL_PREFIX}/var")
endif()
set(system_cfg "${sysconf}/kav/kav.cfg")
set(db_dir "${state}/lib/kav")
set(log_dir "${state}/log/kav")

file(READ "${KAV_SAMPLE_CFG}" text)
string(REPLACE "/usr/local/share/kav" "${full_DATADIR}/kav" text "${text}")
string(REPLACE "/usr/local/libexec/kav" "${full_LIBEXECDIR}/kav" text "${text}")

# The configuration reader cuts a longer command without a word: say so now.
string(REGEX MATCHALL "\n[ \t]*(ARC_UNPACK|ARC_TEST|FILE_CHK_CMD|GIF_CHK_CMD)[ \t]+[^\n]*" lines
       "${text}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n[ \t]*([A-Z_]+)[ \t]+(.*)$" "\\1" key "${line}")
  string(REGEX REPLACE "^\n[ \t]*([A-Z_]+)[ \t]+(.*)$" "\\2" value "${line}")
  string(LENGTH "${value}" length)
  set(limit 80)
  if(key MATCHES "^ARC_")
    set(limit 60)
  endif()
  if(length GREATER limit)
    message(WARNING "kav.cfg: ${key} is ${length} characters, more than ${limit}; "
                    "install to a shorter prefix or shorten the command: ${value}")
  endif()
endforeach()

file(WRITE "${KAV_STAGE}/kav.cfg" "${text}")
file(INSTALL "${KAV_STAGE}/kav.cfg" DESTINATION "${full_DATADIR}/kav")

# The system configuration: the same text with the log and the database
# given absolute paths that every node shares. Every setting and block of
# the sample comes along; only these three values change.
foreach(setting "LOG_FILE|${log_dir}/kav.log" "DUPE_DB|${db_dir}/kavcrc.db"
                "DUPE_IDX|${db_dir}/kavcrc.idx")
  string(REPLACE "|" ";" pair "${setting}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  string(LENGTH "${value}" length)
  if(length GREATER 40)
    message(WARNING "kav.cfg: ${key} ${value} is ${length} characters, more than 40; "
                    "install to a shorter prefix")
  endif()
  string(REGEX REPLACE "\n(${key}[ \t]+)[^\n]*" "\n\\1${value}" text "${text}")
endforeach()
file(MAKE_DIRECTORY "${KAV_STAGE}/system")
file(WRITE "${KAV_STAGE}/system/kav.cfg" "${text}")
file(INSTALL "${KAV_STAGE}/system/kav.cfg" DESTINATION "${sysconf}/kav")
# The directories of the database (and the node directories) and of the
# log, empty: the sysop gives them to the BBS's user (README.md).
file(MAKE_DIRECTORY "$ENV{DESTDIR}${db_dir}" "$ENV{DESTDIR}${log_dir}")

# kav-check with the installed kavtest, the system configuration and the
# node directories under the database's directory.
file(READ "${KAV_CHECK}" script)
string(REPLACE "kavtest=/usr/local/bin/kavtest" "kavtest=${full_BINDIR}/kavtest" script
               "${script}")
string(REPLACE "config=/usr/local/etc/kav/kav.cfg" "config=${system_cfg}" script "${script}")
string(REPLACE "rundir=/usr/local/var/lib/kav/nodes" "rundir=${db_dir}/nodes" script
               "${script}")
file(WRITE "${KAV_STAGE}/system/kav-check" "${script}")
file(INSTALL "${KAV_STAGE}/system/kav-check" DESTINATION "${full_BINDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
