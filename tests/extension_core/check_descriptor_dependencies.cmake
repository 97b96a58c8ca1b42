cmake_minimum_required(VERSION 3.25)
# Reads the extension DLL's import table and fails unless every DLL it imports that is not Windows'
# own is listed for this build in the descriptor's [dependencies] section, from res://bin/ to the
# executable's folder (""): an exported game carries only the libraries and the listed files, and a
# DLL left behind stops the library loading on a player's machine. A DLL is Windows' own when the
# toolchain has an import library for it (kernel32, user32, ole32, msvcrt...), as it has for every
# system DLL and for none of the third-party ones.
#   cmake -DOBJDUMP=... -DCOMPILER=... -DLIBRARY=... -DDESCRIPTOR=... -DBUILD_KEY=windows.x86_64
#         -P check_descriptor_dependencies.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE _dump RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed (${_status})")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" _import_lines "${_dump}")
set(_third_party "")
foreach(_line IN LISTS _import_lines)
  string(REGEX REPLACE "^DLL Name: " "" _dll "${_line}")
  string(STRIP "${_dll}" _dll)
  string(TOLOWER "${_dll}" _lower)
  string(REGEX REPLACE "\\.dll$" "" _stem "${_lower}")
  execute_process(COMMAND ${COMPILER} -print-file-name=lib${_stem}.a OUTPUT_VARIABLE _import_library
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_import_library}")
    list(APPEND _third_party "${_dll}")
  endif()
endforeach()
if(NOT _third_party)
  message(FATAL_ERROR "${LIBRARY} imports no DLL but Windows' own: the check reads no imports")
endif()

# The build's entry: `windows.x86_64 = { "res://bin/A.dll" : "", ... }`, over one line or several.
file(READ "${DESCRIPTOR}" _descriptor)
string(FIND "${_descriptor}" "\n[dependencies]\n" _section_start)
if(_section_start EQUAL -1)
  message(FATAL_ERROR "${DESCRIPTOR} has no [dependencies] section")
endif()
math(EXPR _section_start "${_section_start} + 15")  # past "\n[dependencies]"
string(SUBSTRING "${_descriptor}" ${_section_start} -1 _section)
string(REGEX REPLACE "\n\\[[a-z_]+\\]\n.*" "" _section "${_section}")  # up to the next section
string(REPLACE "." "\\." _key_pattern "${BUILD_KEY}")
string(REGEX MATCH "\n${_key_pattern} = {[^}]*}" _entry "${_section}")
if(NOT _entry)
  message(FATAL_ERROR "${DESCRIPTOR}: [dependencies] has no entry for ${BUILD_KEY}")
endif()
string(REGEX MATCHALL "\"[^\"]*\" *: *\"[^\"]*\"" _pairs "${_entry}")
set(_listed "")
foreach(_pair IN LISTS _pairs)
  if(_pair MATCHES "^\"res://bin/([^\"/]+)\" *: *\"\"$")
    string(TOLOWER "${CMAKE_MATCH_1}" _name)
    list(APPEND _listed "${_name}")
  endif()
endforeach()

set(_faults "")
foreach(_dll IN LISTS _third_party)
  string(TOLOWER "${_dll}" _lower)
  if(NOT _lower IN_LIST _listed)
    list(APPEND _faults "imports ${_dll}, which ${BUILD_KEY}'s [dependencies] do not carry from res://bin/ to the executable's folder")
  endif()
endforeach()
if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "${LIBRARY}:\n  ${_text}")
endif()
message(STATUS "${BUILD_KEY}: every DLL the library imports beside Windows' own is listed (${_third_party})")
