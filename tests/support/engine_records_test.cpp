// The engine stand-in's records, reached as an extension reaches them: only through the functions its
// interface lookup hands out, on blocks of the published sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "godot_engine/engine.hpp"

using godot_engine::Engine;
using godot_engine::PrintRecord;

namespace {

constexpr size_t kPointer = sizeof(void*);
constexpr size_t kVariant = 24;
// Packed arrays take two pointers where strings, names, arrays and dictionaries take one.
constexpr size_t kPacked = 2 * sizeof(void*);
constexpr GDExtensionInt kPrintingHash = 2648703342;
// Not zero, so that a constructor clearing too many bytes is noticed as well.
constexpr unsigned char kGuard = 0xA5;

template <typename F>
F look_up(const char* name) {
  // The caller's type is taken on trust by the cast. A null answer fails the test with the name
  // but is still returned.
  auto f = reinterpret_cast<F>(Engine::get().lookup(name));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

// The interface functions the checks below use, looked up once.
struct Interface {
// One entry both declares a member and fills it by looking up its own name as text, so the member
// name must be spelled exactly as the interface function is.
#define LOOK_UP(m_type, m_name) m_type m_name = look_up<m_type>(#m_name);
  LOOK_UP(GDExtensionInterfaceVariantNewNil, variant_new_nil)
  LOOK_UP(GDExtensionInterfaceVariantNewCopy, variant_new_copy)
  LOOK_UP(GDExtensionInterfaceVariantDestroy, variant_destroy)
  LOOK_UP(GDExtensionInterfaceVariantGetType, variant_get_type)
  LOOK_UP(GDExtensionInterfaceVariantCall, variant_call)
  LOOK_UP(GDExtensionInterfaceVariantEvaluate, variant_evaluate)
  LOOK_UP(GDExtensionInterfaceVariantBooleanize, variant_booleanize)
  LOOK_UP(GDExtensionInterfaceGetVariantFromTypeConstructor, get_variant_from_type_constructor)
  LOOK_UP(GDExtensionInterfaceGetVariantToTypeConstructor, get_variant_to_type_constructor)
  LOOK_UP(GDExtensionInterfaceVariantGetPtrConstructor, variant_get_ptr_constructor)
  LOOK_UP(GDExtensionInterfaceVariantGetPtrDestructor, variant_get_ptr_destructor)
  LOOK_UP(GDExtensionInterfaceVariantGetPtrUtilityFunction, variant_get_ptr_utility_function)
  LOOK_UP(GDExtensionInterfaceStringNewWithLatin1CharsAndLen, string_new_with_latin1_chars_and_len)
  LOOK_UP(GDExtensionInterfaceStringNewWithUtf8CharsAndLen2, string_new_with_utf8_chars_and_len2)
  LOOK_UP(GDExtensionInterfaceStringNewWithUtf16CharsAndLen2, string_new_with_utf16_chars_and_len2)
  LOOK_UP(GDExtensionInterfaceStringToLatin1Chars, string_to_latin1_chars)
  LOOK_UP(GDExtensionInterfaceStringToUtf8Chars, string_to_utf8_chars)
  LOOK_UP(GDExtensionInterfaceStringToUtf16Chars, string_to_utf16_chars)
  LOOK_UP(GDExtensionInterfaceStringOperatorIndex, string_operator_index)
  LOOK_UP(GDExtensionInterfaceStringOperatorPlusEqString, string_operator_plus_eq_string)
  LOOK_UP(GDExtensionInterfaceStringNameNewWithLatin1Chars, string_name_new_with_latin1_chars)
  LOOK_UP(GDExtensionInterfacePackedByteArrayOperatorIndex, packed_byte_array_operator_index)
  LOOK_UP(GDExtensionInterfaceArrayOperatorIndex, array_operator_index)
  LOOK_UP(GDExtensionInterfaceDictionaryOperatorIndex, dictionary_operator_index)
  LOOK_UP(GDExtensionInterfaceDictionaryOperatorIndexConst, dictionary_operator_index_const)
#undef LOOK_UP
};

const Interface& api() {
  // Built on the first use rather than at program start, and then kept, so each function in the
  // table is looked up once for the whole program.
  static const Interface interface;
  return interface;
}

// A record's bytes with guard bytes after them: what a constructor writes past the published size shows.
struct Block {
  // The record's own bytes start with the guard pattern too, but only the 16 after size_ are
  // checked. The block constructs and destroys nothing: the test must pair the interface calls
  // itself.
  explicit Block(size_t size) : size_(size), bytes_(size + 16, kGuard) {}
  void* get() { return bytes_.data(); }
  bool guard_intact() const {
    for (size_t i = size_; i < bytes_.size(); ++i)
      if (bytes_[i] != kGuard) return false;
    return true;
  }

 private:
  size_t size_;
  std::vector<unsigned char> bytes_;
};

// The plain records are raw storage. Their bytes mean nothing until an interface constructor has
// written them, and whoever constructs one must also destroy it; the types derived from them below
// do that themselves.
struct alignas(8) VariantRecord {
  unsigned char bytes[kVariant];
  void* get() { return bytes; }
  const void* get() const { return bytes; }
};
struct alignas(void*) PointerRecord {
  unsigned char bytes[kPointer];
  void* get() { return bytes; }
  const void* get() const { return bytes; }
};
struct alignas(void*) PackedRecord {
  unsigned char bytes[kPacked];
  void* get() { return bytes; }
};

std::string text_of(const void* string) {
  // The first call, without a buffer, only returns the length in bytes; the second fills a string
  // of exactly that size, since no terminator is written.
  std::string out(static_cast<size_t>(api().string_to_utf8_chars(string, nullptr, 0)), '\0');
  api().string_to_utf8_chars(string, out.data(), static_cast<GDExtensionInt>(out.size()));
  return out;
}

// Records made through the interface and destroyed at the end of the scope.
struct String : PointerRecord {
  explicit String(const std::string& utf8 = "") {
    api().string_new_with_utf8_chars_and_len2(get(), utf8.data(), static_cast<GDExtensionInt>(utf8.size()));
  }
  String(const String& other) {
    const GDExtensionConstTypePtr args[] = {other.get()};
    // Constructor 1 copies and constructor 0 makes an empty value. Without this the compiler would
    // copy the raw bytes, and two destructors would then run on one record.
    api().variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_STRING, 1)(get(), args);
  }
  ~String() { api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(get()); }
  std::string utf8() const { return text_of(get()); }
};

struct Name : PointerRecord {
  // The final 0 says that the characters are not static, so the name must not rely on the caller's
  // buffer staying alive.
  explicit Name(const char* latin1) { api().string_name_new_with_latin1_chars(get(), latin1, 0); }
  ~Name() { api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING_NAME)(get()); }
};

