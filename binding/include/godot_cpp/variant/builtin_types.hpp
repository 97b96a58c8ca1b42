// The engine's value types as the extension sees them. Each one is the engine's own record: an
// opaque block of exactly the size the engine publishes for this build, made, copied, read and
// destroyed only through the engine's interface functions. Nothing here knows what is inside.
//
// Array and Dictionary are shared references: a copy refers to the same data. String and the
// packed arrays are copy-on-write values: a copy is cheap and a change detaches it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gdextension/interface.h"

namespace godot {

namespace internal {

// The engine's record sizes: the float_64 column on 64-bit builds, the float_32 column on i386.
constexpr bool kFloat64Build = sizeof(void*) == 8;
constexpr size_t kVariantRecordSize = 24;
constexpr size_t kStringRecordSize = kFloat64Build ? 8 : 4;
constexpr size_t kStringNameRecordSize = kFloat64Build ? 8 : 4;
constexpr size_t kDictionaryRecordSize = kFloat64Build ? 8 : 4;
constexpr size_t kArrayRecordSize = kFloat64Build ? 8 : 4;
constexpr size_t kPackedArrayRecordSize = kFloat64Build ? 16 : 8;
constexpr size_t kVector3RecordSize = 12;

// Marks a record that an engine function is about to construct in place (a conversion's output).
struct Uninitialized {};
inline constexpr Uninitialized uninitialized{};

}  // namespace internal

class Variant;
class String;
class StringName;
class Array;
class Dictionary;

// Text encoded for a library outside the engine; owned by the extension, not an engine record.
template <typename Unit>
class CharStringT {
 public:
  CharStringT() : units_(1, Unit(0)) {}
  explicit CharStringT(std::vector<Unit> zero_terminated) : units_(std::move(zero_terminated)) {}
  const Unit* get_data() const { return units_.data(); }
  int64_t length() const { return static_cast<int64_t>(units_.size()) - 1; }
  int64_t size() const { return static_cast<int64_t>(units_.size()); }

 private:
  std::vector<Unit> units_;  // always ends with one zero unit
};
using CharString = CharStringT<char>;
using Char16String = CharStringT<char16_t>;

class String {
 public:
  String();
  String(const String& other);
  String(String&& other);
  explicit String(internal::Uninitialized) {}
  String(const StringName& name);  // NOLINT: implicit, as the engine's binding library has it
  String(const char* latin1);      // NOLINT: reads Latin-1, as the engine's binding library does
  ~String();
  String& operator=(const String& other);
  String& operator=(String&& other);

  static String utf8(const char* text, int64_t length = -1);
  static String utf16(const char16_t* text, int64_t length = -1);
  static String num_int64(int64_t value, int base = 10, bool capitalize_hex = false);
  static String num(double value, int decimals = -1);

  CharString utf8() const;
  Char16String utf16() const;
  CharString latin1() const;
  CharString ascii() const { return latin1(); }

  int64_t length() const;
  bool is_empty() const { return length() == 0; }
  char32_t operator[](int64_t index) const;
  char32_t& operator[](int64_t index);

  String operator+(const String& other) const;
  String operator+(const char* latin1) const { return *this + String(latin1); }
  String& operator+=(const String& other);
  String& operator+=(const char* latin1) { return *this += String(latin1); }
  bool operator==(const String& other) const;
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator==(const char* latin1) const { return *this == String(latin1); }
  bool operator!=(const char* latin1) const { return !(*this == String(latin1)); }

  GDExtensionTypePtr _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(void*) uint8_t opaque_[internal::kStringRecordSize];
};
String operator+(const char* latin1, const String& text);
bool operator==(const char* latin1, const String& text);
bool operator!=(const char* latin1, const String& text);

class StringName {
 public:
  StringName();
  StringName(const StringName& other);
  StringName(StringName&& other);
  explicit StringName(internal::Uninitialized) {}
  StringName(const char* latin1, bool is_static = false);  // NOLINT: implicit, as in the binding library
  StringName(const String& text);                          // NOLINT
  ~StringName();
  StringName& operator=(const StringName& other);
  StringName& operator=(StringName&& other);
  bool operator==(const StringName& other) const;
  bool operator!=(const StringName& other) const { return !(*this == other); }

  GDExtensionTypePtr _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(void*) uint8_t opaque_[internal::kStringNameRecordSize];
};

// A plain record whose layout the engine publishes: three floats x, y, z.
struct Vector3 {
  float x = 0, y = 0, z = 0;
  Vector3() = default;
  Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Vector3& o) const { return !(*this == o); }
};

