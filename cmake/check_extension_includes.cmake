cmake_minimum_required(VERSION 3.25)
# Fails when a file under EXTENSION_DIR includes a header of the engine stand-in: extension code
# reaches the engine only through the binding layer (binding/, godot_cpp/...), as it will against the real
# engine, where the stand-in's headers do not exist.
#   cmake -DEXTENSION_DIR=... -DFORBIDDEN_INCLUDE_DIRS="dir;dir" -DSTAMP=file -P check_extension_includes.cmake
set(_forbidden "")
foreach(_dir IN LISTS FORBIDDEN_INCLUDE_DIRS)
  file(GLOB_RECURSE _headers RELATIVE ${_dir} ${_dir}/*)
  list(APPEND _forbidden ${_headers})
endforeach()

file(GLOB_RECURSE _files ${EXTENSION_DIR}/*.h ${EXTENSION_DIR}/*.hpp ${EXTENSION_DIR}/*.c ${EXTENSION_DIR}/*.cpp)
set(_offences "")
foreach(_file IN LISTS _files)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" _included "${_line}")
    set(_bad FALSE)
    if(_included IN_LIST _forbidden)
      set(_bad TRUE)
    endif()
    # The engine's own top folder (godot_engine/...) is never the extension's, even for a new file.
    string(REGEX MATCH "^[^/]+" _root "${_included}")
    if(_root STREQUAL "godot_engine")
      set(_bad TRUE)
    endif()
    if(_bad)
      file(RELATIVE_PATH _shown ${EXTENSION_DIR} ${_file})
      list(APPEND _offences "extension/${_shown}: ${_line}")
    endif()
  endforeach()
endforeach()

if(_offences)
  list(JOIN _offences "\n  " _text)
  message(FATAL_ERROR "Extension files include the engine stand-in (use the binding layer, godot_cpp/...):\n  ${_text}")
endif()
file(TOUCH ${STAMP})
