/*
 * Builds, copies, converts, compares and destroys engine values held as raw records in memory the
 * caller provides. Plain values lie directly in the record, while texts, arrays, dictionaries and
 * packed arrays are a pointer to a reference-counted box; a Variant record is a type tag followed
 * by a payload that is itself a typed record. The Nil type stands for a whole Variant record in
 * the typed functions, so typed and Variant functions call each other. Constructing functions
 * treat the target as raw memory and release nothing, so a live record must be destroyed before it
 * is built again. Misuse that is detected ends the process through fail.
 */
#include "records.hpp"

#include "boxes.hpp"

#include <atomic>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "texts.hpp"

namespace godot_engine::records {

// These sizes fix the record layout. On a 64-bit build a string record is 8 bytes, exactly its box
// pointer, and a packed array record is 16, of which store_box writes only the first 8.
static_assert(kVariantSize == 24);
static_assert(kStringSize == (sizeof(void*) == 8 ? 8 : 4));
static_assert(kPackedArraySize == (sizeof(void*) == 8 ? 16 : 8));

namespace {

// Written over a destroyed record, so that a use after destruction is named rather than guessed at.
constexpr uintptr_t kDestroyedPointer = static_cast<uintptr_t>(0xDE57D0CEDE57D0CEull & UINTPTR_MAX);
// Being far above the last type number, this tag cannot be mistaken for a live Variant's type.
constexpr uint32_t kDestroyedVariantTag = 0xDE57D0CE;

// An interned text shared by the names that spell it. The count starts at zero because
// string_name_new adds the reference itself, for a new entry and a found one alike.
struct NameEntry : Box {
  std::u32string text;
  bool is_static = false;
  explicit NameEntry(std::u32string t) : Box(GDEXTENSION_VARIANT_TYPE_STRING_NAME), text(std::move(t)) {
    refs = 0;
  }
};

// A box's kind joins the magic in the upper 16 bits with the type number in the lower 16. Both
// parts are checked before the type is named; other kinds are printed as raw bytes.
std::string kind_name(uint32_t kind) {
  if ((kind & 0xFFFF0000u) == kBoxMagic && (kind & 0xFFFF) < GDEXTENSION_VARIANT_TYPE_VARIANT_MAX)
    return std::string("a ") + type_name(static_cast<GDExtensionVariantType>(kind & 0xFFFF));
  char text[64];
  std::snprintf(text, sizeof text, "no engine value (bytes 0x%08x)", static_cast<unsigned>(kind));
  return text;
}

void poison(void* record) { store(record, kDestroyedPointer); }

// ---- interned names ----
struct NameTable {
  // Guards the map, and also the step from a last reference to removal, so that string_name_new
  // cannot pick up an entry that is about to be deleted.
  std::mutex mutex;
  std::unordered_map<std::u32string, NameEntry*> entries;
};
// Never destroyed: extensions release their names from their own static destructors at exit.
NameTable& names() {
  static NameTable* table = new NameTable;
  return *table;
}

void release_name(NameEntry* entry) {
  NameTable& table = names();
  std::lock_guard<std::mutex> lock(table.mutex);
  // A static entry stays in the table even at a count of zero, so a later use of the same text
  // finds it again.
  if (--entry->refs > 0 || entry->is_static) return;
  // The map is searched by the entry's own text, so erasing must come before the delete.
  table.entries.erase(entry->text);
  delete entry;
}

// True for the types whose record is a counted pointer. Nil is not among them: a Variant has to be
// asked for the type it holds first.
bool is_boxed(GDExtensionVariantType type) {
  return type == GDEXTENSION_VARIANT_TYPE_STRING || type == GDEXTENSION_VARIANT_TYPE_STRING_NAME ||
         type == GDEXTENSION_VARIANT_TYPE_ARRAY || type == GDEXTENSION_VARIANT_TYPE_DICTIONARY || is_packed(type);
}

// Strings are converted one by one into slots that own a string record; the other element types
// are the same on both sides and the vector is copied whole.
template <GDExtensionVariantType T, typename V>
Packed<T> packed_items_of(const std::vector<V>& values) {
  if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY) {
    Packed<T> out;
    out.reserve(values.size());
    for (const godot::String& s : values) out.emplace_back(s.code_points());
    return out;
  } else {
    return values;  // the same element type
  }
}

// NaN counts as equal to NaN, so a NaN dictionary key can be found again; with plain == each
// lookup would miss it and an insert would add another entry.
bool floats_same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool is_text(GDExtensionVariantType type) {
  return type == GDEXTENSION_VARIANT_TYPE_STRING || type == GDEXTENSION_VARIANT_TYPE_STRING_NAME;
}

const std::u32string& text_of(GDExtensionVariantType type, const void* record) {
  return type == GDEXTENSION_VARIANT_TYPE_STRING ? string_text(record) : name_text(record);
}

// Never destroyed, so a reference to it stays valid even while static destructors run at exit.
const std::u32string& empty_text() {
  static const std::u32string* empty = new std::u32string;
  return *empty;
}

}  // namespace

