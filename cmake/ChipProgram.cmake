# Programs for the GPS chip's processor (ARMv4T, arm7tdmi), built with the
# bare-metal cross toolchain and turned into flat memory images.
find_program(ARM_CXX arm-none-eabi-g++ REQUIRED)
find_program(ARM_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(ARM_NM arm-none-eabi-nm REQUIRED)

# The chip toolchain's libgcc archive: real ARM machine code that tests and
# benchmarks take as image content.
execute_process(COMMAND ${ARM_CXX} -mcpu=arm7tdmi -print-libgcc-file-name
                OUTPUT_VARIABLE CHIP_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

# GPS_CHIP_IMAGES_FROM: the chip output folder of another build of the same
# sources (the Win32 build takes the native build's), whose images are used
# as they are instead of being built again.
set(GPS_CHIP_IMAGES_FROM "" CACHE PATH "Take the chip programs' images from this folder of another build")
if(GPS_CHIP_IMAGES_FROM)
  set(CHIP_OUTPUT_DIR ${GPS_CHIP_IMAGES_FROM})
else()
  set(CHIP_OUTPUT_DIR ${CMAKE_BINARY_DIR}/target)
endif()
file(MAKE_DIRECTORY ${CHIP_OUTPUT_DIR})

set(CHIP_FLAGS
  -mcpu=arm7tdmi -mthumb-interwork -mlittle-endian
  -Os -g -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
  -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-threadsafe-statics
  -fno-builtin -ffunction-sections -fdata-sections
  -Wall -Wextra
  -I${CMAKE_SOURCE_DIR}/target/common -I${CMAKE_SOURCE_DIR})

# add_chip_program(NAME LINKER_SCRIPT script SOURCES src... [ARM_SOURCES src...]
#                  [CHECK_SCRIPT cmake-script] [INCLUDE_DIRS dir...])
# Builds ${CHIP_OUTPUT_DIR}/NAME.elf and the flat image NAME.bin. Sources
# listed under ARM_SOURCES are compiled in ARM state, the others in Thumb
# state. CHECK_SCRIPT, when given, runs after the link with ELF, BIN and NM
# defined and fails the build when the program breaks its size limits.
# INCLUDE_DIRS are searched by #include after target/common. Relative
# source paths start at the calling directory.
function(add_chip_program NAME)
  cmake_parse_arguments(P "" "LINKER_SCRIPT;CHECK_SCRIPT" "SOURCES;ARM_SOURCES;INCLUDE_DIRS" ${ARGN})
  if(GPS_CHIP_IMAGES_FROM)
    add_custom_target(${NAME}_image)
    set_property(GLOBAL PROPERTY CHIP_IMAGE_${NAME} ${CHIP_OUTPUT_DIR}/${NAME}.bin)
    return()
  endif()
  set(includes "")
  foreach(dir IN LISTS P_INCLUDE_DIRS)
    list(APPEND includes -I${dir})
  endforeach()
  set(objects "")
  foreach(src IN LISTS P_SOURCES P_ARM_SOURCES)
    get_filename_component(base ${src} NAME)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(obj ${CHIP_OUTPUT_DIR}/${NAME}.objs/${base}.o)
    if(src IN_LIST P_ARM_SOURCES OR src MATCHES "\\.S$")
      set(state -marm)
    else()
      set(state -mthumb)
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CHIP_OUTPUT_DIR}/${NAME}.objs
      COMMAND ${ARM_CXX} ${CHIP_FLAGS} ${includes} ${state} -MD -MF ${obj}.d -c ${path} -o ${obj}
      DEPENDS ${path}
      DEPFILE ${obj}.d
      COMMENT "Chip: compiling ${NAME}/${base}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(elf ${CHIP_OUTPUT_DIR}/${NAME}.elf)
  set(bin ${CHIP_OUTPUT_DIR}/${NAME}.bin)
  get_filename_component(script ${P_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(check_cmd "")
  set(check_deps "")
  if(P_CHECK_SCRIPT)
    set(check_cmd COMMAND ${CMAKE_COMMAND} -DELF=${elf} -DBIN=${bin} -DNM=${ARM_NM}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/${P_CHECK_SCRIPT})
    set(check_deps ${P_CHECK_SCRIPT} ${CMAKE_SOURCE_DIR}/cmake/ChipChecks.cmake
        ${CMAKE_SOURCE_DIR}/protocol/protocol.h)
  endif()
  add_custom_command(OUTPUT ${bin} ${elf}
    COMMAND ${ARM_CXX} ${CHIP_FLAGS} -nostartfiles -nostdlib -Wl,--gc-sections
            -Wl,-Map=${CHIP_OUTPUT_DIR}/${NAME}.map -T ${script} ${objects} -lgcc -o ${elf}
    COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
    ${check_cmd}
    DEPENDS ${objects} ${script} ${check_deps}
    COMMENT "Chip: linking ${NAME}"
    VERBATIM)
  add_custom_target(${NAME}_image ALL DEPENDS ${bin})
  set_property(GLOBAL PROPERTY CHIP_IMAGE_${NAME} ${bin})
endfunction()

# embed_carried_images(LIBRARY LOADER AGENT)  (names of chip programs)
# Generates a static library holding both flat images as the application
# carries them: agent bytes, agent length word, loader bytes, loader length
# word, back to back, each word 32-bit little-endian.
function(embed_carried_images LIBRARY LOADER AGENT)
  set(LOADER_BIN ${CHIP_OUTPUT_DIR}/${LOADER}.bin)
  set(AGENT_BIN ${CHIP_OUTPUT_DIR}/${AGENT}.bin)
  set(out ${CMAKE_BINARY_DIR}/generated/${LIBRARY}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLOADER=${LOADER_BIN} -DAGENT=${AGENT_BIN} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedImages.cmake
    DEPENDS ${LOADER_BIN} ${AGENT_BIN} ${CMAKE_SOURCE_DIR}/cmake/EmbedImages.cmake
    COMMENT "Embedding chip images into ${LIBRARY}"
    VERBATIM)
  add_library(${LIBRARY} STATIC ${out})
  add_dependencies(${LIBRARY} ${LOADER}_image ${AGENT}_image)
  target_include_directories(${LIBRARY} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
