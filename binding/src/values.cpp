// The engine's value types, worked only through the engine's interface functions.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "godot_cpp/core/engine_functions.hpp"
#include "godot_cpp/variant/builtin_types.hpp"

namespace godot {

using internal::gde;
using internal::ValueMethod;

namespace {

// Every construction, destruction and Variant conversion of a typed value goes through this table,
// so it must hold the functions of a type before the first value of that type exists, static
// objects included.
const internal::ValueTypeFunctions& functions_of(GDExtensionVariantType type) { return internal::value_type[type]; }

// The engine's constructors take an array of argument pointers. This one has no arguments, so a
// null array will do.
void construct_default(GDExtensionVariantType type, void* record) { functions_of(type).construct_default(record, nullptr); }

// The copy constructor takes one argument, the source record, and wants a pointer to a list of
// pointers, not the record itself. The record at the destination must be raw or just destroyed:
// whatever it still held would be overwritten without being released.
void construct_copy(GDExtensionVariantType type, void* record, const void* source) {
  const GDExtensionConstTypePtr arguments[] = {source};
  functions_of(type).construct_copy(record, arguments);
}

// Afterwards the record is raw storage again. It must be constructed anew before its owner's
// destructor runs, or the same value would be destroyed twice.
void destroy(GDExtensionVariantType type, void* record) { functions_of(type).destroy(record); }

// Assignment is the engine's destruction followed by its copy. The source is copied first, so that
// a source reached through the destination itself (an element of it) outlives the destruction.
template <typename T>
void assign(GDExtensionVariantType type, T& destination, const T& source) {
  if (&destination == &source) return;
  // This copy holds its own reference until the function returns. In an assignment such as list =
  // list[0], destroying the destination may free the element that source names, and only kept
  // still has the value then.
  const T kept(source);
  destroy(type, destination._native_ptr());
  construct_copy(type, destination._native_ptr(), kept._native_ptr());
}

// Converts a Variant into a value record with the engine's conversion for that type.
template <typename T>
T converted(GDExtensionVariantType type, const Variant& v) {
  // The engine constructs the value straight into this storage. A default-constructed value here
  // would be overwritten and never destroyed.
  T value{internal::uninitialized};
  functions_of(type).from_variant(value._native_ptr(), v._native_ptr());
  return value;
}

// Calls a value type's own method on a Variant that holds the value; answers the method's result.
template <typename... Arguments>
Variant call_value_method(const Variant& self, ValueMethod method, const Arguments&... arguments) {
  // The extra null entry keeps the array from having length zero when the method takes no
  // arguments. It is not counted in the argument count passed below.
  const GDExtensionConstVariantPtr argv[sizeof...(Arguments) + 1] = {arguments._native_ptr()..., nullptr};
  Variant result{internal::uninitialized};  // the engine constructs it, also when the call fails
  GDExtensionCallError error{};
  gde.variant_call(self._native_ptr(), internal::value_method_name(method), argv,
                   static_cast<GDExtensionInt>(sizeof...(Arguments)), result._native_ptr(), &error);
  // A refused call is reported only in the engine's log. The caller still gets result and converts
  // it as usual, so it cannot tell a refusal from an ordinary answer.
  if (error.error != GDEXTENSION_CALL_OK) {
    char message[128];
    std::snprintf(message, sizeof message, "The engine refused the value method %s() (call error %d).",
                  internal::value_method_text(method), static_cast<int>(error.error));
    gde.print_error(message, __FUNCTION__, __FILE__, __LINE__, 0);
  }
  return result;
}

}  // namespace

// ---- String ---------------------------------------------------------------------------------------

String::String() { construct_default(GDEXTENSION_VARIANT_TYPE_STRING, opaque_); }
String::String(const String& other) { construct_copy(GDEXTENSION_VARIANT_TYPE_STRING, opaque_, other.opaque_); }
// Moving is done by copying. The source's destructor still runs later, so the source must keep a
// valid record of its own.
String::String(String&& other) : String(static_cast<const String&>(other)) {}
String::String(const StringName& name) {
  const GDExtensionConstTypePtr arguments[] = {name._native_ptr()};
  internal::string_from_string_name(opaque_, arguments);
}
String::String(const char* latin1) {
  // A null pointer counts as the empty text, because strlen() may not be given null.
  const char* text = latin1 ? latin1 : "";
  gde.string_new_with_latin1_chars_and_len(opaque_, text, static_cast<GDExtensionInt>(std::strlen(text)));
}
String::~String() { destroy(GDEXTENSION_VARIANT_TYPE_STRING, opaque_); }
// The work is in assign(), which covers self-assignment and a source that lives inside this value.
// The other record types below do the same.
String& String::operator=(const String& other) {
  assign(GDEXTENSION_VARIANT_TYPE_STRING, *this, other);
  return *this;
}
String& String::operator=(String&& other) { return *this = static_cast<const String&>(other); }

String String::utf8(const char* text, int64_t length) {
  if (!text) return String();
  // A negative length means that the text ends at its NUL. With a length given, the text needs no
  // terminator.
  if (length < 0) length = static_cast<int64_t>(std::strlen(text));
  // The engine call below constructs the String, so it starts out raw. The early return for null
  // comes before this line, because a raw String that nobody constructed would still be destroyed.
  String made{internal::uninitialized};
  // Malformed bytes become replacement characters; the engine's error code says only that.
  gde.string_new_with_utf8_chars_and_len2(made.opaque_, text, length);
  return made;
}

String String::utf16(const char16_t* text, int64_t length) {
  if (!text) return String();
  // The length counts 16-bit units, not characters: a character outside the basic plane takes two
  // units, and both are counted.
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  String made{internal::uninitialized};
  constexpr GDExtensionBool kLittleEndian = 1;  // char16_t in this machine's order (x86)
  gde.string_new_with_utf16_chars_and_len2(made.opaque_, text, length, kLittleEndian);
  return made;
}

String String::num_int64(int64_t value, int base, bool capitalize_hex) {
  // A base that the digit table cannot serve falls back to decimal, so base 1 or base 40 prints
  // 255 as "255".
  if (base < 2 || base > 36) base = 10;
  const char* digits = capitalize_hex ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789abcdefghijklmnopqrstuvwxyz";
  // The longest result is the most negative value in base 2: 64 digits and a sign, 65 characters.
  // No terminator is stored, since the length is passed along.
  char text[72];
  char* end = text + sizeof text;
  // Digits come out lowest first, so the text is filled from the end of the buffer backwards and p
  // marks its first character. For -255 in base 16, the remainders 15 and 15 store "ff", then the
  // sign goes in front: "-ff".
  char* p = end;
  // Work on the magnitude as unsigned, so that the most negative value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The loop body runs before the test, so that zero still gives one digit, "0".
  do {
    *--p = digits[magnitude % static_cast<uint64_t>(base)];
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude != 0);
  // The sign comes last because the text grows towards the front.
  if (value < 0) *--p = '-';
  String made{internal::uninitialized};
  gde.string_new_with_latin1_chars_and_len(made.opaque_, p, static_cast<GDExtensionInt>(end - p));
  return made;
}

// The engine's decimal form: 14 significant digits by default, trailing zeros and point dropped.
String String::num(double value, int decimals) {
  // NaN and the infinities are answered first: the steps below take a logarithm and convert it to
  // int, which has no meaning for them.
  if (std::isnan(value)) return String("nan");
  if (std::isinf(value)) return String(value < 0 ? "-inf" : "inf");
  constexpr int kDefaultDigits = 14, kMostDecimals = 32;
  // A negative count asks for the default. Digits before the point are taken off the 14: for
  // 1234.5 the logarithm is about 3.09, its floor is 3, and 11 decimals remain. Magnitudes up to
  // and including 10 keep all 14.
  if (decimals < 0) {
    decimals = kDefaultDigits;
    const double magnitude = std::fabs(value);
    if (magnitude > 10) decimals -= static_cast<int>(std::floor(std::log10(magnitude)));
  }
  if (decimals > kMostDecimals) decimals = kMostDecimals;
  // Large values use up the whole allowance: 1e20 gives 14 - 20 = -6. This must become 0, because
  // printf treats a negative precision as if none were given and would print six decimals.
  if (decimals < 0) decimals = 0;
  // The largest double has 309 digits before the point. With a sign, the point, 32 decimals and
  // the terminator that makes 344 characters, so the text is not cut off.
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // Zeros are dropped only behind a decimal point. Without this test, 100 printed with no decimals
  // would shrink to "1". With a point, "2.500" becomes "2.5", and "3.000" becomes "3." and then
  // loses the point as well.
  if (std::strchr(text, '.')) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '0') text[--n] = '\0';
    if (n > 0 && text[n - 1] == '.') text[--n] = '\0';
  }
  return String(text);
}

