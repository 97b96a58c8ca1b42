// Opening libraries at run time, as the engine opens an extension, on each system the engine runs on:
// for the engine itself, the host program and the tests that reach a stand-in library's controls.
#pragma once
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace godot_engine {

#if defined(_WIN32)
namespace detail {
// The path as Windows wants it for a search from the library's folder: full, wide, backslashes.
inline std::wstring full_windows_path(const std::string& path) {
  std::wstring wide;
  const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (units > 0) {
    wide.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), units);
    wide.resize(static_cast<size_t>(units - 1));
  }
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  full.resize(written);
  return full;
}
}  // namespace detail

// The libraries the opened one imports are looked for in its own folder first, then in the system's.
inline void* open_library(const std::string& path) {
  return LoadLibraryExW(detail::full_windows_path(path).c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
inline void* library_symbol(void* library, const char* name) {
  using AnyFunction = void (*)(void);
  return reinterpret_cast<void*>(
      reinterpret_cast<AnyFunction>(GetProcAddress(static_cast<HMODULE>(library), name)));
}
inline void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
// Whether the process has this library open, without opening it.
inline bool library_is_open(const std::string& path) {
  return GetModuleHandleW(detail::full_windows_path(path).c_str()) != nullptr;
}
inline std::string library_error() { return "Windows error " + std::to_string(GetLastError()); }
#else
inline void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
inline void* library_symbol(void* library, const char* name) { return dlsym(library, name); }
inline void close_library(void* library) { dlclose(library); }
inline bool library_is_open(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}
inline std::string library_error() {
  const char* error = dlerror();
  return error ? error : "unknown error";
}
#endif

}  // namespace godot_engine
