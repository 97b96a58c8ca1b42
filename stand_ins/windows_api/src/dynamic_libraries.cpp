// Dynamic library loading with the Windows loader's rules and error codes, on the platform's loader.
// A bare file name is looked for beside the running program first, then where the platform's loader
// looks; a path is used as given (backslashes read as separators). The file's name is kept as is:
// our stand-in libraries are built under their Windows file names.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "utf16_text.h"
#include "windows.h"

namespace {

thread_local DWORD t_last_error = ERROR_SUCCESS;

bool is_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string program_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string p(buffer, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

HMODULE open_file(const std::string& path) {
  if (!is_file(path)) {
    t_last_error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    t_last_error = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  t_last_error = ERROR_SUCCESS;
  return static_cast<HMODULE>(handle);
}

HMODULE load(LPCWSTR name, DWORD flags) {
  if (!name || !name[0]) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::string path = windows_stand_in::utf8_from_utf16(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  const bool has_folder = path.find('/') != std::string::npos;
  // The loader looks for a library's dependencies in its own folder only when given a full path.
  if ((flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) && path[0] != '/') {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (has_folder) return open_file(path);
  const std::string beside_program = program_folder() + "/" + path;
  if (is_file(beside_program)) return open_file(beside_program);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  t_last_error = handle ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND;
  return static_cast<HMODULE>(handle);
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return t_last_error; }
void WINAPI SetLastError(DWORD code) { t_last_error = code; }

HMODULE WINAPI LoadLibraryW(LPCWSTR name) { return load(name, 0); }
HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE, DWORD flags) { return load(name, flags); }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  void* symbol = dlsym(module, name);
  t_last_error = symbol ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND;
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (!module) {
    t_last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  return dlclose(module) == 0 ? TRUE : FALSE;
}

}  // extern "C"
