# Fails the build when the agent breaks its limits: the image must end below
# the loader at 0x7400, which is still running while the image is written;
# its data must stay below the stack; the common routine block and the
# largest other block must fit the RAM code area together; the routine
# blocks must be position independent (their only outside reference is
# FlashState's address); and no instruction the ARMv4T core lacks may appear.
set(LOADER_BASE 29696)   # 0x7400
set(BLOCKS idread16 idread32 unlock16 unlock32 status16 status32)

set(CHIP_CHECK agent)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ChipChecks.cmake)
chip_check_constant(target/agent/flash_state.h RAM_CODE_AREA_SIZE CODE_AREA)
chip_check_read_symbols()

function(block_size NAME VAR)
  chip_check_symbol(__ramcode_${NAME}_start start)
  chip_check_symbol(__ramcode_${NAME}_end end)
  math(EXPR size "${end} - ${start}")
  set(${VAR} ${size} PARENT_SCOPE)
endfunction()

set(failures "")
file(SIZE ${BIN} size)
chip_check_symbol(__image_end image_end)
chip_check_symbol(__bss_end bss_end)
chip_check_symbol(__stack_top stack_top)
chip_check_symbol(__stack_size stack_size)
chip_check_symbol(FlashState flash_state)
math(EXPR stack_floor "${stack_top} - ${stack_size}")
if(size GREATER_EQUAL LOADER_BASE OR image_end GREATER_EQUAL LOADER_BASE)
  list(APPEND failures "image is ${size} bytes; it must end below 0x7400")
endif()
if(bss_end GREATER stack_floor)
  list(APPEND failures "data ends at ${bss_end}, inside the stack")
endif()

block_size(common common)
math(EXPR behind "(${common} + 3) / 4 * 4")
set(largest 0)
foreach(b IN LISTS BLOCKS)
  block_size(${b} s)
  math(EXPR need "${behind} + ${s}")
  if(need GREATER CODE_AREA)
    list(APPEND failures "common block and ${b} block need ${need} bytes of ${CODE_AREA}")
  endif()
  if(s GREATER largest)
    set(largest ${s})
  endif()
endforeach()

get_filename_component(out_dir ${ELF} DIRECTORY)
get_filename_component(name ${ELF} NAME_WE)
file(GLOB objects ${out_dir}/${name}.objs/*.o)
foreach(obj IN LISTS objects)
  foreach(b common ${BLOCKS})
    execute_process(COMMAND ${CHIP_OBJDUMP} -r -j .ramcode.${b} ${obj}
                    OUTPUT_VARIABLE relocs ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      continue()
    endif()
    string(REGEX MATCHALL "R_ARM_[A-Z0-9_]+[ \t]+[^\n]+" entries "${relocs}")
    foreach(e IN LISTS entries)
      if(NOT e MATCHES "^R_ARM_V4BX" AND NOT e MATCHES "^R_ARM_ABS32[ \t]+FlashState$")
        list(APPEND failures "block ${b} is not position independent: ${e}")
      endif()
    endforeach()
  endforeach()
endforeach()

chip_check_armv4(failures)
chip_check_report(failures)
math(EXPR area_used "${behind} + ${largest}")
message(STATUS "agent image: ${size} bytes; data to ${bss_end}; FlashState at ${flash_state}; "
               "code area uses ${area_used} of ${CODE_AREA} bytes")
