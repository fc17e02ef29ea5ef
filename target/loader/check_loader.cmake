# Fails the build when the loader breaks its limits: the boot upload carries
# at most LOADER_MAX image bytes (protocol/protocol.h), and code, data, the stack and the bytes the last
# 32-byte block of the self-move carries beyond the image must all stay in
# 0x7400..0x7FFF. The image must hold no instruction the ARMv4T core lacks.
set(LOADER_BASE 0x7400)
set(LOADER_TOP 0x8000)

set(CHIP_CHECK loader)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ChipChecks.cmake)
chip_check_constant(protocol/protocol.h LOADER_MAX MAX_IMAGE)
chip_check_read_symbols()

chip_check_symbol(__image_start image_start)
chip_check_symbol(__image_end image_end)
chip_check_symbol(__bss_start bss_start)
chip_check_symbol(__bss_end bss_end)
chip_check_symbol(__stack_top stack_top)
chip_check_symbol(__stack_size stack_size)

file(SIZE ${BIN} size)
math(EXPR linked "${image_end} - ${image_start}")
math(EXPR moved_end "(${image_end} + 31) / 32 * 32")
math(EXPR stack_floor "${stack_top} - ${stack_size}")

set(failures "")
if(size GREATER MAX_IMAGE)
  list(APPEND failures "image is ${size} bytes, more than ${MAX_IMAGE}")
endif()
if(NOT size EQUAL linked)
  list(APPEND failures "flat image ${size} bytes differs from the linked ${linked}")
endif()
if(NOT image_start EQUAL LOADER_BASE)
  list(APPEND failures "image linked at ${image_start}, not at ${LOADER_BASE}")
endif()
if(bss_start LESS image_end OR bss_end GREATER stack_floor)
  list(APPEND failures "data ${bss_start}..${bss_end} overlaps the image or the stack")
endif()
if(moved_end GREATER LOADER_TOP OR stack_top GREATER LOADER_TOP)
  list(APPEND failures "the move or the stack reaches past ${LOADER_TOP}")
endif()

chip_check_armv4(failures)
chip_check_report(failures)
math(EXPR free "${stack_floor} - ${bss_end}")
message(STATUS "loader image: ${size} bytes; data to ${bss_end}, ${free} bytes spare below the stack")
