// The engine stand-in's own values, as its tests and host program see them (the extension never does):
// text, vectors, lists, ordered dictionaries, packed arrays and the Variant that carries any of them,
// with the engine's own conversions between Variant types.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gdextension/interface.h"

namespace godot {

// Models values as plain C++ objects that own their contents: copying an Array, Dictionary or
// Variant copies what is inside it, and the copies share nothing. A Variant holds one alternative
// of a std::variant. Implicit constructors take C++ values in, and the conversion operators go
// through booleanize, stringify and the to_ methods to take them out. The containers hold Variants
// and a Variant holds containers by value, so Array and Dictionary come before Variant is complete
// and leave the bodies that need it out of their classes.
struct CharString {
  std::string data;
  // The pointer lasts only as long as this object and its unchanged data, so keep the result of
  // String::utf8() in a variable while the pointer is in use.
  const char* get_data() const { return data.c_str(); }
  int64_t length() const { return static_cast<int64_t>(data.size()); }
};

struct Char16String {
  std::u16string data;
  const char16_t* get_data() const { return data.c_str(); }
  // Counts char16_t units, so a code point above U+FFFF adds 2.
  int64_t length() const { return static_cast<int64_t>(data.size()); }
};

// The engine's text: a sequence of Unicode code points.
class String {
 public:
  String() = default;
  String(const char* utf8_text);  // NOLINT: implicit, as the engine's own String
  String(const std::string& utf8_text);
  explicit String(std::u32string code_points) : text_(std::move(code_points)) {}

  static String utf8(const char* bytes, int64_t length = -1);
  static String utf16(const char16_t* units, int64_t length = -1);
  static String num_int64(int64_t value);
  static String num(double value);

  CharString utf8() const;
  Char16String utf16() const;
  int64_t length() const { return static_cast<int64_t>(text_.size()); }
  bool is_empty() const { return text_.empty(); }
  // Counts in code points, not bytes. The index must lie in 0 to length(); at length() itself
  // std::u32string gives a zero character. Negative positions do not count from the end here.
  char32_t operator[](int64_t index) const { return text_[static_cast<size_t>(index)]; }
  const std::u32string& code_points() const { return text_; }

  String operator+(const String& other) const { return String(text_ + other.text_); }
  String& operator+=(const String& other) {
    text_ += other.text_;
    return *this;
  }
  bool operator==(const String& other) const { return text_ == other.text_; }
  // Orders by code point value, not by language rules: "Z" (90) sorts before "a" (97).
  bool operator<(const String& other) const { return text_ < other.text_; }

 private:
  std::u32string text_;
};
inline String operator+(const char* left, const String& right) { return String(left) + right; }

using StringName = String;

struct Vector3 {
  float x = 0, y = 0, z = 0;
  Vector3() = default;
  Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
};

template <typename T>
class PackedArray {
 public:
  PackedArray() = default;
  PackedArray(std::initializer_list<T> values) : items_(values) {}
  explicit PackedArray(std::vector<T> values) : items_(std::move(values)) {}
  int64_t size() const { return static_cast<int64_t>(items_.size()); }
  bool is_empty() const { return items_.empty(); }
  // Added elements are value-initialized: 0 for numbers, empty text for String. n must not be
  // negative, since it is cast to size_t.
  void resize(int64_t n) { items_.resize(static_cast<size_t>(n)); }
  void clear() { items_.clear(); }
  const T* ptr() const { return items_.data(); }
  // Growing the array can move its storage, so fetch this pointer again after a resize or an
  // append.
  T* ptrw() { return items_.data(); }
  const T& operator[](int64_t i) const { return items_[static_cast<size_t>(i)]; }
  T& operator[](int64_t i) { return items_[static_cast<size_t>(i)]; }
  const T& get(int64_t i) const { return items_[static_cast<size_t>(i)]; }
  void set(int64_t i, const T& v) { items_[static_cast<size_t>(i)] = v; }
  void push_back(const T& v) { items_.push_back(v); }
  void append(const T& v) { items_.push_back(v); }
  void append_array(const PackedArray& other) { items_.insert(items_.end(), other.items_.begin(), other.items_.end()); }
  const std::vector<T>& values() const { return items_; }
  bool operator==(const PackedArray& o) const { return items_ == o.items_; }

 private:
  std::vector<T> items_;
};
using PackedByteArray = PackedArray<uint8_t>;
using PackedFloat32Array = PackedArray<float>;
using PackedInt64Array = PackedArray<int64_t>;
using PackedStringArray = PackedArray<String>;

class Variant;

class Array {
 public:
  Array();
  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  void push_back(const Variant& v);
  void append(const Variant& v) { push_back(v); }
  const Variant& operator[](int64_t i) const;
  Variant& operator[](int64_t i);
  void clear();
  bool operator==(const Array& o) const;

 private:
  std::vector<Variant> items_;
};

// Keys keep the order in which they were first inserted, as the engine's Dictionary does.
class Dictionary {
 public:
  Dictionary();
  Variant& operator[](const Variant& key);
  const Variant& operator[](const Variant& key) const;  // nil when absent
  bool has(const Variant& key) const;
  bool erase(const Variant& key);
  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  Array keys() const;
  Array values() const;
  Variant get(const Variant& key, const Variant& fallback) const;
  const std::vector<std::pair<Variant, Variant>>& entries() const { return entries_; }
  bool operator==(const Dictionary& o) const;