namespace internal {

// The shared working of the packed arrays. Element is what the engine stores per entry, kType the
// Variant type of the array.
template <typename Element, GDExtensionVariantType kType>
class PackedArrayRecord {
 public:
  PackedArrayRecord();
  PackedArrayRecord(const PackedArrayRecord& other);
  PackedArrayRecord(PackedArrayRecord&& other);
  explicit PackedArrayRecord(Uninitialized) {}
  ~PackedArrayRecord();
  PackedArrayRecord& operator=(const PackedArrayRecord& other);
  PackedArrayRecord& operator=(PackedArrayRecord&& other);

  int64_t size() const;
  bool is_empty() const;
  int64_t resize(int64_t new_size);
  void clear();
  bool push_back(const Element& value);
  bool append(const Element& value) { return push_back(value); }
  void append_array(const PackedArrayRecord& other);

  // The elements lie one after the other; null for an empty array. ptrw() detaches a shared copy.
  const Element* ptr() const;
  Element* ptrw();
  const Element& operator[](int64_t index) const;
  Element& operator[](int64_t index);
  const Element& get(int64_t index) const { return (*this)[index]; }
  void set(int64_t index, const Element& value) { (*this)[index] = value; }

  GDExtensionTypePtr _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(void*) uint8_t opaque_[kPackedArrayRecordSize];
};

}  // namespace internal

#define QUILLMERE_PACKED_ARRAY(m_name, m_element, m_type)                                   \
  class m_name : public internal::PackedArrayRecord<m_element, m_type> {                    \
   public:                                                                                   \
    using internal::PackedArrayRecord<m_element, m_type>::PackedArrayRecord;                 \
    m_name() = default;                                                                      \
  };
QUILLMERE_PACKED_ARRAY(PackedByteArray, uint8_t, GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY)
QUILLMERE_PACKED_ARRAY(PackedInt64Array, int64_t, GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY)
QUILLMERE_PACKED_ARRAY(PackedFloat32Array, float, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY)
QUILLMERE_PACKED_ARRAY(PackedStringArray, String, GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY)
#undef QUILLMERE_PACKED_ARRAY

class Array {
 public:
  Array();
  Array(const Array& other);  // shares the data
  explicit Array(internal::Uninitialized) {}
  ~Array();
  Array& operator=(const Array& other);

  int64_t size() const;
  bool is_empty() const;
  void push_back(const Variant& value);
  void append(const Variant& value);
  void clear();
  Array duplicate(bool deep = false) const;
  const Variant& operator[](int64_t index) const;
  Variant& operator[](int64_t index);

  GDExtensionTypePtr _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(void*) uint8_t opaque_[internal::kArrayRecordSize];
};

class Dictionary {
 public:
  Dictionary();
  Dictionary(const Dictionary& other);  // shares the data
  explicit Dictionary(internal::Uninitialized) {}
  ~Dictionary();
  Dictionary& operator=(const Dictionary& other);

  int64_t size() const;
  bool is_empty() const;
  bool has(const Variant& key) const;
  bool erase(const Variant& key);
  Array keys() const;
  Array values() const;
  Variant get(const Variant& key, const Variant& fallback) const;
  void clear();
  Dictionary duplicate(bool deep = false) const;
  // Inserts nil for a missing key.
  Variant& operator[](const Variant& key);
  const Variant& operator[](const Variant& key) const;

  GDExtensionTypePtr _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(void*) uint8_t opaque_[internal::kDictionaryRecordSize];
};

