// The engine's value records as an extension sees them: opaque blocks of the published sizes that only
// the interface functions make, copy, read and destroy. Inside, the stand-in keeps its own heap boxes:
// a record is a type tag and an inline payload (Variant) or one pointer to a box. Every access to a
// record goes through memcpy, so a record may sit at any address the extension gives it.
//
// Semantics follow the engine's: String and the packed arrays are values (copy-on-write boxes),
// Array and Dictionary are shared references, StringNames are interned. A zeroed String, StringName,
// packed array or Variant is a valid empty value, as in the engine; a zeroed Array or Dictionary is not.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "gdextension/interface.h"
#include "godot_engine/values.hpp"

namespace godot_engine::records {

// ---- sizes, as the engine publishes them for this build ----
constexpr size_t kPointerSize = sizeof(void*);
constexpr size_t kVariantSize = 24;
constexpr size_t kStringSize = kPointerSize;
constexpr size_t kStringNameSize = kPointerSize;
constexpr size_t kArraySize = kPointerSize;
constexpr size_t kDictionarySize = kPointerSize;
constexpr size_t kPackedArraySize = 2 * kPointerSize;
constexpr size_t kObjectSize = kPointerSize;
constexpr size_t kBoolSize = 1;
constexpr size_t kIntSize = 8;
constexpr size_t kFloatSize = 8;
constexpr size_t kVector3Size = 12;
// Within a Variant: the type tag, then the payload on an 8-byte boundary.
constexpr size_t kVariantPayloadOffset = 8;

// The types whose records the stand-in makes; every other type is answered by functions that fail loudly.
bool is_supported(GDExtensionVariantType type);
// A record's size for a typed (pointer-call) value; NIL stands for a Variant.
size_t size_of(GDExtensionVariantType type);
const char* type_name(GDExtensionVariantType type);

// Stops the process with "engine stand-in: " and the message: a record misused by the extension.
[[noreturn]] void fail(const std::string& message);

// ---- typed records: construct, copy, destroy (NIL = Variant) ----
void construct_default(GDExtensionVariantType type, void* record);
void construct_copy(GDExtensionVariantType type, void* record, const void* source);
void destroy(GDExtensionVariantType type, void* record);

// ---- Variant records ----
GDExtensionVariantType variant_type(const void* variant);
void variant_new_nil(void* variant);
// The payload address of a Variant (where its typed record, or its box pointer, lives).
void* variant_payload(void* variant);
const void* variant_payload(const void* variant);
// A Variant holding a copy of a typed record (a shared box for Array and Dictionary).
void variant_from_typed(void* variant, GDExtensionVariantType type, const void* record);
// A typed record from a Variant by the engine's conversion for that type.
void typed_from_variant(GDExtensionVariantType type, void* record, const void* variant);
bool variant_booleanize(const void* variant);
// Equality as containers and dictionary keys use it: same type and value (String and StringName alike).
bool variant_same(const void* a, const void* b);

// ---- the stand-in's own values at the boundary of Engine's C++ API ----
godot::Variant value_of_variant(const void* variant);
void variant_from_value(void* variant, const godot::Variant& value);
godot::Variant value_of_typed(GDExtensionVariantType type, const void* record);
// A typed record from a value by the engine's conversion for that type.
void typed_from_value(GDExtensionVariantType type, void* record, const godot::Variant& value);

// ---- texts ----
// The code points of a String record (empty for a zeroed one), and the writable ones (detached).
const std::u32string& string_text(const void* string);
std::u32string& string_writable(void* string);
void string_new(void* string, std::u32string text);
// The text of a StringName record; fails loudly on anything else.
const std::u32string& name_text(const void* string_name);
void string_name_new(void* string_name, const std::u32string& text, bool is_static = false);
std::string utf8_of(const std::u32string& text);
std::u32string text_of_utf8(const std::string& text);
// A StringName or String record's text as UTF-8, for the engine's own bookkeeping.
std::string name_utf8(const void* string_name);

// ---- containers, reached from the interface functions ----
int64_t array_size(const void* array);
void* array_element(void* array, int64_t index);  // null when out of range
int64_t packed_size(GDExtensionVariantType type, const void* packed);
void* packed_element(GDExtensionVariantType type, void* packed, int64_t index, bool write);
void* dictionary_value(void* dictionary, const void* key, bool insert);  // null when absent

// ---- records handed to the extension: each in a heap block of exactly its size ----
void* allocate(size_t bytes);
void release_block(void* block);

// A record of one type in a block of its own, destroyed and freed with the holder.
class HeldRecord {
 public:
  HeldRecord(GDExtensionVariantType type);  // default-constructed
  HeldRecord(GDExtensionVariantType type, const godot::Variant& value);
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;
  ~HeldRecord();
  void* get() const { return block_; }
  godot::Variant value() const { return value_of_typed(type_, block_); }

 private:
  GDExtensionVariantType type_;
  void* block_;
};

}  // namespace godot_engine::records
