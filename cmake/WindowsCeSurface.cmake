# The Windows CE surface check. Debian has no Windows CE toolchain, so every
# source of the handheld program is compiled again with the desktop
# compiler, _WIN32_WCE defined (the layer's Windows CE forms), and the
# objects' undefined symbols are held to the list of the calls Windows CE 5
# has (scripts/windows-ce-surface). It runs in every Win32 build.

# Appends to the global property WINDOWS_CE_SOURCES the sources of target
# and of every library it links, transitively: the targets built here, not
# imported ones (the system's or zlib), without their DESKTOP_ONLY_SOURCES.
function(windows_ce_collect target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_property(seen GLOBAL PROPERTY WINDOWS_CE_TARGETS)
  if(imported OR target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY WINDOWS_CE_TARGETS ${target})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    get_target_property(desktop ${target} DESKTOP_ONLY_SOURCES)
    foreach(source IN LISTS sources)
      if(source IN_LIST desktop OR NOT source MATCHES "\\.(c|cpp)$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      set_property(GLOBAL APPEND PROPERTY WINDOWS_CE_SOURCES ${path})
    endforeach()
    get_target_property(links ${target} LINK_LIBRARIES)
  else()
    set(links "")
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface)
    windows_ce_collect(${link})
  endforeach()
endfunction()

# Runs the check over the objects of object_target against calls (the list
# file); ARGN, when given, is the list of the symbols that must be refused
# instead (the check's own test). Part of the default build target.
function(windows_ce_surface_run name object_target calls)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.ok)
  set(expect "")
  if(ARGN)
    list(JOIN ARGN "|" refused)
    set(expect --expect-refused ${refused})
  endif()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/windows-ce-surface ${expect} ${CMAKE_NM} ${calls}
            $<TARGET_OBJECTS:${object_target}>
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${object_target} $<TARGET_OBJECTS:${object_target}> ${calls} ${CMAKE_SOURCE_DIR}/scripts/windows-ce-surface
    COMMENT "Windows CE surface check: ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${stamp})
endfunction()

# Compiles the sources as Windows CE code, warnings as errors.
function(windows_ce_objects object_target)
  add_library(${object_target} OBJECT ${ARGN})
  target_compile_definitions(${object_target} PRIVATE _WIN32_WCE=0x500 UNICODE _UNICODE)
  target_compile_options(${object_target} PRIVATE -Werror)
  target_include_directories(${object_target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
endfunction()

# The check of program (an executable target) against calls.
function(windows_ce_surface_check program calls)
  set_property(GLOBAL PROPERTY WINDOWS_CE_TARGETS "")
  set_property(GLOBAL PROPERTY WINDOWS_CE_SOURCES "")
  windows_ce_collect(${program})
  get_property(targets GLOBAL PROPERTY WINDOWS_CE_TARGETS)
  get_property(sources GLOBAL PROPERTY WINDOWS_CE_SOURCES)
  list(REMOVE_DUPLICATES sources)
  windows_ce_objects(${program}_windows_ce ${sources})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT target STREQUAL program)
      # Generated sources (the carried images) are made by their own target.
      add_dependencies(${program}_windows_ce ${target})
    endif()
  endforeach()
  windows_ce_surface_run(${program}_windows_ce_surface ${program}_windows_ce ${calls})
endfunction()