// ---- boxes ----

// The box a record points at (null for an empty value), checked to belong to the expected type.
Box* box_of(const void* record, GDExtensionVariantType type) {
  if (!record) fail(std::string("a null pointer was passed for a ") + type_name(type) + " record");
  Box* box = load<Box*>(record);
  if (!box) return nullptr;
  // The destruction mark must be tested before box->kind is read, since the mark is not an address
  // that can be followed.
  if (reinterpret_cast<uintptr_t>(box) == kDestroyedPointer)
    fail(std::string("a ") + type_name(type) + " record was used after its destruction");
  const uint32_t expected = kBoxMagic | static_cast<uint32_t>(type);
  if (box->kind != expected)
    fail(std::string("a ") + type_name(type) + " record was expected; this one holds " + kind_name(box->kind));
  return box;
}

void store_box(void* record, Box* box) { store(record, box); }
// Gives up one reference; null, the empty value, has none to give up. The type selects the
// concrete box class to delete, so it must be the type the box was created with. Names take their
// own path because their count and their table entry must change under one lock.
void release(GDExtensionVariantType type, Box* box) {
  if (!box) return;
  if (type == GDEXTENSION_VARIANT_TYPE_STRING_NAME) return release_name(static_cast<NameEntry*>(box));
  // The test uses the result of the decrement itself, so just one of several releasing threads
  // sees zero and deletes.
  if (--box->refs > 0) return;
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_STRING: delete static_cast<ValueBox<std::u32string>*>(box); break;
    case GDEXTENSION_VARIANT_TYPE_ARRAY: delete static_cast<ValueBox<ArrayItems>*>(box); break;
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: delete static_cast<ValueBox<DictionaryItems>*>(box); break;
    default:
      with_packed(type, [&]<GDExtensionVariantType T>() {
        delete static_cast<ValueBox<Packed<T>>*>(box);
      });
  }
}

// ---- types ----

bool is_supported(GDExtensionVariantType type) {
  // Object is not listed although size_of knows its size, so constructing or copying a typed
  // Object record fails.
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_NIL:
    case GDEXTENSION_VARIANT_TYPE_BOOL:
    case GDEXTENSION_VARIANT_TYPE_INT:
    case GDEXTENSION_VARIANT_TYPE_FLOAT:
    case GDEXTENSION_VARIANT_TYPE_STRING:
    case GDEXTENSION_VARIANT_TYPE_VECTOR3:
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME:
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY:
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return true;
    default: return is_packed(type);
  }
}

size_t size_of(GDExtensionVariantType type) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_NIL: return kVariantSize;
    case GDEXTENSION_VARIANT_TYPE_BOOL: return kBoolSize;
    case GDEXTENSION_VARIANT_TYPE_INT: return kIntSize;
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return kFloatSize;
    case GDEXTENSION_VARIANT_TYPE_STRING: return kStringSize;
    case GDEXTENSION_VARIANT_TYPE_VECTOR3: return kVector3Size;
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME: return kStringNameSize;
    case GDEXTENSION_VARIANT_TYPE_OBJECT: return kObjectSize;
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: return kDictionarySize;
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return kArraySize;
    default:
      if (type >= GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY && type <= GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY)
        return kPackedArraySize;
      fail(std::string("the stand-in has no record of type ") + type_name(type));
  }
}