// Each encoding is read in two steps: its length first, then the text into a buffer of that size.
CharString String::utf8() const {
  // With no buffer the engine only reports the length that it needs.
  const GDExtensionInt n = gde.string_to_utf8_chars(opaque_, nullptr, 0);
  // The extra zero unit is the terminator. The second call is given n as its limit, so it does not
  // write over that unit, and an empty string yields a buffer with the terminator alone.
  std::vector<char> units(static_cast<size_t>(n) + 1, '\0');
  if (n > 0) gde.string_to_utf8_chars(opaque_, units.data(), n);
  return CharString(std::move(units));
}

Char16String String::utf16() const {
  const GDExtensionInt n = gde.string_to_utf16_chars(opaque_, nullptr, 0);
  // Here n counts 16-bit units, so a surrogate pair takes two places in the buffer.
  std::vector<char16_t> units(static_cast<size_t>(n) + 1, u'\0');
  if (n > 0) gde.string_to_utf16_chars(opaque_, units.data(), n);
  return Char16String(std::move(units));
}

CharString String::latin1() const {
  const GDExtensionInt n = gde.string_to_latin1_chars(opaque_, nullptr, 0);
  std::vector<char> units(static_cast<size_t>(n) + 1, '\0');
  if (n > 0) gde.string_to_latin1_chars(opaque_, units.data(), n);
  return CharString(std::move(units));
}

