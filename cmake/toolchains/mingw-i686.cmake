# Cross-builds for Windows i386: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUILLMERE_WINDOWS_ARCH i686)
# Floating point on SSE, not the x87 unit: single-precision results are then rounded as on x86-64
# and reproducible, rather than depending on when the compiler spills an 80-bit register.
set(QUILLMERE_WINDOWS_ARCH_FLAGS "-msse2 -mfpmath=sse")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
