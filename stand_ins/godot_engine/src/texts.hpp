// Text encodings as the engine reads and writes them at its interface: Latin-1, UTF-8 and UTF-16 in,
// the same out. Reading stops at a NUL within the given length and, for UTF-8 and UTF-16, honours a
// leading byte order mark; malformed input becomes U+FFFD and is reported.
#pragma once
#include <cstdint>
#include <string>

namespace godot_engine::texts {

constexpr char32_t kReplacement = 0xFFFD;

// length < 0: up to the NUL.
std::u32string from_latin1(const char* bytes, int64_t length);
// valid: false when a sequence was malformed (it became U+FFFD).
std::u32string from_utf8(const char* bytes, int64_t length, bool& valid);
std::u32string from_utf16(const char16_t* units, int64_t length, bool default_little_endian, bool& valid);
// The same for exactly n units as given: NULs and a byte order mark are read as characters; swap: the
// units are of the other byte order.
std::u32string decode_utf8(const char* bytes, int64_t n, bool& valid);
std::u32string decode_utf16(const char16_t* units, int64_t n, bool swap, bool& valid);

std::string to_latin1(const std::u32string& text);  // code points above 0xFF become a space
std::string to_utf8(const std::u32string& text);    // invalid code points become U+FFFD
std::u16string to_utf16(const std::u32string& text);

}  // namespace godot_engine::texts