// Latin-1 has one unit per character, so its length is the number of characters.
int64_t String::length() const { return gde.string_to_latin1_chars(opaque_, nullptr, 0); }

// When the engine has no character at the index it answers null, which is turned into the NUL
// character here.
char32_t String::operator[](int64_t index) const {
  const char32_t* c = gde.string_operator_index_const(opaque_, index);
  return c ? *c : U'\0';
}

char32_t& String::operator[](int64_t index) { return *gde.string_operator_index(opaque_, index); }

// The copy takes the change, so neither operand is altered.
String String::operator+(const String& other) const {
  String joined(*this);
  joined += other;
  return joined;
}

String& String::operator+=(const String& other) {
  gde.string_operator_plus_eq_string(opaque_, other.opaque_);
  return *this;
}

bool String::operator==(const String& other) const {
  GDExtensionBool equal = 0;
  // The engine's comparison writes its answer as a GDExtensionBool through the last pointer, so a
  // C++ bool is not passed in its place.
  internal::string_equals(opaque_, other.opaque_, &equal);
  return equal != 0;
}

String operator+(const char* latin1, const String& text) { return String(latin1) + text; }
bool operator==(const char* latin1, const String& text) { return text == latin1; }
bool operator!=(const char* latin1, const String& text) { return text != latin1; }

// ---- StringName -----------------------------------------------------------------------------------

