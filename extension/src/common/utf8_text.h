// Text between the engine's String and the UTF-8 bytes that devices, outside libraries and the
// library's own engines hold. One place for the two readings: every character (a zero included, so
// that a check further on can refuse it) or, for names handed to C APIs, up to the first zero.
#pragma once
#include <cstring>
#include <string>

#include "godot_cpp/variant/string.hpp"

namespace quillmere {

inline godot::String string_from_utf8(const std::string& bytes) {
  return godot::String::utf8(bytes.data(), static_cast<int64_t>(bytes.size()));
}

inline std::string utf8_of(const godot::String& text) {
  const godot::CharString utf8 = text.utf8();
  return std::string(utf8.get_data(), static_cast<size_t>(utf8.length()));
}

inline std::string utf8_up_to_zero(const godot::String& text) {
  const godot::CharString utf8 = text.utf8();
  return std::string(utf8.get_data(), std::strlen(utf8.get_data()));
}

}  // namespace quillmere