struct Variant : VariantRecord {
  Variant() { api().variant_new_nil(get()); }
  // The pointer must lead to a value in the encoding of the named type. The constructors below
  // pass the address of their own parameter, which lives only until the call returns.
  Variant(GDExtensionVariantType type, void* record) { api().get_variant_from_type_constructor(type)(get(), record); }
  explicit Variant(int64_t i) : Variant(GDEXTENSION_VARIANT_TYPE_INT, &i) {}
  explicit Variant(double f) : Variant(GDEXTENSION_VARIANT_TYPE_FLOAT, &f) {}
  explicit Variant(String& s) : Variant(GDEXTENSION_VARIANT_TYPE_STRING, s.get()) {}
  explicit Variant(Name& s) : Variant(GDEXTENSION_VARIANT_TYPE_STRING_NAME, s.get()) {}
  // Needed for the same reason as the String copy: each Variant destroys its own record.
  Variant(const Variant& other) { api().variant_new_copy(get(), other.get()); }
  ~Variant() { api().variant_destroy(get()); }
  GDExtensionVariantType type() const { return api().variant_get_type(get()); }
  int64_t as_int() {
    int64_t i = 0;
    // This converts rather than checks: a float is truncated and a text is parsed, so a test that
    // cares about the type has to ask type() as well.
    api().get_variant_to_type_constructor(GDEXTENSION_VARIANT_TYPE_INT)(&i, get());
    return i;
  }
  std::string as_text() {
    // A raw record, not a String: the conversion constructs its result in place, and a String
    // would already hold a live one. It is therefore destroyed by hand once its text has been
    // copied out.
    PointerRecord s;
    api().get_variant_to_type_constructor(GDEXTENSION_VARIANT_TYPE_STRING)(s.get(), get());
    std::string out = text_of(s.get());
    api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(s.get());
    return out;
  }
};

