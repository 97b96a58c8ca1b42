# Cross-builds for Windows x86-64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUILLMERE_WINDOWS_ARCH x86_64)
set(QUILLMERE_WINDOWS_ARCH_FLAGS "")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