// Names are indexed by type number. The assertion catches a wrong number of names but not a wrong
// order. A negative type becomes a huge index and gets the fallback text.
const char* type_name(GDExtensionVariantType type) {
  static constexpr const char* kNames[] = {
      "Nil",  "bool",      "int",       "float",      "String",        "Vector2",     "Vector2i",
      "Rect2", "Rect2i",   "Vector3",   "Vector3i",   "Transform2D",   "Vector4",     "Vector4i",
      "Plane", "Quaternion", "AABB",    "Basis",      "Transform3D",   "Projection",  "Color",
      "StringName", "NodePath", "RID",  "Object",     "Callable",      "Signal",      "Dictionary",
      "Array", "PackedByteArray", "PackedInt32Array", "PackedInt64Array", "PackedFloat32Array",
      "PackedFloat64Array", "PackedStringArray", "PackedVector2Array", "PackedVector3Array",
      "PackedColorArray", "PackedVector4Array"};
  static_assert(std::size(kNames) == GDEXTENSION_VARIANT_TYPE_VARIANT_MAX);
  const auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : "(no type)";
}

// Does not return, and callers such as size_of rely on that by having no return after it. The
// flush comes first because abort need not write out buffered text.
void fail(const std::string& message) {
  std::fprintf(stderr, "engine stand-in: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// ---- typed records ----

void construct_default(GDExtensionVariantType type, void* record) {
  // Arrays and dictionaries get a box at once, because copies must share one container and
  // construct_copy rejects a null one. For the remaining types all-zero bytes are the default:
  // false, 0, 0.0, a zero vector, or a null box pointer meaning empty.
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_NIL: return variant_new_nil(record);
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return store_box(record, new ValueBox<ArrayItems>(type, {}));
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: return store_box(record, new ValueBox<DictionaryItems>(type, {}));
    default:
      if (!is_supported(type)) fail(std::string("the stand-in has no record of type ") + type_name(type));
      std::memset(record, 0, size_of(type));
  }
}

void construct_copy(GDExtensionVariantType type, void* record, const void* source) {
  if (type == GDEXTENSION_VARIANT_TYPE_NIL) {
    const GDExtensionVariantType held = variant_type(source);
    // Copying all the bytes settles the tag and any plain payload. A boxed payload is then copied
    // again as a typed record, because the raw pointer alone would share the box without counting
    // the reference, and the first destroy could free it under the other record.
    std::memcpy(record, source, kVariantSize);
    if (is_boxed(held)) construct_copy(held, variant_payload(record), variant_payload(source));
    return;
  }
  if (!is_boxed(type)) {
    if (!is_supported(type)) fail(std::string("the stand-in has no record of type ") + type_name(type));
    std::memmove(record, source, size_of(type));
    return;
  }
  Box* box = box_of(source, type);
  if (!box && (type == GDEXTENSION_VARIANT_TYPE_ARRAY || type == GDEXTENSION_VARIANT_TYPE_DICTIONARY))
    fail(std::string("a ") + type_name(type) + " record that was never constructed was copied");
  // A copy shares the box. For arrays and dictionaries this means that a change made through one
  // record shows in the other; for strings, string_writable separates them before a write.
  if (box) ++box->refs;
  // Clears the part of a packed record that the box pointer does not cover.
  if (is_packed(type)) std::memset(record, 0, kPackedArraySize);
  store_box(record, box);
}

void destroy(GDExtensionVariantType type, void* record) {
  if (type == GDEXTENSION_VARIANT_TYPE_NIL) {
    const GDExtensionVariantType held = variant_type(record);
    // The payload is released while the tag still tells its type; only then is the tag
    // overwritten. Since destroying a boxed payload marks it too, a kept pointer to the payload is
    // also caught.
    if (is_boxed(held)) destroy(held, variant_payload(record));
    store(record, kDestroyedVariantTag);
    return;
  }
  // Plain values own nothing, so their bytes are left as they are.
  if (!is_boxed(type)) return;
  release(type, box_of(record, type));
  poison(record);
}

// ---- Variant records ----

GDExtensionVariantType variant_type(const void* variant) {
  if (!variant) fail("a null pointer was passed for a Variant record");
  const uint32_t tag = load<uint32_t>(variant);
  // Tested before the range check, which would also reject this tag but with a less telling
  // message.
  if (tag == kDestroyedVariantTag) fail("a Variant record was used after its destruction");
  if (tag >= GDEXTENSION_VARIANT_TYPE_VARIANT_MAX) {
    char text[80];
    std::snprintf(text, sizeof text, "a Variant record holds no type (tag 0x%08x)", static_cast<unsigned>(tag));
    fail(text);
  }
  return static_cast<GDExtensionVariantType>(tag);
}

void variant_new_nil(void* variant) { std::memset(variant, 0, kVariantSize); }

void* variant_payload(void* variant) { return static_cast<unsigned char*>(variant) + kVariantPayloadOffset; }
const void* variant_payload(const void* variant) {
  return static_cast<const unsigned char*>(variant) + kVariantPayloadOffset;
}

// Wraps a typed record in a new Variant. The record must not lie inside the target Variant, which
// is zeroed before the record is read. For Nil the record is already a Variant and is simply
// copied.
void variant_from_typed(void* variant, GDExtensionVariantType type, const void* record) {
  if (type == GDEXTENSION_VARIANT_TYPE_NIL) return construct_copy(type, variant, record);
  variant_new_nil(variant);
  construct_copy(type, variant_payload(variant), record);
  store(variant, static_cast<uint32_t>(type));
}

void typed_from_variant(GDExtensionVariantType type, void* record, const void* variant) {
  const GDExtensionVariantType held = variant_type(variant);
  // This must precede the type comparison: with Nil on both sides that line would read the payload
  // as if it were a whole Variant record.
  if (type == GDEXTENSION_VARIANT_TYPE_NIL) return construct_copy(type, record, variant);
  if (held == type) return construct_copy(type, record, variant_payload(variant));
  // Either kind of text converts straight to the other, without building a godot::Variant in
  // between.
  if (is_text(type) && is_text(held)) {
    const std::u32string& text = text_of(held, variant_payload(variant));
    return type == GDEXTENSION_VARIANT_TYPE_STRING ? string_new(record, text) : string_name_new(record, text);
  }
  // Other conversions go through a value. A Variant holding the Int 7, asked for a Float, is read
  // as a godot::Variant of 7, and the result of its to_float is stored as a double.
  typed_from_value(type, record, value_of_variant(variant));
}

bool variant_booleanize(const void* variant) {
  const GDExtensionVariantType type = variant_type(variant);
  const void* payload = variant_payload(variant);
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_NIL: return false;
    case GDEXTENSION_VARIANT_TYPE_BOOL: return load<uint8_t>(payload) != 0;
    case GDEXTENSION_VARIANT_TYPE_INT: return load<int64_t>(payload) != 0;
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return load<double>(payload) != 0.0;
    case GDEXTENSION_VARIANT_TYPE_STRING:
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME: return !text_of(type, payload).empty();
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return array_size(payload) != 0;
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: return !dictionary_items(payload).empty();
    default:
      // Packed arrays are answered from their size alone, so kinds that value_of_typed cannot read
      // still work. Of the supported types, that leaves Vector3 for the last line.
      if (is_packed(type)) return packed_size(type, payload) != 0;
      return value_of_variant(variant).booleanize();
  }
}

