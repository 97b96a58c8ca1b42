# What a Windows build decides once for the whole tree. The same tree builds x86-64 and i386; each
# choice that depends on the processor is made here and nowhere else.
include_guard(GLOBAL)

# The toolchain file (cmake/toolchains/mingw-*.cmake) names the processor (QUILLMERE_WINDOWS_ARCH:
# x86_64 or i686) and the prefix of the cross-built libraries (QUILLMERE_WINDOWS_PREFIX); it also
# links the compiler's own runtime statically into every program and DLL.
if(NOT QUILLMERE_WINDOWS_ARCH OR NOT QUILLMERE_WINDOWS_PREFIX)
  message(FATAL_ERROR "Windows builds use a toolchain file of cmake/toolchains (mingw-x86_64.cmake, mingw-i686.cmake)")
endif()
# windows.h without GDI, whose macros (ERROR among them) clash with names of ours, and math.h with
# its M_PI as on the other systems.
add_compile_definitions(NOGDI _USE_MATH_DEFINES)

# The real Windows libraries our code calls, for everything that calls the Windows API.
set(QUILLMERE_WINDOWS_SYSTEM_LIBRARIES user32 ole32 oleaut32 uuid)

# Libraries that are part of the C library elsewhere need no link on Windows.
foreach(_absent IN ITEMS dl)
  if(NOT TARGET ${_absent})
    add_library(${_absent} INTERFACE IMPORTED GLOBAL)
  endif()
endforeach()

# quillmere_plain_exports(target): a DLL whose __stdcall functions are looked up by their plain
# names (GetProcAddress; regsvr32 and COM ask a server for DllRegisterServer, DllGetClassObject)
# exports them undecorated, as the real ones do. Only i386 decorates them (name@bytes).
function(quillmere_plain_exports target)
  if(QUILLMERE_WINDOWS_ARCH STREQUAL "i686")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
endfunction()
