// A copy of a fixture folder under a folder whose name is not ASCII, as a player's user folder often
// is ("Zoë", "Пётр", "李"). Paths are handed over as UTF-8 text, as the scripts hold them; the copy
// itself is made through the wide names, so that it never depends on the system's code page.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <process.h>
#define QUILLMERE_TEST_PROCESS_ID _getpid
#else
#include <unistd.h>
#define QUILLMERE_TEST_PROCESS_ID getpid
#endif

namespace quillmere_test {

// A Latin letter with a diaeresis and a Chinese character, which no single ANSI code page holds both of.
inline constexpr std::u8string_view kNonAsciiFolderName = u8"Zo\u00eb \u674e";

inline std::filesystem::path path_of_utf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// A copy of source (links copied as links) at <temporary folder>/Zoë 李 <process>/<leaf>, removed
// again with the object where the system lets it (a library still loaded from it on Windows does not).
class NonAsciiCopy {
 public:
  NonAsciiCopy(const std::string& source, const std::string& leaf) {
    namespace fs = std::filesystem;
    std::u8string name(kNonAsciiFolderName);
    const std::string process = " " + std::to_string(QUILLMERE_TEST_PROCESS_ID());
    name.append(process.begin(), process.end());
    root_ = path_of_utf8(testing::TempDir()) / fs::path(name);
    const fs::path folder = root_ / path_of_utf8(leaf);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy(path_of_utf8(source), folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    path_ = utf8_of(folder);
  }
  NonAsciiCopy(const NonAsciiCopy&) = delete;
  NonAsciiCopy& operator=(const NonAsciiCopy&) = delete;
  ~NonAsciiCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The copy's path as UTF-8 text.
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path root_;
  std::string path_;
};

}  // namespace quillmere_test