StringName::StringName() { construct_default(GDEXTENSION_VARIANT_TYPE_STRING_NAME, opaque_); }
StringName::StringName(const StringName& other) {
  construct_copy(GDEXTENSION_VARIANT_TYPE_STRING_NAME, opaque_, other.opaque_);
}
StringName::StringName(StringName&& other) : StringName(static_cast<const StringName&>(other)) {}
StringName::StringName(const char* latin1, bool is_static) {
  // A null pointer makes the empty name.
  gde.string_name_new_with_latin1_chars(opaque_, latin1 ? latin1 : "", is_static ? 1 : 0);
}
StringName::StringName(const String& text) {
  const GDExtensionConstTypePtr arguments[] = {text._native_ptr()};
  // This constructs a name in raw storage from the String's record. String(const StringName&)
  // above is the opposite direction.
  internal::string_name_from_string(opaque_, arguments);
}
StringName::~StringName() { destroy(GDEXTENSION_VARIANT_TYPE_STRING_NAME, opaque_); }
StringName& StringName::operator=(const StringName& other) {
  assign(GDEXTENSION_VARIANT_TYPE_STRING_NAME, *this, other);
  return *this;
}
StringName& StringName::operator=(StringName&& other) { return *this = static_cast<const StringName&>(other); }
bool StringName::operator==(const StringName& other) const {
  GDExtensionBool equal = 0;
  internal::string_name_equals(opaque_, other.opaque_, &equal);
  return equal != 0;
}

// ---- packed arrays --------------------------------------------------------------------------------