struct CallResult {
  GDExtensionCallError error{};
  Variant value;
};

// The arguments are borrowed: only their addresses are passed on, so they must outlive the call.
// The error is returned unchecked, for the caller to compare.
CallResult call(Variant& self, const char* method, std::vector<const Variant*> args = {}) {
  Name name(method);
  std::vector<GDExtensionConstVariantPtr> pointers;
  for (const Variant* a : args) pointers.push_back(a->get());
  CallResult result;
  api().variant_destroy(result.value.get());  // variant_call constructs its result itself
  api().variant_call(self.get(), name.get(), pointers.data(), static_cast<GDExtensionInt>(pointers.size()),
                     result.value.get(), &result.error);
  return result;
}

std::vector<std::string> errors_printed() {
  std::vector<std::string> out;
  // This empties the engine's record, including lines that are not errors, so each call covers
  // only what was printed since the previous take.
  for (const auto& p : Engine::get().take_prints())
    if (p.kind == PrintRecord::ERROR) out.push_back(p.text);
  return out;
}

TEST(EngineRecords, ConstructorsWriteNoByteBeyondThePublishedSize) {
  const struct {
    GDExtensionVariantType type;
    size_t size;
  } cases[] = {
      {GDEXTENSION_VARIANT_TYPE_STRING, kPointer},           {GDEXTENSION_VARIANT_TYPE_STRING_NAME, kPointer},
      {GDEXTENSION_VARIANT_TYPE_DICTIONARY, kPointer},       {GDEXTENSION_VARIANT_TYPE_ARRAY, kPointer},
      {GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, kPacked}, {GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, kPacked},
      {GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY, kPacked},
      {GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY, kPacked},
  };
  for (const auto& c : cases) {
    // Each type passes through four constructions: empty, copied, put into a Variant, and taken
    // out again. Each result has its own block, so an overrun shows in the guard of the block that
    // was written.
    Block made(c.size), copied(c.size), from_variant(c.size);
    api().variant_get_ptr_constructor(c.type, 0)(made.get(), nullptr);
    const GDExtensionConstTypePtr args[] = {made.get()};
    api().variant_get_ptr_constructor(c.type, 1)(copied.get(), args);
    Block variant(kVariant);
    api().get_variant_from_type_constructor(c.type)(variant.get(), made.get());
    api().get_variant_to_type_constructor(c.type)(from_variant.get(), variant.get());
    // Checked before destruction, while the records are as their constructors left them.
    for (Block* b : {&made, &copied, &from_variant, &variant}) EXPECT_TRUE(b->guard_intact()) << c.type;
    api().variant_destroy(variant.get());
    for (Block* b : {&made, &copied, &from_variant}) api().variant_get_ptr_destructor(c.type)(b->get());
  }
  // Plain values: one byte for a bool, eight for an int and a float, three floats for a Vector3.
  const struct {
    GDExtensionVariantType type;
    size_t size;
  } plain[] = {{GDEXTENSION_VARIANT_TYPE_BOOL, 1},
               {GDEXTENSION_VARIANT_TYPE_INT, 8},
               {GDEXTENSION_VARIANT_TYPE_FLOAT, 8},
               {GDEXTENSION_VARIANT_TYPE_VECTOR3, 12}};
  Variant seven(int64_t{7});
  for (const auto& c : plain) {
    Block out(c.size);
    // Only the number of bytes written matters here, not the value that 7 turns into; for a
    // Vector3 that is 3 * 4 = 12 bytes.
    api().get_variant_to_type_constructor(c.type)(out.get(), seven.get());
    EXPECT_TRUE(out.guard_intact()) << c.type;
    EXPECT_EQ(api().variant_get_ptr_destructor(c.type), nullptr) << "the engine offers no destructor for " << c.type;
  }
}