// Strict equality, also used to match dictionary keys. The types must agree, so Int 1 and Float
// 1.0 differ; the one exception is text, where a String and a StringName with the same characters
// are the same.
bool variant_same(const void* a, const void* b) {
  const GDExtensionVariantType ta = variant_type(a), tb = variant_type(b);
  const void* pa = variant_payload(a);
  const void* pb = variant_payload(b);
  if (is_text(ta) && is_text(tb)) return text_of(ta, pa) == text_of(tb, pb);
  if (ta != tb) return false;
  switch (ta) {
    case GDEXTENSION_VARIANT_TYPE_NIL: return true;
    case GDEXTENSION_VARIANT_TYPE_BOOL: return (load<uint8_t>(pa) != 0) == (load<uint8_t>(pb) != 0);
    case GDEXTENSION_VARIANT_TYPE_INT: return load<int64_t>(pa) == load<int64_t>(pb);
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return floats_same(load<double>(pa), load<double>(pb));
    case GDEXTENSION_VARIANT_TYPE_VECTOR3: {
      const auto va = load<godot::Vector3>(pa), vb = load<godot::Vector3>(pb);
      return floats_same(va.x, vb.x) && floats_same(va.y, vb.y) && floats_same(va.z, vb.z);
    }
    case GDEXTENSION_VARIANT_TYPE_ARRAY: {
      const ArrayItems& x = array_items(pa);
      const ArrayItems& y = array_items(pb);
      // Two records sharing one box are equal without a walk through the items.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!variant_same(x[i].get(), y[i].get())) return false;
      return true;
    }
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: {
      DictionaryItems& x = dictionary_items(pa);
      const DictionaryItems& y = dictionary_items(pb);
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // Order does not matter: {a: 1, b: 2} equals {b: 2, a: 1}. With equal sizes, and keys kept
      // distinct by dictionary_value, finding each key of x in y is enough. Each lookup is a
      // linear search, so the cost grows with the square of the size.
      for (auto& [key, value] : x) {
        // The const_cast only satisfies the signature; with insert false the dictionary is not
        // changed.
        const void* other = dictionary_value(const_cast<void*>(pb), key.get(), false);
        if (!other || !variant_same(value.get(), other)) return false;
      }
      return true;
    }
    default:
      return with_packed(ta, [&]<GDExtensionVariantType T>() {
        const Packed<T>* x = packed_read<T>(pa);
        const Packed<T>* y = packed_read<T>(pb);
        // A null box and a box with no items both count as empty. The nx == 0 test keeps the null
        // pointers from being followed.
        const size_t nx = x ? x->size() : 0, ny = y ? y->size() : 0;
        return nx == ny && (nx == 0 || *x == *y);
      });
  }
}