namespace internal {

namespace {

// The engine's element access of each packed array type.
template <typename Element>
struct PackedIndex;
// The primary template has no body, so an element type without a specialization stops the build. A
// new packed array type needs one here, an explicit instantiation at the end of this namespace,
// and a Variant constructor and conversion operator.
template <>
struct PackedIndex<uint8_t> {
  static uint8_t* at(GDExtensionTypePtr a, GDExtensionInt i) { return gde.packed_byte_array_operator_index(a, i); }
  static const uint8_t* at_const(GDExtensionConstTypePtr a, GDExtensionInt i) {
    return gde.packed_byte_array_operator_index_const(a, i);
  }
};
template <>
struct PackedIndex<int64_t> {
  static int64_t* at(GDExtensionTypePtr a, GDExtensionInt i) { return gde.packed_int64_array_operator_index(a, i); }
  static const int64_t* at_const(GDExtensionConstTypePtr a, GDExtensionInt i) {
    return gde.packed_int64_array_operator_index_const(a, i);
  }
};
template <>
struct PackedIndex<float> {
  static float* at(GDExtensionTypePtr a, GDExtensionInt i) { return gde.packed_float32_array_operator_index(a, i); }
  static const float* at_const(GDExtensionConstTypePtr a, GDExtensionInt i) {
    return gde.packed_float32_array_operator_index_const(a, i);
  }
};
template <>
struct PackedIndex<String> {
  // The engine returns an untyped pointer to its own string record. The cast holds only while
  // String consists of exactly that record, so String must gain no further fields and no virtual
  // methods.
  static String* at(GDExtensionTypePtr a, GDExtensionInt i) {
    return static_cast<String*>(gde.packed_string_array_operator_index(a, i));
  }
  static const String* at_const(GDExtensionConstTypePtr a, GDExtensionInt i) {
    return static_cast<const String*>(gde.packed_string_array_operator_index_const(a, i));
  }
};

// A Variant holding a value record (shared: arrays and dictionaries refer to the same data, strings
// and packed arrays share theirs until one of them changes).
Variant holding(GDExtensionVariantType type, const void* record) {
  // The engine's conversion constructs the Variant, so it starts raw. The interface takes a
  // non-const source pointer, which is the only reason for the cast below.
  Variant holder{uninitialized};
  functions_of(type).to_variant(holder._native_ptr(), const_cast<void*>(record));
  return holder;
}

// A packed array is a copy-on-write value, so a method that changes it, called through
// variant_call, changes only the Variant's own copy. The array therefore hands its reference to the
// Variant (keeping an empty array meanwhile, so that the Variant's copy is the only one and the
// change copies no data) and takes the changed value back from the Variant afterwards.
template <typename... Arguments>
Variant call_changing(GDExtensionVariantType type, void* record, ValueMethod method, const Arguments&... arguments) {
  // The steps depend on their order. For an array of three elements that nobody else shares, the
  // data has two references after this line and one after destroy(), so push_back grows it without
  // a copy. The record holds an empty array during the call, so it is valid throughout.
  Variant holder = holding(type, record);
  destroy(type, record);
  construct_default(type, record);
  Variant result = call_value_method(holder, method, arguments...);
  destroy(type, record);
  functions_of(type).from_variant(record, holder._native_ptr());
  return result;
}

}  // namespace

template <typename Element, GDExtensionVariantType kType>
PackedArrayRecord<Element, kType>::PackedArrayRecord() {
  construct_default(kType, opaque_);
}
template <typename Element, GDExtensionVariantType kType>
PackedArrayRecord<Element, kType>::PackedArrayRecord(const PackedArrayRecord& other) {
  // Copies share their elements until one of them is changed, so copying is cheap whatever the
  // size.
  construct_copy(kType, opaque_, other.opaque_);
}
template <typename Element, GDExtensionVariantType kType>
PackedArrayRecord<Element, kType>::PackedArrayRecord(PackedArrayRecord&& other)
    : PackedArrayRecord(static_cast<const PackedArrayRecord&>(other)) {}
template <typename Element, GDExtensionVariantType kType>
PackedArrayRecord<Element, kType>::~PackedArrayRecord() {
  destroy(kType, opaque_);
}
template <typename Element, GDExtensionVariantType kType>
PackedArrayRecord<Element, kType>& PackedArrayRecord<Element, kType>::operator=(const PackedArrayRecord& other) {
  assign(kType, *this, other);
  return *this;
}
template <typename Element, GDExtensionVariantType kType>
PackedArrayRecord<Element, kType>& PackedArrayRecord<Element, kType>::operator=(PackedArrayRecord&& other) {
  return *this = static_cast<const PackedArrayRecord&>(other);
}

template <typename Element, GDExtensionVariantType kType>
int64_t PackedArrayRecord<Element, kType>::size() const {
  // Each query builds a temporary Variant and makes an engine call by name, then converts the
  // answer. Nothing is copied, but a loop does better to read the size once.
  return call_value_method(holding(kType, opaque_), ValueMethod::SIZE);
}
template <typename Element, GDExtensionVariantType kType>
bool PackedArrayRecord<Element, kType>::is_empty() const {
  return call_value_method(holding(kType, opaque_), ValueMethod::IS_EMPTY);
}
template <typename Element, GDExtensionVariantType kType>
int64_t PackedArrayRecord<Element, kType>::resize(int64_t new_size) {
  // The cast selects the Variant(long long) constructor whatever type int64_t stands for on the
  // platform. The answer is the engine's own result for the method, not the new size.
  return call_changing(kType, opaque_, ValueMethod::RESIZE, Variant(static_cast<long long>(new_size)));
}
template <typename Element, GDExtensionVariantType kType>
void PackedArrayRecord<Element, kType>::clear() {
  call_changing(kType, opaque_, ValueMethod::CLEAR);
}
template <typename Element, GDExtensionVariantType kType>
bool PackedArrayRecord<Element, kType>::push_back(const Element& value) {
  // The Variant for the value is made before call_changing() empties the record, so an element of
  // this same array can be pushed.
  return call_changing(kType, opaque_, ValueMethod::PUSH_BACK, Variant(value));
}
template <typename Element, GDExtensionVariantType kType>
void PackedArrayRecord<Element, kType>::append_array(const PackedArrayRecord& other) {
  // The argument Variant takes its reference before the record is emptied. Appending an array to
  // itself therefore still sees the old elements: [1, 2] becomes [1, 2, 1, 2].
  call_changing(kType, opaque_, ValueMethod::APPEND_ARRAY, holding(kType, other.opaque_));
}

// Index 0 addresses the first of the contiguous elements; an empty array has none to address.
template <typename Element, GDExtensionVariantType kType>
const Element* PackedArrayRecord<Element, kType>::ptr() const {
  // The pointer refers to the array's own storage. It is good only until the array is changed,
  // assigned or destroyed.
  return is_empty() ? nullptr : PackedIndex<Element>::at_const(opaque_, 0);
}
template <typename Element, GDExtensionVariantType kType>
Element* PackedArrayRecord<Element, kType>::ptrw() {
  // Access for writing first separates the elements from those of other copies, so a pointer taken
  // earlier with ptr() may no longer refer to this array's data.
  return is_empty() ? nullptr : PackedIndex<Element>::at(opaque_, 0);
}
template <typename Element, GDExtensionVariantType kType>
const Element& PackedArrayRecord<Element, kType>::operator[](int64_t index) const {
  // The index goes to the engine unchanged and its answer is dereferenced at once, so callers must
  // keep it between 0 and size() - 1.
  return *PackedIndex<Element>::at_const(opaque_, index);
}
template <typename Element, GDExtensionVariantType kType>
Element& PackedArrayRecord<Element, kType>::operator[](int64_t index) {
  return *PackedIndex<Element>::at(opaque_, index);
}

// The member definitions stand in this source file, so other files can link only against the types
// instantiated here. These lines must follow the definitions above.
template class PackedArrayRecord<uint8_t, GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>;
template class PackedArrayRecord<int64_t, GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>;
template class PackedArrayRecord<float, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>;
template class PackedArrayRecord<String, GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>;

}  // namespace internal

