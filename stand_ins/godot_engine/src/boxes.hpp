// The heap boxes behind the records (records.hpp), for the stand-in's own code only: each box carries
// the type it belongs to and a reference count; containers hold records of their own kind.
#pragma once
#include <atomic>
#include <cstring>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "records.hpp"

namespace godot_engine::records {

constexpr uint32_t kBoxMagic = 0x51A70000;

struct Box {
  uint32_t kind;
  std::atomic<int32_t> refs{1};
  explicit Box(GDExtensionVariantType type) : kind(kBoxMagic | static_cast<uint32_t>(type)) {}
};

template <typename T>
struct ValueBox : Box {
  T value;
  ValueBox(GDExtensionVariantType type, T v) : Box(type), value(std::move(v)) {}
};

template <typename T>
T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <typename T>
void store(void* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
}

// The box a record points at (null for an empty value), checked to belong to the expected type.
Box* box_of(const void* record, GDExtensionVariantType type);
void store_box(void* record, Box* box);
// Drops one reference; the last one frees the box.
void release(GDExtensionVariantType type, Box* box);

template <typename T>
ValueBox<T>* typed_box(const void* record, GDExtensionVariantType type) {
  return static_cast<ValueBox<T>*>(box_of(record, type));
}

// ---- records inside containers ----
struct alignas(8) VariantSlot {
  unsigned char bytes[kVariantSize];
  VariantSlot() { variant_new_nil(bytes); }
  explicit VariantSlot(const void* variant) { construct_copy(GDEXTENSION_VARIANT_TYPE_NIL, bytes, variant); }
  explicit VariantSlot(const godot::Variant& value) { variant_from_value(bytes, value); }
  VariantSlot(const VariantSlot& other) : VariantSlot(static_cast<const void*>(other.bytes)) {}
  VariantSlot(VariantSlot&& other) noexcept {
    std::memcpy(bytes, other.bytes, sizeof bytes);
    variant_new_nil(other.bytes);
  }
  VariantSlot& operator=(VariantSlot other) noexcept {
    std::swap(bytes, other.bytes);
    return *this;
  }
  ~VariantSlot() { destroy(GDEXTENSION_VARIANT_TYPE_NIL, bytes); }
  void* get() { return bytes; }
  const void* get() const { return bytes; }
};

struct alignas(void*) StringSlot {
  unsigned char bytes[kStringSize]{};
  StringSlot() = default;
  explicit StringSlot(std::u32string text) { string_new(bytes, std::move(text)); }
  StringSlot(const StringSlot& other) { construct_copy(GDEXTENSION_VARIANT_TYPE_STRING, bytes, other.bytes); }
  StringSlot(StringSlot&& other) noexcept {
    std::memcpy(bytes, other.bytes, sizeof bytes);
    std::memset(other.bytes, 0, sizeof other.bytes);
  }
  StringSlot& operator=(StringSlot other) noexcept {
    std::swap(bytes, other.bytes);
    return *this;
  }
  ~StringSlot() { destroy(GDEXTENSION_VARIANT_TYPE_STRING, bytes); }
  const std::u32string& text() const { return string_text(bytes); }
  void* get() { return bytes; }
  const void* get() const { return bytes; }
  bool operator==(const StringSlot& other) const { return text() == other.text(); }
};

using ArrayItems = std::vector<VariantSlot>;
// A list keeps every value where it is while other keys come and go, as the engine's map does.
using DictionaryItems = std::list<std::pair<VariantSlot, VariantSlot>>;

// The element type of each packed array the stand-in carries.
template <GDExtensionVariantType T>
struct PackedElement;
template <>
struct PackedElement<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY> {
  using type = uint8_t;
};
template <>
struct PackedElement<GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY> {
  using type = int64_t;
};
template <>
struct PackedElement<GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY> {
  using type = float;
};
template <>
struct PackedElement<GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY> {
  using type = StringSlot;
};
template <GDExtensionVariantType T>
using Packed = std::vector<typename PackedElement<T>::type>;

inline bool is_packed(GDExtensionVariantType type) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY:
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY:
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY:
    case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY: return true;
    default: return false;
  }
}

// Calls f.template operator()<T>() with the packed array type given at run time (one of is_packed).
template <typename F>
decltype(auto) with_packed(GDExtensionVariantType type, F&& f) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY:
      return f.template operator()<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>();
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY:
      return f.template operator()<GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>();
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY:
      return f.template operator()<GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>();
    default:
      return f.template operator()<GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>();
  }
}

// Shared references: a record must have been constructed (the engine's cannot be zero either).
template <typename T>
ValueBox<T>* shared_box(const void* record, GDExtensionVariantType type) {
  ValueBox<T>* box = typed_box<T>(record, type);
  if (!box) fail(std::string("a ") + type_name(type) + " record that was never constructed was used");
  return box;
}

inline ArrayItems& array_items(const void* array) {
  return shared_box<ArrayItems>(array, GDEXTENSION_VARIANT_TYPE_ARRAY)->value;
}
inline DictionaryItems& dictionary_items(const void* dictionary) {
  return shared_box<DictionaryItems>(dictionary, GDEXTENSION_VARIANT_TYPE_DICTIONARY)->value;
}

template <GDExtensionVariantType T>
const Packed<T>* packed_read(const void* record) {
  auto* box = typed_box<Packed<T>>(record, T);
  return box ? &box->value : nullptr;
}

// Copy on write: the one holder of a box writes in place, any other first takes a copy of its own.
template <GDExtensionVariantType T>
Packed<T>& packed_write(void* record) {
  auto* box = typed_box<Packed<T>>(record, T);
  if (box && box->refs.load() == 1) return box->value;
  auto* own = new ValueBox<Packed<T>>(T, box ? box->value : Packed<T>());
  release(T, box);
  store_box(record, own);
  return own->value;
}

template <GDExtensionVariantType T>
void packed_new(void* record, Packed<T> items) {
  std::memset(record, 0, kPackedArraySize);
  if (!items.empty()) store_box(record, new ValueBox<Packed<T>>(T, std::move(items)));
}

inline void array_new(void* record, ArrayItems items) {
  store_box(record, new ValueBox<ArrayItems>(GDEXTENSION_VARIANT_TYPE_ARRAY, std::move(items)));
}
inline void dictionary_new(void* record, DictionaryItems items) {
  store_box(record, new ValueBox<DictionaryItems>(GDEXTENSION_VARIANT_TYPE_DICTIONARY, std::move(items)));
}

}  // namespace godot_engine::records