class Variant {
 public:
  enum Type {
    NIL = GDEXTENSION_VARIANT_TYPE_NIL,
    BOOL = GDEXTENSION_VARIANT_TYPE_BOOL,
    INT = GDEXTENSION_VARIANT_TYPE_INT,
    FLOAT = GDEXTENSION_VARIANT_TYPE_FLOAT,
    STRING = GDEXTENSION_VARIANT_TYPE_STRING,
    VECTOR2 = GDEXTENSION_VARIANT_TYPE_VECTOR2,
    VECTOR2I = GDEXTENSION_VARIANT_TYPE_VECTOR2I,
    RECT2 = GDEXTENSION_VARIANT_TYPE_RECT2,
    RECT2I = GDEXTENSION_VARIANT_TYPE_RECT2I,
    VECTOR3 = GDEXTENSION_VARIANT_TYPE_VECTOR3,
    VECTOR3I = GDEXTENSION_VARIANT_TYPE_VECTOR3I,
    TRANSFORM2D = GDEXTENSION_VARIANT_TYPE_TRANSFORM2D,
    VECTOR4 = GDEXTENSION_VARIANT_TYPE_VECTOR4,
    VECTOR4I = GDEXTENSION_VARIANT_TYPE_VECTOR4I,
    PLANE = GDEXTENSION_VARIANT_TYPE_PLANE,
    QUATERNION = GDEXTENSION_VARIANT_TYPE_QUATERNION,
    AABB = GDEXTENSION_VARIANT_TYPE_AABB,
    BASIS = GDEXTENSION_VARIANT_TYPE_BASIS,
    TRANSFORM3D = GDEXTENSION_VARIANT_TYPE_TRANSFORM3D,
    PROJECTION = GDEXTENSION_VARIANT_TYPE_PROJECTION,
    COLOR = GDEXTENSION_VARIANT_TYPE_COLOR,
    STRING_NAME = GDEXTENSION_VARIANT_TYPE_STRING_NAME,
    NODE_PATH = GDEXTENSION_VARIANT_TYPE_NODE_PATH,
    RID = GDEXTENSION_VARIANT_TYPE_RID,
    OBJECT = GDEXTENSION_VARIANT_TYPE_OBJECT,
    CALLABLE = GDEXTENSION_VARIANT_TYPE_CALLABLE,
    SIGNAL = GDEXTENSION_VARIANT_TYPE_SIGNAL,
    DICTIONARY = GDEXTENSION_VARIANT_TYPE_DICTIONARY,
    ARRAY = GDEXTENSION_VARIANT_TYPE_ARRAY,
    PACKED_BYTE_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY,
    PACKED_INT32_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY,
    PACKED_INT64_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY,
    PACKED_FLOAT32_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY,
    PACKED_FLOAT64_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY,
    PACKED_STRING_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY,
    PACKED_VECTOR2_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY,
    PACKED_VECTOR3_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY,
    PACKED_COLOR_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY,
    PACKED_VECTOR4_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY,
    VARIANT_MAX = GDEXTENSION_VARIANT_TYPE_VARIANT_MAX
  };

  Variant();
  Variant(const Variant& other);
  Variant(Variant&& other);
  explicit Variant(internal::Uninitialized) {}
  ~Variant();
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other);

  Variant(bool v);
  Variant(int v) : Variant(static_cast<long long>(v)) {}
  Variant(unsigned v) : Variant(static_cast<long long>(v)) {}
  Variant(long v) : Variant(static_cast<long long>(v)) {}
  Variant(unsigned long v) : Variant(static_cast<long long>(v)) {}
  Variant(long long v);
  Variant(unsigned long long v) : Variant(static_cast<long long>(v)) {}
  Variant(float v) : Variant(static_cast<double>(v)) {}
  Variant(double v);
  Variant(const char* latin1) : Variant(String(latin1)) {}
  Variant(const String& v);
  Variant(const StringName& v);
  Variant(const Vector3& v);
  Variant(const Dictionary& v);
  Variant(const Array& v);
  Variant(const PackedByteArray& v);
  Variant(const PackedInt64Array& v);
  Variant(const PackedFloat32Array& v);
  Variant(const PackedStringArray& v);

  Type get_type() const;
  bool booleanize() const;
  String stringify() const;

  // The engine's conversions: a value of another type converts as the engine converts it.
  operator bool() const;
  operator int() const { return static_cast<int>(operator long long()); }
  operator unsigned() const { return static_cast<unsigned>(operator long long()); }
  operator long() const { return static_cast<long>(operator long long()); }
  operator unsigned long() const { return static_cast<unsigned long>(operator long long()); }
  operator long long() const;
  operator unsigned long long() const { return static_cast<unsigned long long>(operator long long()); }
  operator float() const { return static_cast<float>(operator double()); }
  operator double() const;
  operator String() const;
  operator StringName() const;
  operator Vector3() const;
  operator Dictionary() const;
  operator Array() const;
  operator PackedByteArray() const;
  operator PackedInt64Array() const;
  operator PackedFloat32Array() const;
  operator PackedStringArray() const;

  // The engine's equality: values of types that do not compare are unequal.
  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }

  GDExtensionVariantPtr _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(8) uint8_t opaque_[internal::kVariantRecordSize];
};

// Every record has the size the engine publishes for this build.
static_assert(sizeof(Variant) == internal::kVariantRecordSize);
static_assert(sizeof(String) == internal::kStringRecordSize);
static_assert(sizeof(StringName) == internal::kStringNameRecordSize);
static_assert(sizeof(Dictionary) == internal::kDictionaryRecordSize);
static_assert(sizeof(Array) == internal::kArrayRecordSize);
static_assert(sizeof(PackedByteArray) == internal::kPackedArrayRecordSize);
static_assert(sizeof(PackedInt64Array) == internal::kPackedArrayRecordSize);
static_assert(sizeof(PackedFloat32Array) == internal::kPackedArrayRecordSize);
static_assert(sizeof(PackedStringArray) == internal::kPackedArrayRecordSize);
static_assert(sizeof(Vector3) == internal::kVector3RecordSize);

}  // namespace godot