 private:
  std::vector<std::pair<Variant, Variant>> entries_;
};

class Variant {
 public:
  // The numbers come from the interface header, so a Type compares directly with the types the
  // extension interface uses. Add a new enumerator from there, not with a number of its own.
  enum Type {
    NIL = GDEXTENSION_VARIANT_TYPE_NIL,
    BOOL = GDEXTENSION_VARIANT_TYPE_BOOL,
    INT = GDEXTENSION_VARIANT_TYPE_INT,
    FLOAT = GDEXTENSION_VARIANT_TYPE_FLOAT,
    STRING = GDEXTENSION_VARIANT_TYPE_STRING,
    VECTOR3 = GDEXTENSION_VARIANT_TYPE_VECTOR3,
    OBJECT = GDEXTENSION_VARIANT_TYPE_OBJECT,
    DICTIONARY = GDEXTENSION_VARIANT_TYPE_DICTIONARY,
    ARRAY = GDEXTENSION_VARIANT_TYPE_ARRAY,
    PACKED_BYTE_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY,
    PACKED_INT64_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY,
    PACKED_FLOAT32_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY,
    PACKED_STRING_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY,
  };

  Variant() = default;
  Variant(bool v) : value_(v) {}
  // One overload per integer type keeps calls unambiguous, and all of them store int64_t. An
  // unsigned long long above the int64_t maximum wraps: 18446744073709551615 is stored as -1.
  Variant(int v) : value_(static_cast<int64_t>(v)) {}
  Variant(unsigned v) : value_(static_cast<int64_t>(v)) {}
  Variant(long v) : value_(static_cast<int64_t>(v)) {}
  Variant(unsigned long v) : value_(static_cast<int64_t>(v)) {}
  Variant(long long v) : value_(static_cast<int64_t>(v)) {}
  Variant(unsigned long long v) : value_(static_cast<int64_t>(v)) {}
  Variant(float v) : value_(static_cast<double>(v)) {}
  Variant(double v) : value_(v) {}
  // Without this overload a string literal would pick the bool constructor, because a pointer
  // converts to bool before any user-defined conversion to String is tried.
  Variant(const char* v) : value_(String(v)) {}
  Variant(const String& v) : value_(v) {}
  Variant(const Vector3& v) : value_(v) {}
  Variant(const Dictionary& v) : value_(v) {}
  Variant(const Array& v) : value_(v) {}
  Variant(const PackedByteArray& v) : value_(v) {}
  Variant(const PackedInt64Array& v) : value_(v) {}
  Variant(const PackedFloat32Array& v) : value_(v) {}
  Variant(const PackedStringArray& v) : value_(v) {}

  Type get_type() const;
  static const char* get_type_name(Type type);

  // The engine's conversions: never fail, never check; a value of another type converts as the
  // engine converts it, and anything without a conversion becomes the type's empty value.
  bool booleanize() const;
  int64_t to_int() const;
  double to_float() const;
  String stringify() const;
  Vector3 to_vector3() const;
  Dictionary to_dictionary() const;
  Array to_array() const;
  PackedByteArray to_packed_byte_array() const;
  PackedInt64Array to_packed_int64_array() const;
  PackedFloat32Array to_packed_float32_array() const;
  PackedStringArray to_packed_string_array() const;

  operator bool() const { return booleanize(); }
  // Narrows after the 64-bit conversion, so only the low 32 bits survive: 4294967301 comes out as
  // 5.
  operator int() const { return static_cast<int>(to_int()); }
  operator int64_t() const { return to_int(); }
  operator float() const { return static_cast<float>(to_float()); }
  operator double() const { return to_float(); }
  operator String() const { return stringify(); }
  operator Vector3() const { return to_vector3(); }
  operator Dictionary() const { return to_dictionary(); }
  operator Array() const { return to_array(); }
  operator PackedByteArray() const { return to_packed_byte_array(); }
  operator PackedInt64Array() const { return to_packed_int64_array(); }
  operator PackedFloat32Array() const { return to_packed_float32_array(); }
  operator PackedStringArray() const { return to_packed_string_array(); }

  // std::variant compares the held alternative first, so there is no conversion between types:
  // Variant(1) and Variant(1.0) are unequal.
  bool operator==(const Variant& o) const { return value_ == o.value_; }
  bool operator!=(const Variant& o) const { return !(*this == o); }

  // Looks at the held value without converting it, and gives null when another type is held. T
  // must be one of the alternatives of value_, so ask for int64_t or double, not int or float. The
  // pointer goes stale once this Variant is assigned or destroyed.
  template <typename T>
  const T* as() const { return std::get_if<T>(&value_); }

 private:
  // The alternatives follow the order of Type's enumerators, with monostate standing for NIL, but
  // OBJECT has no alternative and Type takes its numbers from the interface header. An index()
  // therefore cannot simply be cast to a Type.
  std::variant<std::monostate, bool, int64_t, double, String, Vector3, Dictionary, Array, PackedByteArray,
               PackedInt64Array, PackedFloat32Array, PackedStringArray>
      value_;
};

}  // namespace godot
