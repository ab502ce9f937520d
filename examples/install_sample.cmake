# Runs at install time (cmake --install, with its --prefix and DESTDIR):
# writes kav.cfg with the sample's default program paths, which name the
# default prefix /usr/local, moved to the prefix being installed to.
foreach(dir DATADIR LIBEXECDIR)
  if(IS_ABSOLUTE "${KAV_${dir}}")
    set(full_${dir} "${KAV_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${KAV_${dir}}")
  endif()
endforeach()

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
