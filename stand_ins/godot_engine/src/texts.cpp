/*
 * Turns Latin-1, UTF-8 and UTF-16 units into strings of code points and back. For UTF-8 and UTF-16
 * the from_ functions cut the input at its length or first NUL, drop a leading byte order mark and
 * pass the rest to the decode_ functions, which read exactly the units they are given. Decoding
 * does not stop at a malformed sequence: it puts in U+FFFD, clears valid and goes on. The to_
 * functions work the other way and substitute what the target cannot hold. No state is kept
 * between calls.
 */
#include "texts.hpp"

namespace godot_engine::texts {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }
bool is_lead_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_trail_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

// The number of units before the end of the given length or the first NUL, whichever comes first.
template <typename Unit>
int64_t clipped_length(const Unit* units, int64_t length) {
  // The length is tested before the unit is read, so nothing past a given length is touched; with
  // a negative length the input must hold a NUL.
  int64_t n = 0;
  while ((length < 0 || n < length) && units[n] != 0) ++n;
  return n;
}

// The shifts work on int, so the cast drops what moves above sixteen bits: 0xFEFF becomes 0xFFFE.
char16_t swapped(char16_t unit) { return static_cast<char16_t>((unit >> 8) | (unit << 8)); }

bool little_endian_machine() {
  const uint16_t probe = 1;
  return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

}  // namespace

std::u32string from_latin1(const char* bytes, int64_t length) {
  std::u32string out;
  if (!bytes) return out;
  const int64_t n = clipped_length(bytes, length);
  out.reserve(static_cast<size_t>(n));
  // The step through unsigned char keeps a byte such as 0xE9 at U+00E9 where char is signed.
  for (int64_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(bytes[i]));
  return out;
}

std::u32string from_utf8(const char* bytes, int64_t length, bool& valid) {
  if (!bytes) {
    valid = false;
    return {};
  }
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  int64_t n = clipped_length(bytes, length);
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    bytes += 3;
    n -= 3;
  }
  return decode_utf8(bytes, n, valid);
}

std::u32string decode_utf8(const char* bytes, int64_t n, bool& valid) {
  valid = true;
  std::u32string out;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  out.reserve(static_cast<size_t>(n));
  int64_t i = 0;
  while (i < n) {
    const unsigned char lead = b[i];
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      out.push_back(kReplacement);
      valid = false;
      ++i;
      continue;
    }
    // A sequence cut off by the end fails here, before any byte past n is read.
    bool ok = i + extra < n;
    for (int k = 1; ok && k <= extra; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // The smallest code point each length may carry, indexed by extra. C0 80 decodes to 0, below
    // 0x80, and so is refused as overlong.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kSmallest[extra] || cp > 0x10FFFF || is_surrogate(cp))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      valid = false;
      // Only the lead byte is skipped and the next byte is tried afresh: E2 82 41 gives U+FFFD
      // twice, then A.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::u32string from_utf16(const char16_t* units, int64_t length, bool default_little_endian, bool& valid) {
  if (!units) {
    valid = false;
    return {};
  }
  // A NUL is zero in either byte order, so the end can be found before the order is known.
  int64_t n = clipped_length(units, length);
  bool swap = default_little_endian != little_endian_machine();
  if (n >= 1 && (units[0] == kByteOrderMark || units[0] == kSwappedByteOrderMark)) {
    // A mark that reads as 0xFFFE was written in the other byte order; a mark overrides the
    // default.
    swap = units[0] == kSwappedByteOrderMark;
    ++units;
    --n;
  }
  return decode_utf16(units, n, swap, valid);
}

std::u32string decode_utf16(const char16_t* units, int64_t n, bool swap, bool& valid) {
  valid = true;
  std::u32string out;
  auto unit_at = [&](int64_t i) -> char32_t { return swap ? swapped(units[i]) : units[i]; };
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    const char32_t u = unit_at(i);
    if (is_lead_surrogate(u) && i + 1 < n && is_trail_surrogate(unit_at(i + 1))) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
      // The trail unit is then stepped over.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00));
      ++i;
    } else if (is_surrogate(u)) {
      out.push_back(kReplacement);
      valid = false;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

std::string to_latin1(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : ' ');
  return out;
}

std::string to_utf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Replaced before the length is chosen, so the substitute goes out as a normal three-byte
    // sequence.
    if (cp > 0x10FFFF || is_surrogate(cp)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string to_utf16(const std::u32string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    if (cp > 0x10FFFF || is_surrogate(cp)) cp = kReplacement;
    if (cp >= 0x10000) {
      // Taking off 0x10000 leaves twenty bits, ten for each half: U+1F600 leaves 0xF600, which
      // gives D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace godot_engine::texts