// ---- values ----

godot::Variant value_of_variant(const void* variant) {
  const GDExtensionVariantType type = variant_type(variant);
  // Nil must stop here: value_of_typed sends Nil back to this function, which would then take the
  // payload for another Variant record.
  if (type == GDEXTENSION_VARIANT_TYPE_NIL) return godot::Variant();
  return value_of_typed(type, variant_payload(variant));
}

// Relies on the value's type numbers being those of the interface enum, since get_type is cast
// directly.
void variant_from_value(void* variant, const godot::Variant& value) {
  const auto type = static_cast<GDExtensionVariantType>(value.get_type());
  variant_new_nil(variant);
  // The zeroed record is already a Nil Variant. Going on would make typed_from_value call back
  // here with the payload as the target, each time further along in memory.
  if (type == GDEXTENSION_VARIANT_TYPE_NIL) return;
  typed_from_value(type, variant_payload(variant), value);
  store(variant, static_cast<uint32_t>(type));
}

// Reads a record into an independent value; arrays and dictionaries are copied item by item
// through value_of_variant, so later changes to the record do not reach the result. A StringName
// comes back as a String, so its exact type is lost on the way.
godot::Variant value_of_typed(GDExtensionVariantType type, const void* record) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_NIL: return value_of_variant(record);
    case GDEXTENSION_VARIANT_TYPE_BOOL: return godot::Variant(load<uint8_t>(record) != 0);
    case GDEXTENSION_VARIANT_TYPE_INT: return godot::Variant(load<int64_t>(record));
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return godot::Variant(load<double>(record));
    case GDEXTENSION_VARIANT_TYPE_STRING:
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME: return godot::Variant(godot::String(text_of(type, record)));
    case GDEXTENSION_VARIANT_TYPE_VECTOR3: return godot::Variant(load<godot::Vector3>(record));
    case GDEXTENSION_VARIANT_TYPE_ARRAY: {
      godot::Array out;
      for (const VariantSlot& item : array_items(record)) out.push_back(value_of_variant(item.get()));
      return out;
    }
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: {
      godot::Dictionary out;
      for (const auto& [key, value] : dictionary_items(record))
        out[value_of_variant(key.get())] = value_of_variant(value.get());
      return out;
    }
    case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY: {
      godot::PackedStringArray out;
      if (const auto* items = packed_read<GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>(record))
        for (const StringSlot& s : *items) out.push_back(godot::String(s.text()));
      return out;
    }
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY: {
      const auto* items = packed_read<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>(record);
      // A null box stands for an empty packed array, here and in the cases like it.
      return godot::PackedByteArray(items ? *items : std::vector<uint8_t>());
    }
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY: {
      const auto* items = packed_read<GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>(record);
      return godot::PackedInt64Array(items ? *items : std::vector<int64_t>());
    }
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY: {
      const auto* items = packed_read<GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>(record);
      return godot::PackedFloat32Array(items ? *items : std::vector<float>());
    }
    default: fail(std::string("the stand-in cannot read a ") + type_name(type) + " record");
  }
}