TEST(EngineRecords, PlainValuesTravelInTheEnginesEncodings) {
  const float xyz[3] = {1.5f, -2.0f, 0.25f};
  // The interface takes a non-const pointer even though it only needs to read the three floats.
  Variant v(GDEXTENSION_VARIANT_TYPE_VECTOR3, const_cast<float*>(xyz));
  float back[3] = {};
  api().get_variant_to_type_constructor(GDEXTENSION_VARIANT_TYPE_VECTOR3)(back, v.get());
  // Compared as bytes, so the floats must come back exactly and not merely close.
  EXPECT_EQ(std::memcmp(xyz, back, sizeof xyz), 0);
  GDExtensionBool flag = 2;  // any non-zero byte is true
  Variant b(GDEXTENSION_VARIANT_TYPE_BOOL, &flag);
  EXPECT_EQ(api().variant_booleanize(b.get()), 1);
  // The engine's conversions: truncation, parsing, text.
  Variant f(3.9);
  // Truncated towards zero; rounding would give 4.
  EXPECT_EQ(f.as_int(), 3);
  String digits("42");
  Variant s(digits);
  EXPECT_EQ(s.as_int(), 42);
  Variant five(int64_t{5});
  EXPECT_EQ(five.as_text(), "5");
}

TEST(EngineRecords, TextsReadAndWriteAsTheEngineDoes) {
  // Latin-1: each byte one code point; the length stops at a NUL.
  PointerRecord latin;
  // The given length covers all eight bytes, with the NUL at the fourth, so three code points
  // remain. In UTF-8 the byte 0xEB becomes the two bytes 0xC3 0xAB.
  api().string_new_with_latin1_chars_and_len(latin.get(), "Zo\xEB\0tail", 8);
  EXPECT_EQ(text_of(latin.get()), "Zo\xC3\xAB");
  api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(latin.get());
  // UTF-8 with a length: a byte order mark is skipped; a malformed byte becomes U+FFFD and is reported.
  const struct {
    // A std::string can hold the NUL of the last case, where five bytes are passed and two remain.
    // The literals are split before "b" because a hex escape takes every hex digit that follows
    // it, and b is one.
    std::string bytes;
    std::string expected;
    GDExtensionInt error;
  } utf8_cases[] = {
      {"\xEF\xBB\xBFok", "ok", 0},
      {"\xE6\x9D\x8E", "\xE6\x9D\x8E", 0},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", 30},
      {std::string("ab\0cd", 5), "ab", 0},
  };
  for (const auto& c : utf8_cases) {
    PointerRecord s;
    // The return value is the error code. Even the malformed input leaves a constructed string, so
    // each case is read and then destroyed.
    EXPECT_EQ(api().string_new_with_utf8_chars_and_len2(s.get(), c.bytes.data(), static_cast<GDExtensionInt>(c.bytes.size())),
              c.error);
    EXPECT_EQ(text_of(s.get()), c.expected);
    api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(s.get());
  }
  // UTF-16: the byte order mark decides, else the default order; an unpaired surrogate is U+FFFD.
  const struct {
    std::u16string units;
    // The flag counts only without a byte order mark. In the second case 0xFFFE is a mark in
    // swapped order, so 0x4100 is read as 0x0041, "A", although the flag says little endian; the
    // third case has no mark and reaches "A" through the flag.
    GDExtensionBool little_endian;
    std::string expected;
  } utf16_cases[] = {
      {u"Zo\u00EB", 1, "Zo\xC3\xAB"},
      {std::u16string{0xFFFE, 0x4100}, 1, "A"},
      {std::u16string{0x4100}, 0, "A"},
      {std::u16string{0xD83D, 0xDE00}, 1, "\xF0\x9F\x98\x80"},
      {std::u16string{0xD83D, u'x'}, 1, "\xEF\xBF\xBDx"},
  };
  // The surrogate pair 0xD83D 0xDE00 is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8. Followed by "x", the first half has no partner and is replaced, while the "x"
  // is kept.
  for (const auto& c : utf16_cases) {
    PointerRecord s;
    api().string_new_with_utf16_chars_and_len2(s.get(), c.units.data(), static_cast<GDExtensionInt>(c.units.size()),
                                               c.little_endian);
    EXPECT_EQ(text_of(s.get()), c.expected);
    api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(s.get());
  }
  // Out: the full length always, at most the given count written, no terminator.
  String text("Zo\xC3\xAB \xE6\x9D\x8E");
  char latin1[16];
  // The filler shows where writing stops: with a count of 2 the third character must still be '#',
  // although the return value is the full length of 5.
  std::memset(latin1, '#', sizeof latin1);
  EXPECT_EQ(api().string_to_latin1_chars(text.get(), latin1, 2), 5);
  EXPECT_EQ(std::string(latin1, 3), "Zo#");
  EXPECT_EQ(api().string_to_latin1_chars(text.get(), latin1, 16), 5);
  // The last character has no Latin-1 code and comes out as a space, so the text ends in two
  // spaces.
  EXPECT_EQ(std::string(latin1, 5), "Zo\xEB  ");
  char16_t utf16[8] = {};
  EXPECT_EQ(api().string_to_utf16_chars(text.get(), utf16, 8), 5);
  EXPECT_EQ(std::u16string(utf16, 5), u"Zo\u00EB \u674E");
  // The length is in bytes here, not in characters: 1 + 1 + 2 + 1 + 3 = 8.
  EXPECT_EQ(api().string_to_utf8_chars(text.get(), nullptr, 0), 8);
}

