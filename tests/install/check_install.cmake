# Installs BUILD_DIR into PREFIX (emptied first) and checks what landed
# under the install folders BINDIR, MANDIR and DATADIR.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

# The text of a compressed man page.
function(read_man_page path out)
  execute_process(COMMAND gzip -dc ${path} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "not a gzip file: ${path}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(command gps-fw-update gps-chip-sim gps-chip-sim-control)
  foreach(path ${BINDIR}/${command} ${MANDIR}/man1/${command}.1.gz
               ${DATADIR}/bash-completion/completions/${command})
    if(NOT EXISTS ${PREFIX}/${path})
      message(FATAL_ERROR "not installed: ${path}")
    endif()
  endforeach()
  read_man_page(${PREFIX}/${MANDIR}/man1/${command}.1.gz page)
  string(REGEX MATCH "\n\\.TH [^\n]*" title "\n${page}")
  string(STRIP "${title}" title)
  string(TOUPPER ${command} upper)
  if(NOT title MATCHES "^\\.TH ${upper} \"?1\"? .*${VERSION}")
    message(FATAL_ERROR "the man page of ${command} has no title line for version ${VERSION}: '${title}'")
  endif()
endforeach()

read_man_page(${PREFIX}/${MANDIR}/man1/gps-chip-sim.1.gz page)
if(NOT page MATCHES "\n\\.SH SYNOPSIS\n")
  message(FATAL_ERROR "the man page of gps-chip-sim has no SYNOPSIS")
endif()

execute_process(COMMAND ${PREFIX}/${BINDIR}/gps-fw-update --version OUTPUT_VARIABLE version)
if(NOT version STREQUAL "gps-fw-update ${VERSION}\n")
  message(FATAL_ERROR "the installed gps-fw-update says '${version}'")
endif()
read_man_page(${PREFIX}/${MANDIR}/man1/gps-fw-update.1.gz page)
if(NOT page MATCHES "verify")
  message(FATAL_ERROR "the man page of gps-fw-update does not describe the jobs")
endif()
message(STATUS "installed into ${PREFIX}")