// Converts the value to the requested type and builds a record from it, the reverse of
// value_of_typed. Byte, Int64, Float32 and String are the packed kinds handled in both directions;
// another packed kind ends in fail.
void typed_from_value(GDExtensionVariantType type, void* record, const godot::Variant& value) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_NIL: return variant_from_value(record, value);
    case GDEXTENSION_VARIANT_TYPE_BOOL: return store<uint8_t>(record, value.booleanize() ? 1 : 0);
    case GDEXTENSION_VARIANT_TYPE_INT: return store<int64_t>(record, value.to_int());
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return store<double>(record, value.to_float());
    case GDEXTENSION_VARIANT_TYPE_STRING: return string_new(record, value.stringify().code_points());
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME: return string_name_new(record, value.stringify().code_points());
    case GDEXTENSION_VARIANT_TYPE_VECTOR3: return store(record, value.to_vector3());
    case GDEXTENSION_VARIANT_TYPE_ARRAY: {
      const godot::Array source = value.to_array();
      ArrayItems items;
      items.reserve(static_cast<size_t>(source.size()));
      for (int64_t i = 0; i < source.size(); ++i) items.emplace_back(source[i]);
      return store_box(record, new ValueBox<ArrayItems>(type, std::move(items)));
    }
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: {
      const godot::Dictionary source = value.to_dictionary();
      DictionaryItems items;
      // Entries are appended in the order the source gives them, without the search that
      // dictionary_value makes for an existing key.
      for (const auto& [key, item] : source.entries()) items.emplace_back(VariantSlot(key), VariantSlot(item));
      return store_box(record, new ValueBox<DictionaryItems>(type, std::move(items)));
    }
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY:
      return packed_new<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>(
          record, packed_items_of<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>(value.to_packed_byte_array().values()));
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY:
      return packed_new<GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>(
          record, packed_items_of<GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>(value.to_packed_int64_array().values()));
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY:
      return packed_new<GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>(
          record,
          packed_items_of<GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>(value.to_packed_float32_array().values()));
    case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY:
      return packed_new<GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>(
          record,
          packed_items_of<GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>(value.to_packed_string_array().values()));
    default: fail(std::string("the stand-in has no record of type ") + type_name(type));
  }
}

// ---- texts ----

const std::u32string& string_text(const void* string) {
  auto* box = typed_box<std::u32string>(string, GDEXTENSION_VARIANT_TYPE_STRING);
  return box ? box->value : empty_text();
}

// Gives text that may be changed without affecting other records. A sole owner is handed its own
// text; otherwise the record moves to a box of its own. If two records share "ab", writing through
// one leaves the other still reading "ab".
std::u32string& string_writable(void* string) {
  auto* box = typed_box<std::u32string>(string, GDEXTENSION_VARIANT_TYPE_STRING);
  if (box && box->refs.load() == 1) return box->value;
  // The copy is made before the old reference is released, as the release may delete the box being
  // copied. A null box yields a new empty text, so there is always a real string to refer to.
  auto* own = new ValueBox<std::u32string>(GDEXTENSION_VARIANT_TYPE_STRING, box ? box->value : std::u32string());
  release(GDEXTENSION_VARIANT_TYPE_STRING, box);
  store_box(string, own);
  return own->value;
}

// Empty text is stored as a null pointer, but a string emptied through string_writable keeps its
// box; readers must accept both forms.
void string_new(void* string, std::u32string text) {
  Box* box = text.empty() ? nullptr : new ValueBox<std::u32string>(GDEXTENSION_VARIANT_TYPE_STRING, std::move(text));
  store_box(string, box);
}

const std::u32string& name_text(const void* string_name) {
  auto* entry = static_cast<NameEntry*>(box_of(string_name, GDEXTENSION_VARIANT_TYPE_STRING_NAME));
  return entry ? entry->text : empty_text();
}

