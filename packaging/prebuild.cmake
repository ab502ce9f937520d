# Runs in cpack after the install into the staging directory and before the
# package is made: compresses the manual pages as Debian expects and adds
# the package's copyright file and changelog.
set(usr_share "${CPACK_TEMPORARY_DIRECTORY}/usr/share")
if(NOT IS_DIRECTORY "${usr_share}/man")
  message(FATAL_ERROR "no manual pages in ${usr_share}/man")
endif()
file(GLOB_RECURSE pages "${usr_share}/man/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

set(doc "${usr_share}/doc/kav")
file(MAKE_DIRECTORY "${doc}")
foreach(name copyright changelog)
  file(COPY "${CPACK_KAV_PACKAGING_DIR}/${name}" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()
