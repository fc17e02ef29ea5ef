# Writes OUT, a header with the addresses in the loader's ELF that the tests
# look at: its image, data, request buffer, stack and the entry in the copy.
execute_process(COMMAND ${NM} -S -C ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

set(body "")
function(define NAME PATTERN)
  if(NOT symbols MATCHES "([0-9a-f]+) ([0-9a-f]+ )?[A-Za-z] ${PATTERN}\n")
    message(FATAL_ERROR "loader symbol ${PATTERN} missing")
  endif()
  string(APPEND body "constexpr uint32_t ${NAME} = 0x${CMAKE_MATCH_1};\n")
  if(CMAKE_MATCH_2)
    string(STRIP "${CMAKE_MATCH_2}" size)
    string(APPEND body "constexpr uint32_t ${NAME}_SIZE = 0x${size};\n")
  endif()
  set(body "${body}" PARENT_SCOPE)
endfunction()

define(LOADER_IMAGE_START "__image_start")
define(LOADER_IMAGE_END "__image_end")
define(LOADER_BSS_START "__bss_start")
define(LOADER_BSS_END "__bss_end")
define(LOADER_STACK_TOP "__stack_top")
define(LOADER_STACK_SIZE "__stack_size")
define(LOADER_MOVED_ENTRY "_start_moved")
define(LOADER_REQUEST_BUFFER "\\(anonymous namespace\\)::RequestBuffer")
define(LOADER_REQUEST_LAYOUTS "\\(anonymous namespace\\)::REQUEST_LAYOUTS")

file(WRITE ${OUT}.tmp "// Generated from the loader's ELF by the build. Do not edit.
#pragma once
#include <cstdint>

${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
