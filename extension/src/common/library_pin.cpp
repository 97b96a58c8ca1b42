#include "common/library_pin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <mutex>

namespace quillmere {

namespace {

void pin_once() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&pin_this_library), &module);
#else
  // The library's own path, from an address inside it; a reference that is never closed, taken with
  // RTLD_NODELETE, keeps it mapped past the engine's dlclose.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pin_this_library), &info) == 0 || info.dli_fname == nullptr) return;
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

void pin_this_library() {
  static std::once_flag pinned;
  std::call_once(pinned, pin_once);
}

}  // namespace quillmere
