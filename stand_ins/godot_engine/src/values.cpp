/*
 * Implements the text, array, dictionary and variant values on top of standard containers. Texts
 * are held as UTF-32 and converted from and to UTF-8 or UTF-16 at the edges. A dictionary is a
 * list of pairs in insertion order, searched from the front with Variant equality.
 * Variant::get_type turns the index of the alternative held into a type tag, and the conversions
 * check that tag before they read the value. The numeric and container conversions give zero or an
 * empty value for a type they do not handle, so a caller that must tell the difference checks
 * get_type first.
 */
#include "godot_engine/values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "texts.hpp"

namespace godot {

namespace {

// The stand-in's own texts hold whatever they are given, NULs and byte order marks included.
std::u32string decode_utf8_text(const char* bytes, size_t length) {
  // The decoder reports malformed input through this flag. It is not read here, so callers get
  // whatever text the decoder produced and no error.
  bool valid = true;
  return godot_engine::texts::decode_utf8(bytes, static_cast<int64_t>(length), valid);
}

// x86's truncating conversion: values outside the 64-bit range (and NaN) read as the lowest integer.
int64_t truncate_to_int64(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Doubles just below -2^63 are 2048 apart, so the lower bound rounds to -2^63 - 2048 and the
  // test admits -2^63 itself but nothing beneath it. NaN fails both comparisons, which is why the
  // test is written as a negation. The range must be checked before the cast, because casting an
  // out-of-range double is undefined behaviour.
  if (!(v > -kLimit - 1025.0 && v < kLimit)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Reads a decimal prefix after leading spaces: " 42abc" gives 42 and "-7" gives -7. A text with no
// leading number, one with a leading "+", or one beyond the 64-bit range leaves the initial 0 in
// place.
int64_t parse_int(const String& s) {
  const std::string text = s.utf8().data;
  int64_t value = 0;
  // The terminating NUL of c_str() stops the space loop, so a text of spaces alone ends at the end
  // pointer and parses as 0.
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  std::from_chars(begin, text.c_str() + text.size(), value);
  return value;
}

// Works like parse_int but also takes fractions and exponents: "2.5x" gives 2.5 and "1e3" gives
// 1000. from_chars ignores the locale, so the decimal separator is always a point.
double parse_float(const String& s) {
  const std::string text = s.utf8().data;
  double value = 0;
  const char* begin = text.c_str();
  while (*begin == ' ') ++begin;
  std::from_chars(begin, text.c_str() + text.size(), value);
  return value;
}

}  // namespace

String::String(const char* utf8_text) {
  // A null pointer leaves the text empty. The length runs to the first NUL, so bytes with embedded
  // NULs need the std::string constructor or utf8() with a length.
  if (utf8_text) text_ = decode_utf8_text(utf8_text, std::char_traits<char>::length(utf8_text));
}
String::String(const std::string& utf8_text) : text_(decode_utf8_text(utf8_text.data(), utf8_text.size())) {}

String String::utf8(const char* bytes, int64_t length) {
  if (!bytes) return String();
  // A negative length means the bytes are NUL-terminated and are measured here; otherwise exactly
  // that many bytes are read, NULs included.
  const size_t n = length < 0 ? std::char_traits<char>::length(bytes) : static_cast<size_t>(length);
  return String(decode_utf8_text(bytes, n));
}

String String::utf16(const char16_t* units, int64_t length) {
  if (!units) return String();
  // The length counts 16-bit units, not characters, and a negative one again means NUL-terminated.
  const size_t n = length < 0 ? std::char_traits<char16_t>::length(units) : static_cast<size_t>(length);
  bool valid = true;
  return String(godot_engine::texts::decode_utf16(units, static_cast<int64_t>(n), false, valid));
}

String String::num_int64(int64_t value) { return String(std::to_string(value)); }

String String::num(double value) {
  // NaN and the infinities are handled first because their names would otherwise pass through the
  // suffix step below, turning "inf" into "inf.0".
  if (std::isnan(value)) return String("nan");
  if (std::isinf(value)) return String(value > 0 ? "inf" : "-inf");
  char buffer[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // which fit well within the buffer. It adds no NUL, so the text is built from result.ptr.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Keeps a float recognisable as one: 3 is written "3" and becomes "3.0", while "2.5" and "1e+20"
  // stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return String(text);
}

CharString String::utf8() const { return CharString{godot_engine::texts::to_utf8(text_)}; }

Char16String String::utf16() const { return Char16String{godot_engine::texts::to_utf16(text_)}; }

Array::Array() = default;
int64_t Array::size() const { return static_cast<int64_t>(items_.size()); }
void Array::push_back(const Variant& v) { items_.push_back(v); }
// The index must lie between 0 and size() - 1; it is not checked.
const Variant& Array::operator[](int64_t i) const { return items_[static_cast<size_t>(i)]; }
Variant& Array::operator[](int64_t i) { return items_[static_cast<size_t>(i)]; }
void Array::clear() { items_.clear(); }
bool Array::operator==(const Array& o) const { return items_ == o.items_; }

Dictionary::Dictionary() = default;
// A missing key is appended with a nil value, so even a read through this overload grows the
// dictionary. Use has() or get() to look without inserting.
Variant& Dictionary::operator[](const Variant& key) {
  for (auto& entry : entries_)
    if (entry.first == key) return entry.second;
  entries_.emplace_back(key, Variant());
  return entries_.back().second;
}
const Variant& Dictionary::operator[](const Variant& key) const {
  // A const dictionary cannot insert, so all misses share this one nil, which outlives the call
  // and can be returned by reference.
  static const Variant nil;
  for (const auto& entry : entries_)
    if (entry.first == key) return entry.second;
  return nil;
}
bool Dictionary::has(const Variant& key) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return true;
  return false;
}
bool Dictionary::erase(const Variant& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == key) {
      // Returning at once matters, since erasing may invalidate the iterator. One removal is
      // enough because operator[] does not add a key that is already there.
      entries_.erase(it);
      return true;
    }
  return false;
}
int64_t Dictionary::size() const { return static_cast<int64_t>(entries_.size()); }
// Keys come out in entry order, as do those of values(), so the same index in both arrays belongs
// to one pair.
Array Dictionary::keys() const {
  Array out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}
Array Dictionary::values() const {
  Array out;
  for (const auto& entry : entries_) out.push_back(entry.second);
  return out;
}
Variant Dictionary::get(const Variant& key, const Variant& fallback) const {
  for (const auto& entry : entries_)
    if (entry.first == key) return entry.second;
  return fallback;
}
// Compares the entry lists pair by pair, so insertion order counts: the same pairs added in a
// different order compare unequal.
bool Dictionary::operator==(const Dictionary& o) const { return entries_ == o.entries_; }

Variant::Type Variant::get_type() const {
  // Indexed by the position of the alternative in value_, so the order here must match that
  // declaration exactly; index 5 must be the Vector3, for example. A mismatch would make the
  // std::get calls below throw. OBJECT is absent because no alternative maps to it.
  static constexpr Type kByIndex[] = {NIL,   BOOL,        INT,   FLOAT,
                                      STRING, VECTOR3,    DICTIONARY, ARRAY,
                                      PACKED_BYTE_ARRAY, PACKED_INT64_ARRAY, PACKED_FLOAT32_ARRAY,
                                      PACKED_STRING_ARRAY};
  return kByIndex[value_.index()];
}

const char* Variant::get_type_name(Type type) {
  switch (type) {
    case NIL: return "Nil";
    case BOOL: return "bool";
    case INT: return "int";
    case FLOAT: return "float";
    case STRING: return "String";
    case VECTOR3: return "Vector3";
    case OBJECT: return "Object";
    case DICTIONARY: return "Dictionary";
    case ARRAY: return "Array";
    case PACKED_BYTE_ARRAY: return "PackedByteArray";
    case PACKED_INT64_ARRAY: return "PackedInt64Array";
    case PACKED_FLOAT32_ARRAY: return "PackedFloat32Array";
    case PACKED_STRING_ARRAY: return "PackedStringArray";
  }
  // Reached only for a value outside the listed types.
  return "Nil";
}

// Zero numbers, a zero vector and empty texts or containers are false. A text is judged by its
// length and not its meaning, so "0" and "false" are both true.
bool Variant::booleanize() const {
  switch (get_type()) {
    case NIL: return false;
    case BOOL: return std::get<bool>(value_);
    case INT: return std::get<int64_t>(value_) != 0;
    case FLOAT: return std::get<double>(value_) != 0.0;
    case STRING: return !std::get<String>(value_).is_empty();
    case VECTOR3: return !(std::get<Vector3>(value_) == Vector3());
    case DICTIONARY: return !std::get<Dictionary>(value_).is_empty();
    case ARRAY: return !std::get<Array>(value_).is_empty();
    case PACKED_BYTE_ARRAY: return !std::get<PackedByteArray>(value_).is_empty();
    case PACKED_INT64_ARRAY: return !std::get<PackedInt64Array>(value_).is_empty();
    case PACKED_FLOAT32_ARRAY: return !std::get<PackedFloat32Array>(value_).is_empty();
    case PACKED_STRING_ARRAY: return !std::get<PackedStringArray>(value_).is_empty();
    default: return false;
  }
}

int64_t Variant::to_int() const {
  switch (get_type()) {
    case BOOL: return std::get<bool>(value_) ? 1 : 0;
    case INT: return std::get<int64_t>(value_);
    case FLOAT: return truncate_to_int64(std::get<double>(value_));
    // A text is read as an integer prefix and not as a float first, so "3.7" gives 3 and "1e3"
    // gives 1.
    case STRING: return parse_int(std::get<String>(value_));
    default: return 0;
  }
}

double Variant::to_float() const {
  switch (get_type()) {
    case BOOL: return std::get<bool>(value_) ? 1.0 : 0.0;
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
    case INT: return static_cast<double>(std::get<int64_t>(value_));
    case FLOAT: return std::get<double>(value_);
    case STRING: return parse_float(std::get<String>(value_));
    default: return 0.0;
  }
}

String Variant::stringify() const {
  switch (get_type()) {
    case NIL: return String("<null>");
    case BOOL: return String(std::get<bool>(value_) ? "true" : "false");
    case INT: return String::num_int64(std::get<int64_t>(value_));
    case FLOAT: return String::num(std::get<double>(value_));
    case STRING: return std::get<String>(value_);
    case VECTOR3: {
      const Vector3& v = std::get<Vector3>(value_);
      // The components go through num(), so (1, 2.5, 0) is written "(1.0, 2.5, 0.0)".
      return "(" + String::num(v.x) + ", " + String::num(v.y) + ", " + String::num(v.z) + ")";
    }
    // Containers give only their type name, such as "Array", and not their contents.
    default: return String(get_type_name(get_type()));
  }
}

// This and the container getters below convert nothing: a type other than the exact one gives a
// default value, so a packed byte array read as an Array is empty.
Vector3 Variant::to_vector3() const { return get_type() == VECTOR3 ? std::get<Vector3>(value_) : Vector3(); }
Dictionary Variant::to_dictionary() const {
  return get_type() == DICTIONARY ? std::get<Dictionary>(value_) : Dictionary();
}
Array Variant::to_array() const { return get_type() == ARRAY ? std::get<Array>(value_) : Array(); }
PackedByteArray Variant::to_packed_byte_array() const {
  return get_type() == PACKED_BYTE_ARRAY ? std::get<PackedByteArray>(value_) : PackedByteArray();
}
PackedInt64Array Variant::to_packed_int64_array() const {
  return get_type() == PACKED_INT64_ARRAY ? std::get<PackedInt64Array>(value_) : PackedInt64Array();
}
PackedFloat32Array Variant::to_packed_float32_array() const {
  return get_type() == PACKED_FLOAT32_ARRAY ? std::get<PackedFloat32Array>(value_) : PackedFloat32Array();
}
PackedStringArray Variant::to_packed_string_array() const {
  return get_type() == PACKED_STRING_ARRAY ? std::get<PackedStringArray>(value_) : PackedStringArray();
}

}  // namespace godot