// ---- Array ----------------------------------------------------------------------------------------
// An Array is a shared reference: a Variant holding it changes the same data, nothing to take back.

namespace {
constexpr GDExtensionVariantType kArrayType = GDEXTENSION_VARIANT_TYPE_ARRAY;
constexpr GDExtensionVariantType kDictionaryType = GDEXTENSION_VARIANT_TYPE_DICTIONARY;
}  // namespace

Array::Array() { construct_default(kArrayType, opaque_); }
// The copy refers to the same elements, so a change through either one shows in both. duplicate()
// makes a separate Array.
Array::Array(const Array& other) { construct_copy(kArrayType, opaque_, other.opaque_); }
Array::~Array() { destroy(kArrayType, opaque_); }
Array& Array::operator=(const Array& other) {
  assign(kArrayType, *this, other);
  return *this;
}
int64_t Array::size() const { return call_value_method(internal::holding(kArrayType, opaque_), ValueMethod::SIZE); }
bool Array::is_empty() const {
  return call_value_method(internal::holding(kArrayType, opaque_), ValueMethod::IS_EMPTY);
}
void Array::push_back(const Variant& value) {
  // The temporary Variant refers to the same elements as this Array, so the value stays in the
  // Array after the Variant is gone.
  call_value_method(internal::holding(kArrayType, opaque_), ValueMethod::PUSH_BACK, value);
}
void Array::append(const Variant& value) {
  call_value_method(internal::holding(kArrayType, opaque_), ValueMethod::APPEND, value);
}
// This empties the shared data, so every Array that refers to it becomes empty. Assigning a new
// Array instead detaches only this one.
void Array::clear() { call_value_method(internal::holding(kArrayType, opaque_), ValueMethod::CLEAR); }
Array Array::duplicate(bool deep) const {
  // A shallow copy has its own list, but nested arrays and dictionaries in it are still shared
  // with the original. With deep set, those are duplicated too.
  return call_value_method(internal::holding(kArrayType, opaque_), ValueMethod::DUPLICATE, Variant(deep));
}
const Variant& Array::operator[](int64_t index) const {
  return *static_cast<const Variant*>(gde.array_operator_index_const(opaque_, index));
}
// The reference points into the engine's storage. Adding elements may move that storage, so do not
// keep the reference across push_back(), append() or clear().
Variant& Array::operator[](int64_t index) { return *static_cast<Variant*>(gde.array_operator_index(opaque_, index)); }

// ---- Dictionary -----------------------------------------------------------------------------------
// A Dictionary is a shared reference too.

