# Windows builds: the real API for everything that calls it.
add_library(windows_api INTERFACE)
target_link_libraries(windows_api INTERFACE ${QUILLMERE_WINDOWS_SYSTEM_LIBRARIES})
# The two headers of this folder that are not the API (text conversion for the stand-ins, and the
# declarations of the tests' platform controls), copied apart: the folder's own windows.h must never
# shadow the real one.
set(_helper_headers ${CMAKE_CURRENT_BINARY_DIR}/windows_include)
foreach(_header IN ITEMS utf16_text.h windows_simulation.h)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/include/${_header} ${_helper_headers}/${_header} COPYONLY)
endforeach()
target_include_directories(windows_api INTERFACE ${_helper_headers})

# A program that owns one top-level window, for tests that need a window of another process.
add_executable(window_owner windows/window_owner.cpp)
target_link_libraries(window_owner PRIVATE windows_api)
target_compile_options(window_owner PRIVATE ${QUILLMERE_WARNINGS})
set_target_properties(window_owner PROPERTIES WIN32_EXECUTABLE ON)

# The tests' platform controls, acting through the real API where Windows offers a way.
add_library(windows_simulation STATIC windows/simulation_controls.cpp)
target_link_libraries(windows_simulation PUBLIC windows_api)
target_compile_options(windows_simulation PRIVATE ${QUILLMERE_WARNINGS})
target_compile_definitions(windows_simulation PRIVATE QUILLMERE_WINDOW_OWNER="$<TARGET_FILE:window_owner>")
add_dependencies(windows_simulation window_owner)
