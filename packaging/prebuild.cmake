# Runs in cpack after the install into the staging directory and before the
# package is made: compresses the manual pages as Debian expects and adds
# the package's copyright file and changelog.
file(GLOB_RECURSE stages LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/usr/share/man"
     "${CPACK_TEMPORARY_DIRECTORY}/usr/share/man")
foreach(man IN LISTS stages)
  if(IS_DIRECTORY "${man}")
    file(GLOB_RECURSE pages "${man}/*.[1-9]")
    foreach(page IN LISTS pages)
      execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "gzip ${page} failed")
      endif()
    endforeach()
    get_filename_component(usr_share "${man}" DIRECTORY)
    set(doc "${usr_share}/doc/kav")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY "${CPACK_KAV_PACKAGING_DIR}/copyright" DESTINATION "${doc}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    configure_file("${CPACK_KAV_PACKAGING_DIR}/changelog" "${doc}/changelog" COPYONLY)
    file(CHMOD "${doc}/changelog" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    execute_process(COMMAND gzip -9nf "${doc}/changelog")
  endif()
endforeach()
