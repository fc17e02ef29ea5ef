# Installs BUILD_DIR into PREFIX (emptied first) and checks what landed
# under the install folders BINDIR, MANDIR and DATADIR.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(command gps-fw-update gps-chip-sim)
  foreach(path ${BINDIR}/${command} ${MANDIR}/man1/${command}.1
               ${DATADIR}/bash-completion/completions/${command})
    if(NOT EXISTS ${PREFIX}/${path})
      message(FATAL_ERROR "not installed: ${path}")
    endif()
  endforeach()
  file(STRINGS ${PREFIX}/${MANDIR}/man1/${command}.1 title REGEX "^\\.TH ")
  string(TOUPPER ${command} upper)
  if(NOT title MATCHES "^\\.TH ${upper} \"?1\"? .*${VERSION}")
    message(FATAL_ERROR "the man page of ${command} has no title line for version ${VERSION}: '${title}'")
  endif()
endforeach()

execute_process(COMMAND ${PREFIX}/${BINDIR}/gps-fw-update --version OUTPUT_VARIABLE version)
if(NOT version STREQUAL "gps-fw-update ${VERSION}\n")
  message(FATAL_ERROR "the installed gps-fw-update says '${version}'")
endif()
file(STRINGS ${PREFIX}/${MANDIR}/man1/gps-fw-update.1 jobs REGEX "verify")
if(NOT jobs)
  message(FATAL_ERROR "the man page of gps-fw-update does not describe the jobs")
endif()
message(STATUS "installed into ${PREFIX}")