TEST(EngineRecords, StringsAndPackedArraysAreValuesArraysAndDictionariesAreShared) {
  // Clears what earlier tests printed, because the error checks below compare everything taken
  // since.
  Engine::get().take_prints();
  // A String copy keeps its text when the original is written through its index.
  String original("abc");
  String copy(original);
  *api().string_operator_index(original.get(), 0) = U'X';
  EXPECT_EQ(original.utf8(), "Xbc");
  EXPECT_EQ(copy.utf8(), "abc");
  String tail("!");
  // Appending to the copy also shows that it can still be written on its own after the original
  // has changed.
  api().string_operator_plus_eq_string(copy.get(), tail.get());
  EXPECT_EQ(copy.utf8(), "abc!");

  // A packed array inside a Variant is the Variant's own copy: resizing it leaves the source alone.
  PackedRecord bytes;
  api().variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, 0)(bytes.get(), nullptr);
  Variant packed(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, bytes.get());
  Variant three(int64_t{3});
  EXPECT_EQ(call(packed, "resize", {&three}).error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(call(packed, "size").value.as_int(), 3);
  // Made from the source record after the resize, so it shows the source's present size and not an
  // old one.
  Variant original_bytes(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, bytes.get());
  EXPECT_EQ(call(original_bytes, "size").value.as_int(), 0);
  PackedRecord back;
  // Taking the array out of the Variant copies it again: the 9 written to the result at index 2
  // must not appear in the Variant, whose byte there is still 0.
  api().get_variant_to_type_constructor(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY)(back.get(), packed.get());
  *api().packed_byte_array_operator_index(back.get(), 2) = 9;
  Variant after_write(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, back.get());
  Variant index_two(int64_t{2});
  EXPECT_EQ(call(after_write, "get", {&index_two}).value.as_int(), 9);
  EXPECT_EQ(call(packed, "get", {&index_two}).value.as_int(), 0);
  // These two are raw records and need destroying by hand; the Variants made from them destroy
  // their own copies.
  for (PackedRecord* p : {&bytes, &back}) api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY)(p->get());

  // An Array copy is the same array.
  PointerRecord array;
  api().variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_ARRAY, 0)(array.get(), nullptr);
  Variant shared(GDEXTENSION_VARIANT_TYPE_ARRAY, array.get());
  EXPECT_EQ(call(shared, "push_back", {&three}).error.error, GDEXTENSION_CALL_OK);
  // The pointer leads to the element inside the array, so it is borrowed and must not be
  // destroyed. The cast works because this Variant is nothing but the record's bytes.
  Variant* first = static_cast<Variant*>(api().array_operator_index(array.get(), 0));
  // Fatal, since the next line reads through the pointer.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->as_int(), 3);
  EXPECT_EQ(api().array_operator_index(array.get(), 1), nullptr);
  // Index 1 is one past the end of a one-element array, which gives null and a printed error.
  // Taking the error here also lets the count further down start from nothing.
  EXPECT_EQ(errors_printed(), std::vector<std::string>{"Index p_index = 1 is out of bounds (size() = 1)."});
  api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_ARRAY)(array.get());

  // A Dictionary keeps its keys in insertion order; a String key and a StringName key are one key.
  PointerRecord dictionary;
  api().variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_DICTIONARY, 0)(dictionary.get(), nullptr);
  String zebra("zebra"), apple("apple");
  Variant zebra_key(zebra), apple_key(apple);
  // The non-const lookup adds a missing key with a nil value and returns its slot. The copy is
  // constructed straight over that nil, which holds nothing that would need destroying.
  api().variant_new_copy(api().dictionary_operator_index(dictionary.get(), zebra_key.get()), three.get());
  // Called only for its effect: it adds "apple" with a nil value, which makes it the second key.
  // Alphabetical order would put it first, so the check of the keys can tell the two orders apart.
  api().dictionary_operator_index(dictionary.get(), apple_key.get());
  Name zebra_name("zebra");
  Variant zebra_name_key(zebra_name);
  // The key was stored as a String and is looked up as a StringName.
  Variant* found = static_cast<Variant*>(api().dictionary_operator_index_const(dictionary.get(), zebra_name_key.get()));
  EXPECT_EQ(found->as_int(), 3);
  Variant dict(GDEXTENSION_VARIANT_TYPE_DICTIONARY, dictionary.get());
  Variant keys = call(dict, "keys").value;
  Variant zero(int64_t{0}), one(int64_t{1});
  EXPECT_EQ(call(keys, "get", {&zero}).value.as_text(), "zebra");
  EXPECT_EQ(call(keys, "get", {&one}).value.as_text(), "apple");
  String missing("missing");
  Variant missing_key(missing);
  Variant* nil = static_cast<Variant*>(api().dictionary_operator_index_const(dictionary.get(), missing_key.get()));
  // A missing key gives a pointer to a nil Variant and not a null pointer, together with one
  // printed error.
  EXPECT_EQ(nil->type(), GDEXTENSION_VARIANT_TYPE_NIL);
  EXPECT_EQ(errors_printed().size(), 1u);
  EXPECT_EQ(call(dict, "size").value.as_int(), 2) << "a const lookup adds no key";
  api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_DICTIONARY)(dictionary.get());
}

