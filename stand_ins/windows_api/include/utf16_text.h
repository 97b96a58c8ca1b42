// UTF-16 text as UTF-8, for the stand-ins of Windows-side platforms that log or open what they are
// handed (a lone surrogate is written as the code unit it is).
#pragma once
#include <cstddef>
#include <string>

namespace windows_stand_in {

// Converts `units` code units, or up to the first NUL when `units` is npos.
inline std::string utf8_from_utf16(const char16_t* text, size_t units = std::string::npos) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; units == std::string::npos ? text[i] != 0 : i < units; ++i) {
    char32_t cp = text[i];
    const bool more = units == std::string::npos ? text[i + 1] != 0 : i + 1 < units;
    if (cp >= 0xD800 && cp < 0xDC00 && more && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace windows_stand_in
