// The running process as Windows names it: its id and its executable's module handle.
#include <dlfcn.h>
#include <unistd.h>

#include "windows.h"

extern "C" {

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

// Only the executable's own handle is asked for by our code; other names are not looked up.
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  if (module_name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  static void* const executable = dlopen(nullptr, RTLD_LAZY);
  return static_cast<HMODULE>(executable);
}

}  // extern "C"