TEST(EngineRecords, VariantCallsReportTheEnginesCallErrors) {
  PointerRecord array;
  api().variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_ARRAY, 0)(array.get(), nullptr);
  Variant self(GDEXTENSION_VARIANT_TYPE_ARRAY, array.get());
  // The Variant shares the array and keeps it alive, so the local record can go at once.
  api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_ARRAY)(array.get());
  Variant one(int64_t{1});
  String word("word");
  Variant text(word);
  const struct {
    const char* method;
    std::vector<const Variant*> args;
    GDExtensionCallErrorType error;
    // For a wrong type, argument is the zero-based index of the offending argument and expected is
    // the wanted type: find with a text in second place gives 1. For too few arguments expected is
    // the number needed, which is 1 for push_back.
    int32_t argument;
    int32_t expected;
  } cases[] = {
      {"no_such_method", {}, GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0},
      {"size", {&one}, GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS, 0, 0},
      {"push_back", {}, GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, 1},
      {"resize", {&text}, GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 0, GDEXTENSION_VARIANT_TYPE_INT},
      {"find", {&one, &text}, GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, 1, GDEXTENSION_VARIANT_TYPE_INT},
  };
  for (const auto& c : cases) {
    CallResult r = call(self, c.method, c.args);
    EXPECT_EQ(r.error.error, c.error) << c.method;
    EXPECT_EQ(r.error.argument, c.argument) << c.method;
    EXPECT_EQ(r.error.expected, c.expected) << c.method;
    EXPECT_EQ(r.value.type(), GDEXTENSION_VARIANT_TYPE_NIL) << "the result is constructed even on an error";
  }
  // A float where an int is wanted converts, as the engine's strict check allows.
  Variant two(2.0);
  // The failed calls above changed nothing that this depends on: the resize sets the size to 2
  // whatever it was.
  EXPECT_EQ(call(self, "resize", {&two}).error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(call(self, "size").value.as_int(), 2);
}

