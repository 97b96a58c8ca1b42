# Shared by the mingw-w64 toolchain files: each sets QUILLMERE_WINDOWS_ARCH (x86_64 or i686) and
# CMAKE_SYSTEM_PROCESSOR, then includes this file.
#
# Debian's "-posix" compilers are used because the default ones use the win32 thread model, which
# has no std::thread. Third-party libraries and test programs are found only in the Windows prefix
# that scripts/setup.sh lays out (<deps>/windows-<arch>), never among the Linux build's libraries.
# Programs built here run under wine through scripts/wine_run.sh, which keeps one wine server for
# the whole test run.
set(CMAKE_SYSTEM_NAME Windows)
set(QUILLMERE_WINDOWS_TRIPLE "${QUILLMERE_WINDOWS_ARCH}-w64-mingw32")

set(CMAKE_C_COMPILER "${QUILLMERE_WINDOWS_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${QUILLMERE_WINDOWS_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER "${QUILLMERE_WINDOWS_TRIPLE}-windres")
set(CMAKE_AR "${QUILLMERE_WINDOWS_TRIPLE}-ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${QUILLMERE_WINDOWS_TRIPLE}-ranlib" CACHE FILEPATH "archive indexer")
set(CMAKE_OBJDUMP "${QUILLMERE_WINDOWS_TRIPLE}-objdump" CACHE FILEPATH "object dumper")

# The same dependency prefix as cmake/Deps.cmake and scripts/setup.sh: the cache variable when
# given, else the environment's, else the checkout's own .deps.
get_filename_component(_quillmere_repo "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
if(QUILLMERE_DEPS_DIR)
  set(_quillmere_deps "${QUILLMERE_DEPS_DIR}")
elseif(DEFINED ENV{QUILLMERE_DEPS_DIR})
  set(_quillmere_deps "$ENV{QUILLMERE_DEPS_DIR}")
else()
  set(_quillmere_deps "${_quillmere_repo}/.deps")
endif()
get_filename_component(_quillmere_deps "${_quillmere_deps}" ABSOLUTE BASE_DIR "${_quillmere_repo}")
set(QUILLMERE_WINDOWS_PREFIX "${_quillmere_deps}/windows-${QUILLMERE_WINDOWS_ARCH}")

set(CMAKE_FIND_ROOT_PATH "${QUILLMERE_WINDOWS_PREFIX}" "/usr/${QUILLMERE_WINDOWS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread are linked into every program and DLL, so that nothing of the
# compiler's has to sit beside them. --exclude-libs keeps a DLL from exporting what it took from
# those archives (and keeps libgcc's unwinder from clashing between DLLs).
set(CMAKE_C_FLAGS_INIT "${QUILLMERE_WINDOWS_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUILLMERE_WINDOWS_ARCH_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_quillmere_repo}/scripts/wine_run.sh" --deps "${_quillmere_deps}")

# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLMERE_DEPS_DIR)
