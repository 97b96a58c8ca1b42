# Windows builds: the test programs run under wine through the toolchain's emulator
# (scripts/wine_run.sh, one wine server for the whole run). Where the Linux tests set the platform
# up through the Windows-API stand-in, here the same controls (windows_simulation.h) act through the
# real API (stand_ins/windows_api/windows/).

# Labels whose tests change what every program on the desktop sees — the JAWS window, the system's
# screen-reader flag, the foreground window, COM's class registration — run one at a time.
set(QUILLMERE_DESKTOP_WIDE_LABELS screen_reader raw_keyboard)

# Tests that cannot run on Windows, each with the reason: "program" "Suite.Test" "reason".
set(QUILLMERE_NOT_ON_WINDOWS)
include(${CMAKE_CURRENT_LIST_DIR}/windows_exclusions.cmake)
if(QUILLMERE_WINDOWS_ARCH STREQUAL "i686")
  include(${CMAKE_CURRENT_LIST_DIR}/windows_i386_exclusions.cmake)
endif()

set(QUILLMERE_DISABLE_LISTED_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/windows_disable_listed_tests.cmake)

# Called by quillmere_add_test for each test program; adds to the discovered tests' properties.
function(quillmere_windows_test name label properties_var)
  target_link_libraries(${name} PRIVATE windows_simulation)
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "/usr/bin/env;${QUILLMERE_TEST_ENVIRONMENT};${ARG_ENVIRONMENT};${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(label IN_LIST QUILLMERE_DESKTOP_WIDE_LABELS)
    set(${properties_var} ${${properties_var}} RESOURCE_LOCK windows_desktop PARENT_SCOPE)
  endif()

  # The listed tests of this program are discovered as usual and then disabled, so that a run shows
  # them as not run; an entry that names no test of the program fails the run.
  set(_listed "")
  list(LENGTH QUILLMERE_NOT_ON_WINDOWS _entries)
  if(_entries GREATER 0)
    math(EXPR _last "${_entries} - 1")
    foreach(_i RANGE 0 ${_last} 3)
      list(GET QUILLMERE_NOT_ON_WINDOWS ${_i} _program)
      math(EXPR _t "${_i} + 1")
      list(GET QUILLMERE_NOT_ON_WINDOWS ${_t} _test)
      if(_program STREQUAL name)
        list(APPEND _listed "${_test}")
      endif()
    endforeach()
  endif()
  if(_listed)
    set(_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_not_on_windows.cmake)
    file(WRITE ${_script} "set(_listed \"${_listed}\")\nset(_tests_file \"${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake\")\n")
    file(READ ${QUILLMERE_DISABLE_LISTED_TESTS_SCRIPT} _body)
    file(APPEND ${_script} "${_body}")
    # After the directory's own discovery scripts, which define the tests.
    # (A deferred call reads its variables when it runs: the path is written into it now.)
    cmake_language(EVAL CODE
      "cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES [[${_script}]])")
  endif()
endfunction()
