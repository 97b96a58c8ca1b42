/*
 * Converts between UTF-8 text and file paths, finds the program's own folder and resolves the
 * paths a script names.
 */
#include "file_paths.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <system_error>
#include <vector>

namespace godot_host {

// Through u8string the bytes are read as UTF-8; a plain std::string would be read in the system's
// code page on Windows.
std::filesystem::path path_from_utf8(const std::string& text) { return std::filesystem::path(std::u8string(text.begin(), text.end())); }

std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path folder_of_this_program() {
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::filesystem::current_path();
    // A count equal to the buffer size means the path was cut off, so the buffer is doubled and
    // the call repeated.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
#endif
}

std::string resolve_script_path(const std::filesystem::path& script_folder, const std::string& text) {
  const std::filesystem::path given = path_from_utf8(text);
  if (given.is_absolute()) return text;
  // Normalizing works on the text alone, so the file need not exist: "s/../a.wav" becomes "a.wav".
  return utf8_from_path((script_folder / given).lexically_normal());
}

}  // namespace godot_host
