# Windows CE has no toolchain on Debian: the layer's Windows CE path
# (_WIN32_WCE, with the handheld's calls as handheld.h declares them) is
# compiled as a syntax check with the desktop compiler instead, as part of
# every Win32 build.
function(windows_ce_syntax_check)
  set(stamps "")
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${source} NAME_WE)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/wince_check/${name}.ok)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -Wall -Wextra -Werror -fsyntax-only -D_WIN32_WCE=0x500
              -DUNICODE -D_UNICODE -I${CMAKE_SOURCE_DIR} ${path}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/wince_check
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${path} ${CMAKE_SOURCE_DIR}/platform/platform.h ${CMAKE_SOURCE_DIR}/platform/win32/handheld.h
      COMMENT "Windows CE syntax check: ${source}"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(wince_syntax_check ALL DEPENDS ${stamps})
endfunction()