Dictionary::Dictionary() { construct_default(kDictionaryType, opaque_); }
// As with Array, this adds a reference to the same entries and copies none of them.
Dictionary::Dictionary(const Dictionary& other) { construct_copy(kDictionaryType, opaque_, other.opaque_); }
Dictionary::~Dictionary() { destroy(kDictionaryType, opaque_); }
Dictionary& Dictionary::operator=(const Dictionary& other) {
  assign(kDictionaryType, *this, other);
  return *this;
}
int64_t Dictionary::size() const {
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::SIZE);
}
bool Dictionary::is_empty() const {
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::IS_EMPTY);
}
bool Dictionary::has(const Variant& key) const {
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::HAS, key);
}
bool Dictionary::erase(const Variant& key) {
  // The answer tells whether the key was there to remove.
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::ERASE, key);
}
Array Dictionary::keys() const {
  // The keys come in a new Array, so changing that list leaves the Dictionary as it is.
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::KEYS);
}
Array Dictionary::values() const {
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::VALUES);
}
Variant Dictionary::get(const Variant& key, const Variant& fallback) const {
  // The fallback is returned when the key is absent, and it is not stored in the Dictionary.
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::GET, key, fallback);
}
void Dictionary::clear() { call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::CLEAR); }
Dictionary Dictionary::duplicate(bool deep) const {
  return call_value_method(internal::holding(kDictionaryType, opaque_), ValueMethod::DUPLICATE, Variant(deep));
}
Variant& Dictionary::operator[](const Variant& key) {
  // The reference is to the stored value itself, so assigning through it changes the entry for all
  // Dictionaries that share this data.
  return *static_cast<Variant*>(gde.dictionary_operator_index(opaque_, key._native_ptr()));
}
const Variant& Dictionary::operator[](const Variant& key) const {
  return *static_cast<const Variant*>(gde.dictionary_operator_index_const(opaque_, key._native_ptr()));
}

// ---- Variant --------------------------------------------------------------------------------------

namespace {
// A Variant made from a value with the engine's conversion for the value's type.
void make_variant(GDExtensionVariantType type, void* variant, const void* value) {
  functions_of(type).to_variant(variant, const_cast<void*>(value));
}
}  // namespace

Variant::Variant() { gde.variant_new_nil(opaque_); }
Variant::Variant(const Variant& other) { gde.variant_new_copy(opaque_, other.opaque_); }
// The moved-from Variant keeps its value, since its destructor will still destroy it.
Variant::Variant(Variant&& other) : Variant(static_cast<const Variant&>(other)) {}
Variant::~Variant() { gde.variant_destroy(opaque_); }
Variant& Variant::operator=(const Variant& other) {
  // These are the steps of assign(), written out because a Variant is copied and destroyed by
  // interface functions of its own and not through the table of value types.
  if (this == &other) return *this;
  const Variant kept(other);  // the source may live inside the value this Variant holds
  gde.variant_destroy(opaque_);
  gde.variant_new_copy(opaque_, kept.opaque_);
  return *this;
}
Variant& Variant::operator=(Variant&& other) { return *this = static_cast<const Variant&>(other); }