TEST(EngineRecords, EqualityComparesNumbersAcrossTypesAndTextsAcrossStringAndStringName) {
  Variant one(int64_t{1}), one_float(1.0), other(int64_t{2});
  String text("1");
  Variant one_text(text);
  Name name("1");
  Variant one_name(name);
  const struct {
    const Variant* a;
    const Variant* b;
    bool equal;
  } cases[] = {{&one, &one_float, true}, {&one, &other, false}, {&one, &one_text, false}, {&one_text, &one_name, true}};
  for (const auto& c : cases) {
    VariantRecord result;
    // Starts at 0, so the 1 checked below must have been written by the call.
    GDExtensionBool valid = 0;
    // The result is constructed into raw storage and destroyed at the end of each round. Comparing
    // an int with a text is still a valid operation; the answer is simply false, as the text "1"
    // is not parsed.
    api().variant_evaluate(GDEXTENSION_VARIANT_OP_EQUAL, c.a->get(), c.b->get(), result.get(), &valid);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(api().variant_booleanize(result.get()), c.equal ? 1 : 0);
    api().variant_destroy(result.get());
  }
}

TEST(EngineRecords, PrintingFunctionsAnswerOnlyToTheirPublishedHash) {
  for (const char* name : {"print", "print_rich", "printerr", "push_warning", "push_error"}) {
    Name n(name);
    EXPECT_NE(api().variant_get_ptr_utility_function(n.get(), kPrintingHash), nullptr) << name;
    // A known name with another hash is answered null, so an extension built against a different
    // signature does not get the function.
    EXPECT_EQ(api().variant_get_ptr_utility_function(n.get(), 0), nullptr) << name;
  }
  Name print("print");
  String hello("hello ");
  Variant a(hello), b(int64_t{7});
  // Printing takes any number of arguments, so they are passed as pointers to Variants and not as
  // typed values.
  const GDExtensionConstTypePtr args[] = {a.get(), b.get()};
  Engine::get().take_prints();
  Variant nil;
  api().variant_get_ptr_utility_function(print.get(), kPrintingHash)(nil.get(), args, 2);
  const auto printed = Engine::get().take_prints();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].kind, PrintRecord::LINE);
  // The texts are joined without a separator; the space comes from "hello " itself.
  EXPECT_EQ(printed[0].text, "hello 7");
}

TEST(EngineRecords, EveryInterfaceFunctionIsAnsweredAndNoOtherName) {
  // Names are collected rather than checked one at a time, so that a failure reports how many are
  // absent.
  std::vector<std::string> unanswered;
// The included list calls this macro once per name, so each name becomes one lookup statement; the
// macro has to be defined before the include.
#define QUILLMERE_INTERFACE_NAME(m_name) \
  if (!Engine::get().lookup(#m_name)) unanswered.push_back(#m_name);
#include "gdextension/interface_names.inc"
#undef QUILLMERE_INTERFACE_NAME
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " interface functions answered null, first "
                                  << unanswered.front();
  EXPECT_EQ(Engine::get().lookup("no_such_interface_function"), nullptr);
  EXPECT_EQ(Engine::get().lookup("print"), nullptr) << "a utility function is not an interface function";
  // An engine configured without a function answers null for it, as an older engine would.
  godot_engine::EngineOptions options;
  options.hidden_functions = {"variant_call"};
  Engine::get().configure(options);
  EXPECT_EQ(Engine::get().lookup("variant_call"), nullptr);
  // The engine is shared by the whole program, so the default options must be restored or later
  // lookups would still miss the function.
  Engine::get().configure(godot_engine::EngineOptions());
  EXPECT_NE(Engine::get().lookup("variant_call"), nullptr);
}

using EngineRecordsDeathTest = ::testing::Test;

TEST_F(EngineRecordsDeathTest, AFunctionTheStandInLacksFailsLoudlyAndNamesItself) {
  // The lookup itself succeeds, and only the call ends the process. The real signature does not
  // matter, because the function reports its name and stops without using arguments.
  auto missing = look_up<void (*)()>("variant_get_ptr_setter");
  EXPECT_DEATH(missing(), "engine stand-in: interface function variant_get_ptr_setter is not implemented");
}

TEST_F(EngineRecordsDeathTest, ARecordOfAnotherTypeIsNamed) {
  EXPECT_DEATH(
      {
        String text("RefCounted");
        api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING_NAME)(text.get());
      },
      "engine stand-in: a StringName record was expected; this one holds a String");
  // The first destruction is legitimate; the second must end the process, before the String's own
  // destructor is reached at the end of the block.
  EXPECT_DEATH(
      {
        String text("twice");
        api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(text.get());
        api().variant_get_ptr_destructor(GDEXTENSION_VARIANT_TYPE_STRING)(text.get());
      },
      "engine stand-in: a String record was used after its destruction");
}

}  // namespace
