# Helpers for the chip programs' build checks, which run with cmake -P and
# ELF, BIN and NM defined. Set CHIP_CHECK to the program's name (used in
# messages) before including this file.
string(REGEX REPLACE "nm$" "objdump" CHIP_OBJDUMP ${NM})
get_filename_component(CHIP_CHECK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Reads the symbol table of ELF into CHIP_SYMBOLS for chip_check_symbol.
function(chip_check_read_symbols)
  execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CHIP_CHECK} check: cannot read the symbols of ${ELF}")
  endif()
  set(CHIP_SYMBOLS "${symbols}" PARENT_SCOPE)
endfunction()

# Reads the sized symbol table of ELF into CHIP_SIZED_SYMBOLS for
# chip_check_object.
function(chip_check_read_sized_symbols)
  execute_process(COMMAND ${NM} -S ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CHIP_CHECK} check: cannot read the symbols of ${ELF}")
  endif()
  set(CHIP_SIZED_SYMBOLS "${symbols}" PARENT_SCOPE)
endfunction()

# Sets ADDRESS and SIZE to those of the data object whose symbol ends in
# NAME (a local object's name comes mangled); a missing one fails the build.
function(chip_check_object NAME ADDRESS SIZE)
  if(NOT CHIP_SIZED_SYMBOLS MATCHES "([0-9a-fA-F]+) ([0-9a-fA-F]+) [bBdD] [^\n]*${NAME}E?\n")
    message(FATAL_ERROR "${CHIP_CHECK} check: object ${NAME} missing")
  endif()
  math(EXPR a "0x${CMAKE_MATCH_1}")
  math(EXPR n "0x${CMAKE_MATCH_2}")
  set(${ADDRESS} ${a} PARENT_SCOPE)
  set(${SIZE} ${n} PARENT_SCOPE)
endfunction()

# Sets VAR to the address of symbol NAME; a missing symbol fails the build.
function(chip_check_symbol NAME VAR)
  if(NOT CHIP_SYMBOLS MATCHES "([0-9a-fA-F]+) [A-Za-z] ${NAME}\n")
    message(FATAL_ERROR "${CHIP_CHECK} check: symbol ${NAME} missing")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}")
  set(${VAR} ${value} PARENT_SCOPE)
endfunction()

# Sets VAR to the value of the constexpr integer NAME defined in the header
# FILE (a path from the source root), so a limit is written in one place.
function(chip_check_constant FILE NAME VAR)
  file(READ ${CHIP_CHECK_ROOT}/${FILE} text)
  if(NOT text MATCHES "constexpr uint[0-9]+_t ${NAME} = (0x[0-9A-Fa-f]+|[0-9]+);")
    message(FATAL_ERROR "${CHIP_CHECK} check: constant ${NAME} missing from ${FILE}")
  endif()
  math(EXPR value "${CMAKE_MATCH_1}")
  set(${VAR} ${value} PARENT_SCOPE)
endfunction()

# Appends a failure to the list FAILURES when the disassembly of ELF holds
# an ARMv5 instruction, which an arm7tdmi would take as undefined.
function(chip_check_armv4 FAILURES)
  execute_process(COMMAND ${CHIP_OBJDUMP} -d ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CHIP_CHECK} check: cannot disassemble ${ELF}")
  endif()
  if(listing MATCHES "\t(blx|clz|bkpt)[ \t\n]")
    list(APPEND ${FAILURES} "image holds the ARMv5 instruction ${CMAKE_MATCH_1}")
    set(${FAILURES} "${${FAILURES}}" PARENT_SCOPE)
  endif()
endfunction()

# Fails the build with every entry of the list FAILURES, when there is one.
function(chip_check_report FAILURES)
  if(${FAILURES})
    string(REPLACE ";" "; " text "${${FAILURES}}")
    message(FATAL_ERROR "${CHIP_CHECK} check failed: ${text}")
  endif()
endfunction()