Variant::Variant(bool v) {
  // The conversion reads a GDExtensionBool through the pointer, so the C++ bool is first turned
  // into one.
  const GDExtensionBool byte = v ? 1 : 0;
  make_variant(GDEXTENSION_VARIANT_TYPE_BOOL, opaque_, &byte);
}
Variant::Variant(long long v) {
  // The engine reads its integer as an int64_t, so the pointer must refer to an object of just
  // that type.
  const int64_t value = v;
  make_variant(GDEXTENSION_VARIANT_TYPE_INT, opaque_, &value);
}
// The engine's FLOAT value is a double when passed by pointer, so the parameter's address can be
// handed over directly.
Variant::Variant(double v) { make_variant(GDEXTENSION_VARIANT_TYPE_FLOAT, opaque_, &v); }
Variant::Variant(const String& v) { make_variant(GDEXTENSION_VARIANT_TYPE_STRING, opaque_, v._native_ptr()); }
Variant::Variant(const StringName& v) {
  make_variant(GDEXTENSION_VARIANT_TYPE_STRING_NAME, opaque_, v._native_ptr());
}
// Vector3 has no wrapped record: the object itself is read, so its fields must have the layout
// that the engine uses.
Variant::Variant(const Vector3& v) { make_variant(GDEXTENSION_VARIANT_TYPE_VECTOR3, opaque_, &v); }
Variant::Variant(const Dictionary& v) { make_variant(kDictionaryType, opaque_, v._native_ptr()); }
// The Variant takes a reference to the same elements, so changes made through it reach the
// original Array. holding() relies on this for the Array methods.
Variant::Variant(const Array& v) { make_variant(kArrayType, opaque_, v._native_ptr()); }
Variant::Variant(const PackedByteArray& v) {
  make_variant(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, opaque_, v._native_ptr());
}
Variant::Variant(const PackedInt64Array& v) {
  make_variant(GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, opaque_, v._native_ptr());
}
Variant::Variant(const PackedFloat32Array& v) {
  make_variant(GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY, opaque_, v._native_ptr());
}
Variant::Variant(const PackedStringArray& v) {
  make_variant(GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY, opaque_, v._native_ptr());
}

// The cast needs the enumerators of Type to have the same numbers as the engine's type constants.
Variant::Type Variant::get_type() const { return static_cast<Type>(gde.variant_get_type(opaque_)); }
bool Variant::booleanize() const { return gde.variant_booleanize(opaque_) != 0; }
String Variant::stringify() const {
  String text;  // the engine assigns to a constructed String
  gde.variant_stringify(opaque_, text._native_ptr());
  return text;
}

Variant::operator bool() const {
  // Numbers and Vector3 own nothing that must be destroyed, so they are set up as ordinary locals
  // and overwritten, where converted() has to start from raw storage.
  GDExtensionBool byte = 0;
  functions_of(GDEXTENSION_VARIANT_TYPE_BOOL).from_variant(&byte, _native_ptr());
  return byte != 0;
}
Variant::operator long long() const {
  int64_t value = 0;
  functions_of(GDEXTENSION_VARIANT_TYPE_INT).from_variant(&value, _native_ptr());
  return value;
}
Variant::operator double() const {
  double value = 0;
  functions_of(GDEXTENSION_VARIANT_TYPE_FLOAT).from_variant(&value, _native_ptr());
  return value;
}
Variant::operator Vector3() const {
  Vector3 value;
  functions_of(GDEXTENSION_VARIANT_TYPE_VECTOR3).from_variant(&value, _native_ptr());
  return value;
}
// The conversions to types with an engine record go through converted(), and each answers a value
// with its own reference, which stays valid after this Variant is gone.
Variant::operator String() const { return converted<String>(GDEXTENSION_VARIANT_TYPE_STRING, *this); }
Variant::operator StringName() const { return converted<StringName>(GDEXTENSION_VARIANT_TYPE_STRING_NAME, *this); }
Variant::operator Dictionary() const { return converted<Dictionary>(kDictionaryType, *this); }
Variant::operator Array() const { return converted<Array>(kArrayType, *this); }
Variant::operator PackedByteArray() const {
  return converted<PackedByteArray>(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, *this);
}
Variant::operator PackedInt64Array() const {
  return converted<PackedInt64Array>(GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, *this);
}
Variant::operator PackedFloat32Array() const {
  return converted<PackedFloat32Array>(GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY, *this);
}
Variant::operator PackedStringArray() const {
  return converted<PackedStringArray>(GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY, *this);
}

bool Variant::operator==(const Variant& other) const {
  Variant result{internal::uninitialized};  // the engine constructs it, also for an invalid comparison
  GDExtensionBool valid = 0;
  gde.variant_evaluate(GDEXTENSION_VARIANT_OP_EQUAL, opaque_, other.opaque_, result.opaque_, &valid);
  // A comparison that the engine does not define for the two types counts as unequal. The result
  // is read only when valid is set, but it is destroyed in both cases.
  return valid != 0 && result.booleanize();
}

}  // namespace godot