// Equal texts share one entry, so live names with the same text hold the same pointer. The empty
// name is a null pointer and never enters the table.
void string_name_new(void* string_name, const std::u32string& text, bool is_static) {
  if (text.empty()) return store_box(string_name, nullptr);
  NameTable& table = names();
  std::lock_guard<std::mutex> lock(table.mutex);
  // For a new text, operator[] inserts a null pointer, which the next line fills through this
  // reference while the lock is still held.
  NameEntry*& entry = table.entries[text];
  if (!entry) entry = new NameEntry(text);
  ++entry->refs;
  // Once set, the static mark stays: a later non-static use of the same text does not clear it.
  entry->is_static = entry->is_static || is_static;
  store_box(string_name, entry);
}

std::string utf8_of(const std::u32string& text) { return texts::to_utf8(text); }

std::u32string text_of_utf8(const std::string& text) {
  // The flag is needed for the call but is not passed on, so the caller is not told whether the
  // bytes were well formed.
  bool valid = true;
  return texts::from_utf8(text.data(), static_cast<int64_t>(text.size()), valid);
}

// Accepts a null pointer and gives empty text, where name_text would end the process.
std::string name_utf8(const void* string_name) {
  return string_name ? utf8_of(name_text(string_name)) : std::string();
}

// ---- containers ----

int64_t array_size(const void* array) { return static_cast<int64_t>(array_items(array).size()); }

// The element still belongs to the array and must not be destroyed as a record of its own. An
// index outside the array gives null instead of a failure.
void* array_element(void* array, int64_t index) {
  ArrayItems& items = array_items(array);
  if (index < 0 || index >= static_cast<int64_t>(items.size())) return nullptr;
  return items[static_cast<size_t>(index)].get();
}

int64_t packed_size(GDExtensionVariantType type, const void* packed) {
  return with_packed(type, [&]<GDExtensionVariantType T>() -> int64_t {
    const Packed<T>* items = packed_read<T>(packed);
    return items ? static_cast<int64_t>(items->size()) : 0;
  });
}

// Without write, the element may lie in a box that other records share, so the caller must only
// read through the pointer.
void* packed_element(GDExtensionVariantType type, void* packed, int64_t index, bool write) {
  // This check also protects the dereference below: a null box has size 0, so no index gets past
  // it.
  if (index < 0 || index >= packed_size(type, packed)) return nullptr;
  return with_packed(type, [&]<GDExtensionVariantType T>() -> void* {
    auto& items = write ? packed_write<T>(packed) : const_cast<Packed<T>&>(*packed_read<T>(packed));
    auto& item = items[static_cast<size_t>(index)];
    // A string element is returned as its string record, other elements as the address of the bare
    // value.
    if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY) return item.get();
    else return &item;
  });
}

// Searches from the front with variant_same, so a String key finds an entry stored under an equal
// StringName. A missing key gives null, or with insert is added at the end, which keeps the
// entries in insertion order.
void* dictionary_value(void* dictionary, const void* key, bool insert) {
  DictionaryItems& items = dictionary_items(dictionary);
  for (auto& [k, v] : items)
    if (variant_same(k.get(), key)) return v.get();
  if (!insert) return nullptr;
  items.emplace_back(VariantSlot(key), VariantSlot());
  return items.back().second.get();
}

// ---- blocks ----

void* allocate(size_t bytes) {
  void* block = std::malloc(bytes);
  if (!block) fail("out of memory");
  return block;
}

void release_block(void* block) { std::free(block); }

// Owns both a block and the record in it. For Nil the block has room for a whole Variant.
HeldRecord::HeldRecord(GDExtensionVariantType type) : type_(type), block_(allocate(size_of(type))) {
  construct_default(type, block_);
}

HeldRecord::HeldRecord(GDExtensionVariantType type, const godot::Variant& value)
    : type_(type), block_(allocate(size_of(type))) {
  typed_from_value(type, block_, value);
}

HeldRecord::~HeldRecord() {
  // The record must be destroyed while its block still exists, because destroy reads the box
  // pointer and writes the destruction mark there.
  destroy(type_, block_);
  release_block(block_);
}

}  // namespace godot_engine::records
