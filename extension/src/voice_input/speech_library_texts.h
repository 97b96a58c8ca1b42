// The texts the listener hands the speech library, kept to what the library can take. The library
// formats each log line into a fixed 1024-byte buffer and misreads its arguments when a line is
// longer (the process dies), and it logs the model path and the language it is given; its
// tokeniser recurses once per byte of a run of letters, digits or marks, so a long prompt
// overflows a thread's stack.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere {

// The longest text the library may put into one log line, leaving room for its own wording.
constexpr size_t kLongestLoggedText = 1024 - 128;

// The recogniser keeps only the last tokens of a prompt, at most half its 448-token text context.
// The last 2048 bytes hold more tokens than that for ordinary text in any script, and the tokeniser
// goes through 2048 bytes of the worst kind of text within a 1 MiB thread stack.
constexpr size_t kLongestPrompt = 2048;

// A model path the library can be given: one it can log, naming one file (a NUL would cut it short
// and name another).
inline bool model_path_fits(std::string_view path) {
  return path.size() <= kLongestLoggedText && path.find('\0') == std::string_view::npos;
}

inline bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of `text`, at most `limit` bytes, starting on a character boundary.
inline std::string utf8_tail(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t start = text.size() - limit;
  while (start < text.size() && is_utf8_continuation(text[start])) ++start;
  return std::string(text.substr(start));
}

// The start of `text`, at most `limit` bytes, ending on a character boundary.
inline std::string utf8_head(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && is_utf8_continuation(text[end])) --end;
  return std::string(text.substr(0, end));
}

// The part of a prompt the recogniser can use: its end.
inline std::string usable_prompt(std::string_view prompt) { return utf8_tail(prompt, kLongestPrompt); }

// A language as the library may be given it. No language it knows is anywhere near the limit, so a
// longer text stays just as unknown to it when cut, and the library does with it what it does with
// any unknown language, without logging a line too long for it.
inline std::string loggable_language(std::string_view language) { return utf8_head(language, kLongestLoggedText); }

}  // namespace quillmere
