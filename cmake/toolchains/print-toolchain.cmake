# Prints a toolchain file's compilers and flags for builds that do not use CMake (scripts/setup.sh's
# autotools and single-command builds), so that the flags live in the toolchain file only:
#   cmake -DTOOLCHAIN=cmake/toolchains/mingw-i686.cmake -P cmake/toolchains/print-toolchain.cmake
include("${TOOLCHAIN}")
foreach(_name IN ITEMS QUILLMERE_WINDOWS_TRIPLE CMAKE_C_COMPILER CMAKE_CXX_COMPILER CMAKE_AR CMAKE_RANLIB
    CMAKE_C_FLAGS_INIT CMAKE_SHARED_LINKER_FLAGS_INIT)
  message("${_name}=${${_name}}")
endforeach()
