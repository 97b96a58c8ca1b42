// variant_call: the value types' own methods by name, as the engine offers them to an extension, with
// the engine's argument checks (count, then a strict type check) and call-error reporting. Array and
// Dictionary act on the shared data; String and the packed arrays on the Variant's own copy.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "boxes.hpp"
#include "godot_engine/engine.hpp"
#include "interface_functions.hpp"
#include "records.hpp"

namespace godot_engine::implementation {

namespace {

using namespace records;

// Runs a builtin method chosen by the receiver's type and the method's name. variant_call finds
// the entry in a static table, has the arguments checked, converts those of another type, fills in
// defaults and then hands a Call to the entry's lambda. The lambdas read argument payloads without
// a type check of their own, so they depend on that preparation. The result starts as nil, and a
// lambda that gives no answer leaves it so. Errors found inside a lambda are printed or returned
// as a value, while the call itself still reports success.
constexpr GDExtensionVariantType kAny = GDEXTENSION_VARIANT_TYPE_NIL;
constexpr GDExtensionVariantType kBool = GDEXTENSION_VARIANT_TYPE_BOOL;
constexpr GDExtensionVariantType kInt = GDEXTENSION_VARIANT_TYPE_INT;
constexpr GDExtensionVariantType kString = GDEXTENSION_VARIANT_TYPE_STRING;
constexpr GDExtensionVariantType kArray = GDEXTENSION_VARIANT_TYPE_ARRAY;
constexpr GDExtensionVariantType kDictionary = GDEXTENSION_VARIANT_TYPE_DICTIONARY;
constexpr int64_t kOk = 0;
constexpr int64_t kErrorInvalidParameter = 31;

// One call: the receiver's typed record (the Variant's payload), its arguments as Variant records each
// already of its parameter's type, and the result Variant (constructed nil) to overwrite.
struct Call {
  // Points into the caller's own Variant, so what a method changes here is what the caller sees
  // afterwards.
  void* self;
  GDExtensionVariantType self_type;
  // Borrowed pointers, either to the caller's Variants or to the slots variant_call converted.
  // They hold only while the method runs.
  std::vector<const void*> args;
  void* result;

  // Reads the payload's bytes as they are. The parameter must be declared kInt in the table, or
  // the bytes of some other type would be taken for an integer.
  int64_t integer(size_t i) const { return load<int64_t>(variant_payload(args[i])); }
  double number(size_t i) const { return load<double>(variant_payload(args[i])); }
  bool flag(size_t i) const { return load<uint8_t>(variant_payload(args[i])) != 0; }
  const void* payload(size_t i) const { return variant_payload(args[i]); }
  const std::u32string& text(size_t i) const { return string_text(payload(i)); }

  void answer(const godot::Variant& value) const {
    // The result is already a constructed Variant, while variant_from_value builds one in place,
    // so the old one has to be destroyed first.
    destroy(kAny, result);
    variant_from_value(result, value);
  }
  void answer_copy(const void* variant) const {
    // The source must not be the result itself, which is gone by the time the copy is made.
    destroy(kAny, result);
    construct_copy(kAny, result, variant);
  }
  // Takes over a typed record made for the answer.
  void answer_typed(GDExtensionVariantType type, void* record) const {
    // The record is destroyed here once the result has been built from it, so a caller passes a
    // raw buffer it has constructed and must not destroy it again.
    destroy(kAny, result);
    variant_from_typed(result, type, record);
    destroy(type, record);
  }
};

using Run = void (*)(const Call&);

// One table entry. The parameter types drive both the check and the conversion of arguments, so a
// lambda's reads must match them position by position.
struct Method {
  std::vector<GDExtensionVariantType> parameters;
  std::vector<godot::Variant> defaults;  // for the last parameters
  // A plain function pointer, so the lambdas in the tables cannot capture anything; what they need
  // has to come through the Call.
  Run run;
  // Array's find has two parameters and one default, so one argument is required. There must never
  // be more defaults than parameters, or this unsigned subtraction wraps.
  size_t required() const { return parameters.size() - defaults.size(); }
};
using MethodTable = std::unordered_map<std::string, Method>;

// Only prints: the caller's GDExtensionCallError is not touched.
void report_error(const std::string& text) { Engine::get().record_print(PrintRecord::ERROR, text); }

std::string out_of_bounds(int64_t index, int64_t size) {
  return "Index p_index = " + std::to_string(index) + " is out of bounds (size() = " + std::to_string(size) + ").";
}

// Negative positions count from the end, as the engine's containers take them.
int64_t from_end(int64_t index, int64_t size) { return index < 0 ? index + size : index; }

bool is_scalar(GDExtensionVariantType t) {
  return t == GDEXTENSION_VARIANT_TYPE_BOOL || t == GDEXTENSION_VARIANT_TYPE_INT || t == GDEXTENSION_VARIANT_TYPE_FLOAT;
}
bool is_text(GDExtensionVariantType t) { return t == kString || t == GDEXTENSION_VARIANT_TYPE_STRING_NAME; }

// The engine's strict check of a builtin method's argument.
bool converts(GDExtensionVariantType from, GDExtensionVariantType to) {
  // kAny is the NIL type, so a NIL parameter accepts whatever is passed. BOOL, INT and FLOAT stand
  // in for one another, as do String and StringName, but a String is refused where an INT is
  // wanted, even if it reads "5".
  return to == kAny || from == to || (is_scalar(from) && is_scalar(to)) || (is_text(from) && is_text(to));
}

// ---- Array ----

ArrayItems& items_of(const Call& c) { return array_items(c.self); }

// A copy of a value; with deep, nested arrays and dictionaries are copied too rather than shared.
void duplicate_into(void* dest, const void* source, bool deep);

// dest_record is raw storage that array_new fills at the end, so it must not hold a live record on
// entry.
void duplicate_array(void* dest_record, const void* source_record, bool deep) {
  ArrayItems out;
  for (const VariantSlot& item : array_items(source_record)) {
    VariantSlot& slot = out.emplace_back();
    // emplace_back has built a nil Variant, while duplicate_into constructs into raw storage,
    // hence the destroy in between.
    destroy(kAny, slot.get());
    duplicate_into(slot.get(), item.get(), deep);
  }
  array_new(dest_record, std::move(out));
}

// With deep, keys are duplicated as well as values. Entries are appended in the source's order, so
// the copy keeps it.
void duplicate_dictionary(void* dest_record, const void* source_record, bool deep) {
  DictionaryItems out;
  for (const auto& [key, value] : dictionary_items(source_record)) {
    auto& entry = out.emplace_back();
    destroy(kAny, entry.first.get());
    destroy(kAny, entry.second.get());
    duplicate_into(entry.first.get(), key.get(), deep);
    duplicate_into(entry.second.get(), value.get(), deep);
  }
  dictionary_new(dest_record, std::move(out));
}

void duplicate_into(void* dest, const void* source, bool deep) {
  const GDExtensionVariantType type = variant_type(source);
  // A plain copy does for values without nested contents and for shallow duplicates, where a
  // nested container stays shared with the source.
  if (!deep || (type != kArray && type != kDictionary)) return construct_copy(kAny, dest, source);
  // Gives dest a valid nil header first; the payload is then filled with a new container while the
  // type still says NIL.
  variant_new_nil(dest);
  if (type == kArray) duplicate_array(variant_payload(dest), variant_payload(source), true);
  else duplicate_dictionary(variant_payload(dest), variant_payload(source), true);
  // The type sits in the first four bytes of a Variant. Writing it last turns the nil into an
  // Array or Dictionary only once its payload is in place.
  store(dest, static_cast<uint32_t>(type));
}

// Gives the index of the first match, or -1. With 5 items a start of -2 becomes 3, and -9 becomes
// -4, which is raised to 0. A start past the end skips the loop.
int64_t find_in(const ArrayItems& items, const void* value, int64_t from) {
  for (int64_t i = std::max<int64_t>(from_end(from, static_cast<int64_t>(items.size())), 0);
       i < static_cast<int64_t>(items.size()); ++i)
    if (variant_same(items[static_cast<size_t>(i)].get(), value)) return i;
  return -1;
}

// Built once, on the first call. Each entry reads: name, parameter types, defaults for the last
// parameters, code.
const MethodTable& array_methods() {
  static const MethodTable table = {
      {"size", {{}, {}, [](const Call& c) { c.answer(static_cast<int64_t>(items_of(c).size())); }}},
      {"is_empty", {{}, {}, [](const Call& c) { c.answer(items_of(c).empty()); }}},
      {"clear", {{}, {}, [](const Call& c) { items_of(c).clear(); }}},
      {"resize", {{kInt}, {}, [](const Call& c) {
         // Refused before the cast to size_t, which would turn -1 into an enormous size.
         if (c.integer(0) < 0) return c.answer(kErrorInvalidParameter);
         // Slots added by growth are nil.
         items_of(c).resize(static_cast<size_t>(c.integer(0)));
         c.answer(kOk);
       }}},
      {"push_back", {{kAny}, {}, [](const Call& c) { items_of(c).emplace_back(c.args[0]); }}},
      {"append", {{kAny}, {}, [](const Call& c) { items_of(c).emplace_back(c.args[0]); }}},
      {"push_front", {{kAny}, {}, [](const Call& c) { items_of(c).emplace(items_of(c).begin(), c.args[0]); }}},
      {"append_array", {{kArray}, {}, [](const Call& c) {
         // Inserting a vector's own range into itself is not allowed, as growth may move the items
         // being read.
         const ArrayItems tail = array_items(c.payload(0));  // a copy: the array may be appended to itself
         items_of(c).insert(items_of(c).end(), tail.begin(), tail.end());
       }}},
      {"has", {{kAny}, {}, [](const Call& c) { c.answer(find_in(items_of(c), c.args[0], 0) >= 0); }}},
      {"find", {{kAny, kInt}, {int64_t{0}}, [](const Call& c) {
         c.answer(find_in(items_of(c), c.args[0], c.integer(1)));
       }}},
      {"count", {{kAny}, {}, [](const Call& c) {
         c.answer(static_cast<int64_t>(std::count_if(items_of(c).begin(), items_of(c).end(), [&](const VariantSlot& s) {
           return variant_same(s.get(), c.args[0]);
         })));
       }}},
      {"erase", {{kAny}, {}, [](const Call& c) {
         // Removes the first match only: erasing 1 from [1, 2, 1] leaves [2, 1]. A missing value
         // changes nothing and prints nothing.
         const int64_t at = find_in(items_of(c), c.args[0], 0);
         if (at >= 0) items_of(c).erase(items_of(c).begin() + at);
       }}},
      {"get", {{kInt}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(items_of(c).size());
         // With 3 items -1 becomes 2, while -4 becomes -1 and fails the range test. The message
         // quotes the index as it was passed, not the adjusted one.
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at >= size) return report_error(out_of_bounds(c.integer(0), size));
         c.answer_copy(items_of(c)[static_cast<size_t>(at)].get());
       }}},
      {"set", {{kInt, kAny}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(items_of(c).size());
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at >= size) return report_error(out_of_bounds(c.integer(0), size));
         // The argument is copied into a new slot before the swap releases the old value.
         items_of(c)[static_cast<size_t>(at)] = VariantSlot(c.args[1]);
       }}},
      {"insert", {{kInt, kAny}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(items_of(c).size());
         const int64_t at = from_end(c.integer(0), size);
         // Unlike get and set, a position equal to the size is allowed and appends. With 3 items,
         // 3 adds at the end and -1 becomes 2, which places the value before the last item.
         if (at < 0 || at > size) {
           // The bound is given as size + 1 because the size itself is a valid position here.
           report_error(out_of_bounds(c.integer(0), size + 1));
           return c.answer(kErrorInvalidParameter);
         }
         items_of(c).emplace(items_of(c).begin() + at, c.args[1]);
         c.answer(kOk);
       }}},
      {"remove_at", {{kInt}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(items_of(c).size());
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at >= size) return report_error(out_of_bounds(c.integer(0), size));
         items_of(c).erase(items_of(c).begin() + at);
       }}},
      {"pop_back", {{}, {}, [](const Call& c) {
         // An empty array gives nil without a message, whereas front and back print an error.
         if (items_of(c).empty()) return;
         // The answer takes its own copy before the slot is removed.
         c.answer_copy(items_of(c).back().get());
         items_of(c).pop_back();
       }}},
      {"pop_front", {{}, {}, [](const Call& c) {
         if (items_of(c).empty()) return;
         c.answer_copy(items_of(c).front().get());
         items_of(c).erase(items_of(c).begin());
       }}},
      {"front", {{}, {}, [](const Call& c) {
         if (items_of(c).empty()) return report_error("Can't take value from empty array.");
         c.answer_copy(items_of(c).front().get());
       }}},
      {"back", {{}, {}, [](const Call& c) {
         if (items_of(c).empty()) return report_error("Can't take value from empty array.");
         c.answer_copy(items_of(c).back().get());
       }}},
      {"fill", {{kAny}, {}, [](const Call& c) {
         // Each slot gets a shallow copy, so filling with an Array leaves all slots sharing that
         // one Array.
         for (VariantSlot& s : items_of(c)) s = VariantSlot(c.args[0]);
       }}},
      {"reverse", {{}, {}, [](const Call& c) { std::reverse(items_of(c).begin(), items_of(c).end()); }}},
      {"duplicate", {{kBool}, {false}, [](const Call& c) {
         // Raw storage only: duplicate_array constructs the record in it and answer_typed destroys
         // that record, so no cleanup is needed here.
         alignas(void*) unsigned char copy[kArraySize];
         duplicate_array(copy, c.self, c.flag(0));
         c.answer_typed(kArray, copy);
       }}},
  };
  return table;
}

// ---- Dictionary ----

DictionaryItems& entries_of(const Call& c) { return dictionary_items(c.self); }

// Walks the list from the front, so a lookup takes time in proportion to the number of entries.
// Gives end() when no key matches.
DictionaryItems::iterator entry_at(DictionaryItems& items, const void* key) {
  return std::find_if(items.begin(), items.end(), [&](const auto& e) { return variant_same(e.first.get(), key); });
}

// An Array of the keys (or the values) in their order.
void answer_column(const Call& c, bool keys) {
  ArrayItems column;
  // Both branches yield a const void*, which selects the slot constructor that copies a whole
  // Variant.
  for (const auto& [key, value] : entries_of(c)) column.emplace_back(keys ? key.get() : value.get());
  alignas(void*) unsigned char array[kArraySize];
  array_new(array, std::move(column));
  c.answer_typed(kArray, array);
}

const MethodTable& dictionary_methods() {
  static const MethodTable table = {
      {"size", {{}, {}, [](const Call& c) { c.answer(static_cast<int64_t>(entries_of(c).size())); }}},
      {"is_empty", {{}, {}, [](const Call& c) { c.answer(entries_of(c).empty()); }}},
      {"clear", {{}, {}, [](const Call& c) { entries_of(c).clear(); }}},
      {"has", {{kAny}, {}, [](const Call& c) {
         c.answer(entry_at(entries_of(c), c.args[0]) != entries_of(c).end());
       }}},
      {"has_all", {{kArray}, {}, [](const Call& c) {
         // An empty list of keys answers true, as no key is missing.
         for (const VariantSlot& key : array_items(c.payload(0)))
           if (entry_at(entries_of(c), key.get()) == entries_of(c).end()) return c.answer(false);
         c.answer(true);
       }}},
      {"erase", {{kAny}, {}, [](const Call& c) {
         const auto at = entry_at(entries_of(c), c.args[0]);
         // Kept in a variable because erasing invalidates the iterator, and the answer is given
         // afterwards.
         const bool found = at != entries_of(c).end();
         if (found) entries_of(c).erase(at);
         c.answer(found);
       }}},
      {"keys", {{}, {}, [](const Call& c) { answer_column(c, true); }}},
      {"values", {{}, {}, [](const Call& c) { answer_column(c, false); }}},
      {"get", {{kAny, kAny}, {godot::Variant()}, [](const Call& c) {
         const auto at = entry_at(entries_of(c), c.args[0]);
         // args[1] exists even when the caller left it out, since variant_call supplies the nil
         // default. A missing key is not added to the dictionary.
         c.answer_copy(at != entries_of(c).end() ? at->second.get() : c.args[1]);
       }}},
      {"set", {{kAny, kAny}, {}, [](const Call& c) {
         *static_cast<VariantSlot*>(dictionary_value(c.self, c.args[0], true)) = VariantSlot(c.args[1]);
         c.answer(true);
       }}},
      {"merge", {{kDictionary, kBool}, {false}, [](const Call& c) {
         // Walking a copy keeps the loop apart from the writes below, even when a dictionary is
         // merged into itself.
         const DictionaryItems other = dictionary_items(c.payload(0));
         for (const auto& [key, value] : other) {
           // Merging {a: 2, b: 3} into {a: 1} gives {a: 1, b: 3}, or {a: 2, b: 3} when the
           // overwrite flag is set.
           const bool present = entry_at(entries_of(c), key.get()) != entries_of(c).end();
           if (!present || c.flag(1))
             *static_cast<VariantSlot*>(dictionary_value(c.self, key.get(), true)) = VariantSlot(value.get());
         }
       }}},
      {"find_key", {{kAny}, {}, [](const Call& c) {
         // Answers the key of the first entry with that value; with no match the result stays nil.
         for (const auto& [key, value] : entries_of(c))
           if (variant_same(value.get(), c.args[0])) return c.answer_copy(key.get());
       }}},
      {"duplicate", {{kBool}, {false}, [](const Call& c) {
         alignas(void*) unsigned char copy[kDictionarySize];
         duplicate_dictionary(copy, c.self, c.flag(0));
         c.answer_typed(kDictionary, copy);
       }}},
  };
  return table;
}

// ---- packed arrays ----

template <GDExtensionVariantType T>
using Element = typename PackedElement<T>::type;

// The script type of a packed array's elements.
template <GDExtensionVariantType T>
constexpr GDExtensionVariantType element_type() {
  // The strict check and the conversion use this type, so element_arg and element_value must
  // branch the same way.
  if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY) return kString;
  else if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY) return GDEXTENSION_VARIANT_TYPE_FLOAT;
  else return kInt;
}

template <GDExtensionVariantType T>
Element<T> element_arg(const Call& c, size_t i) {
  // Narrows to the stored type: 300 given to a byte array is kept as 44, and a FLOAT is rounded to
  // 32 bits. The argument must already have the type element_type names.
  if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY) return StringSlot(c.text(i));
  else if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY) return static_cast<float>(c.number(i));
  else return static_cast<Element<T>>(c.integer(i));
}

template <GDExtensionVariantType T>
godot::Variant element_value(const Element<T>& e) {
  if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY) return godot::String(e.text());
  else if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY) return static_cast<double>(e);
  else return static_cast<int64_t>(e);
}

template <GDExtensionVariantType T>
const Packed<T>& read_of(const Call& c) {
  // An empty packed array may have no box at all, so reads fall back on this shared empty one.
  // Being static, it outlives the returned reference.
  static const Packed<T> kEmpty;
  const Packed<T>* items = packed_read<T>(c.self);
  return items ? *items : kEmpty;
}
template <GDExtensionVariantType T>
Packed<T>& write_of(const Call& c) {
  // Detaches a shared box first, leaving this record as its one holder, so repeated calls within a
  // method return the same vector. A reference from read_of taken before the first write may still
  // point at the old box.
  return packed_write<T>(c.self);
}

template <GDExtensionVariantType T>
int64_t packed_find(const Call& c, int64_t from) {
  const Packed<T>& items = read_of<T>(c);
  // Converted before comparing, so a search for 0.1 in a float array matches the stored 32-bit
  // value, which differs from the 64-bit one.
  const Element<T> wanted = element_arg<T>(c, 0);
  for (int64_t i = std::max<int64_t>(from_end(from, static_cast<int64_t>(items.size())), 0);
       i < static_cast<int64_t>(items.size()); ++i)
    if (items[static_cast<size_t>(i)] == wanted) return i;
  return -1;
}

template <GDExtensionVariantType T>
void answer_packed(const Call& c, Packed<T> items) {
  // packed_new leaves an empty list without a box, which read_of takes as empty.
  alignas(void*) unsigned char record[kPackedArraySize];
  packed_new<T>(record, std::move(items));
  c.answer_typed(T, record);
}

template <GDExtensionVariantType T>
MethodTable packed_methods() {
  constexpr GDExtensionVariantType e = element_type<T>();
  MethodTable table = {
      {"size", {{}, {}, [](const Call& c) { c.answer(static_cast<int64_t>(read_of<T>(c).size())); }}},
      {"is_empty", {{}, {}, [](const Call& c) { c.answer(read_of<T>(c).empty()); }}},
      {"clear", {{}, {}, [](const Call& c) { write_of<T>(c).clear(); }}},
      {"resize", {{kInt}, {}, [](const Call& c) {
         if (c.integer(0) < 0) return c.answer(kErrorInvalidParameter);
         write_of<T>(c).resize(static_cast<size_t>(c.integer(0)));
         c.answer(kOk);
       }}},
      // push_back and append answer whether they failed, as the engine's do.
      {"push_back", {{e}, {}, [](const Call& c) {
         write_of<T>(c).push_back(element_arg<T>(c, 0));
         c.answer(false);
       }}},
      {"append", {{e}, {}, [](const Call& c) {
         write_of<T>(c).push_back(element_arg<T>(c, 0));
         c.answer(false);
       }}},
      {"append_array", {{T}, {}, [](const Call& c) {
         const Packed<T>* tail = packed_read<T>(c.payload(0));
         // Returns before write_of, so adding nothing does not make a shared array take its own
         // copy.
         if (!tail || tail->empty()) return;
         const Packed<T> copy = *tail;  // the array may be appended to itself
         // The first write_of leaves a single holder, so the second returns the same vector and
         // end() belongs to it.
         write_of<T>(c).insert(write_of<T>(c).end(), copy.begin(), copy.end());
       }}},
      {"has", {{e}, {}, [](const Call& c) { c.answer(packed_find<T>(c, 0) >= 0); }}},
      {"find", {{e, kInt}, {int64_t{0}}, [](const Call& c) { c.answer(packed_find<T>(c, c.integer(1))); }}},
      {"count", {{e}, {}, [](const Call& c) {
         const Element<T> wanted = element_arg<T>(c, 0);
         c.answer(static_cast<int64_t>(std::count(read_of<T>(c).begin(), read_of<T>(c).end(), wanted)));
       }}},
      {"get", {{kInt}, {}, [](const Call& c) {
         // The range is tested through read_of, as in set, insert and remove_at below, so a
         // refused index never causes a copy of shared data.
         const int64_t size = static_cast<int64_t>(read_of<T>(c).size());
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at >= size) {
           report_error(out_of_bounds(c.integer(0), size));
           // Answers the element type's empty value (0, 0.0 or empty text), where Array's get
           // leaves nil.
           return c.answer(element_value<T>(Element<T>()));
         }
         c.answer(element_value<T>(read_of<T>(c)[static_cast<size_t>(at)]));
       }}},
      {"set", {{kInt, e}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(read_of<T>(c).size());
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at >= size) return report_error(out_of_bounds(c.integer(0), size));
         write_of<T>(c)[static_cast<size_t>(at)] = element_arg<T>(c, 1);
       }}},
      {"insert", {{kInt, e}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(read_of<T>(c).size());
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at > size) {
           report_error(out_of_bounds(c.integer(0), size + 1));
           return c.answer(kErrorInvalidParameter);
         }
         // One reference serves both begin() and insert, so the iterator comes from the vector
         // being changed.
         Packed<T>& items = write_of<T>(c);
         items.insert(items.begin() + at, element_arg<T>(c, 1));
         c.answer(kOk);
       }}},
      {"remove_at", {{kInt}, {}, [](const Call& c) {
         const int64_t size = static_cast<int64_t>(read_of<T>(c).size());
         const int64_t at = from_end(c.integer(0), size);
         if (at < 0 || at >= size) return report_error(out_of_bounds(c.integer(0), size));
         write_of<T>(c).erase(write_of<T>(c).begin() + at);
       }}},
      {"fill", {{e}, {}, [](const Call& c) {
         const Element<T> value = element_arg<T>(c, 0);
         for (auto& item : write_of<T>(c)) item = value;
       }}},
      {"reverse", {{}, {}, [](const Call& c) { std::reverse(write_of<T>(c).begin(), write_of<T>(c).end()); }}},
      {"duplicate", {{}, {}, [](const Call& c) { answer_packed<T>(c, read_of<T>(c)); }}},
  };
  // Added for byte arrays alone; the other instantiations do not contain this entry.
  if constexpr (T == GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY) {
    table["get_string_from_utf8"] = {{}, {}, [](const Call& c) {
      const Packed<T>& bytes = read_of<T>(c);
      c.answer(godot::String(text_of_utf8(std::string(bytes.begin(), bytes.end()))));
    }};
  }
  // Returned by value; find_method keeps one static copy for each packed type.
  return table;
}

// ---- String and StringName (the methods that read) ----

const std::u32string& self_text(const Call& c) {
  // The two types are read through different functions, so the table they share must get the
  // receiver's text from here and not from string_text directly.
  return c.self_type == kString ? string_text(c.self) : name_text(c.self);
}

const MethodTable& string_methods() {
  static const MethodTable table = {
      {"length", {{}, {}, [](const Call& c) { c.answer(static_cast<int64_t>(self_text(c).size())); }}},
      {"is_empty", {{}, {}, [](const Call& c) { c.answer(self_text(c).empty()); }}},
      {"to_int", {{}, {}, [](const Call& c) { c.answer(godot::Variant(godot::String(self_text(c))).to_int()); }}},
      {"to_float", {{}, {}, [](const Call& c) { c.answer(godot::Variant(godot::String(self_text(c))).to_float()); }}},
      {"substr", {{kInt, kInt}, {int64_t{-1}}, [](const Call& c) {
         const std::u32string& text = self_text(c);
         // A start outside the text is clamped, since std::u32string::substr throws when it lies
         // past the end. Negative starts do not count from the end here: substr(-3, 2) of "hello"
         // gives "he".
         const auto from = static_cast<size_t>(std::clamp<int64_t>(c.integer(0), 0, static_cast<int64_t>(text.size())));
         // A negative count means up to the end. A count that is too large is cut short by substr
         // itself.
         const size_t count = c.integer(1) < 0 ? std::u32string::npos : static_cast<size_t>(c.integer(1));
         c.answer(godot::String(text.substr(from, count)));
       }}},
      {"find", {{kString, kInt}, {int64_t{0}}, [](const Call& c) {
         const std::u32string& text = self_text(c);
         // Here a negative start does count from the end: -2 in "hello" begins at 3. A start past
         // the end makes a non-empty search text not found.
         const int64_t from = std::max<int64_t>(from_end(c.integer(1), static_cast<int64_t>(text.size())), 0);
         const size_t at = text.find(c.text(0), static_cast<size_t>(from));
         c.answer(at == std::u32string::npos ? int64_t{-1} : static_cast<int64_t>(at));
       }}},
      {"contains", {{kString}, {}, [](const Call& c) {
         c.answer(self_text(c).find(c.text(0)) != std::u32string::npos);
       }}},
      {"begins_with", {{kString}, {}, [](const Call& c) { c.answer(self_text(c).starts_with(c.text(0))); }}},
      {"ends_with", {{kString}, {}, [](const Call& c) { c.answer(self_text(c).ends_with(c.text(0))); }}},
      {"to_utf8_buffer", {{}, {}, [](const Call& c) {
         // Named so that begin() and end() below come from the same string.
         const std::string bytes = utf8_of(self_text(c));
         answer_packed<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>(c, Packed<GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>(
                                                                          bytes.begin(), bytes.end()));
       }}},
  };
  return table;
}

// Null stands both for a type without a table and for an unknown name; variant_call reports either
// as an invalid method. The pointer stays valid because the tables are static and are not changed
// once built.
const Method* find_method(GDExtensionVariantType type, const std::string& name) {
  const MethodTable* table = nullptr;
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_ARRAY: table = &array_methods(); break;
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: table = &dictionary_methods(); break;
    case GDEXTENSION_VARIANT_TYPE_STRING:
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME: table = &string_methods(); break;
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY:
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY:
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY:
    case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY:
      table = with_packed(type, []<GDExtensionVariantType T>() -> const MethodTable* {
        // Each instantiation of this lambda has a static table of its own, built when that packed
        // type is first used.
        static const MethodTable methods = packed_methods<T>();
        return &methods;
      });
      break;
    default: return nullptr;
  }
  const auto it = table->find(name);
  return it == table->end() ? nullptr : &it->second;
}

// The engine's checks, in its order: the count, then each argument's type.
GDExtensionCallError check_arguments(const Method& m, const GDExtensionConstVariantPtr* args, GDExtensionInt count) {
  // For Array's find, 3 arguments give TOO_MANY with 2 expected, and none give TOO_FEW with 1
  // expected.
  if (count > static_cast<GDExtensionInt>(m.parameters.size()))
    return {GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS, 0, static_cast<int32_t>(m.parameters.size())};
  if (count < static_cast<GDExtensionInt>(m.required()))
    return {GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, static_cast<int32_t>(m.required())};
  // Only the arguments passed are checked. Defaults skip this test, so the table must give them
  // their parameter's type.
  for (GDExtensionInt i = 0; i < count; ++i)
    if (!converts(variant_type(args[i]), m.parameters[static_cast<size_t>(i)]))
      return {GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT, static_cast<int32_t>(i),
              static_cast<int32_t>(m.parameters[static_cast<size_t>(i)])};
  return {GDEXTENSION_CALL_OK, 0, 0};
}

}  // namespace

void variant_call(GDExtensionVariantPtr p_self, GDExtensionConstStringNamePtr p_method,
                  const GDExtensionConstVariantPtr* p_args, GDExtensionInt p_argument_count,
                  GDExtensionUninitializedVariantPtr r_return, GDExtensionCallError* r_error) {
  // Done before anything can fail, so r_return holds a constructed Variant on every path and the
  // methods can destroy and overwrite it.
  variant_new_nil(r_return);
  const GDExtensionVariantType type = variant_type(p_self);
  const Method* method = find_method(type, name_utf8(p_method));
  // Stands unless a method is found.
  GDExtensionCallError status{GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0};
  if (method) status = check_arguments(*method, p_args, p_argument_count);
  if (status.error == GDEXTENSION_CALL_OK) {
    // Each argument as a Variant of its parameter's type; the defaults fill in after the passed ones.
    std::vector<VariantSlot> converted;
    // call.args keeps pointers into this vector. Each parameter adds at most one slot, so the
    // reservation prevents a reallocation that would leave those pointers dangling.
    converted.reserve(method->parameters.size());
    Call call{variant_payload(p_self), type, {}, r_return};
    for (size_t i = 0; i < method->parameters.size(); ++i) {
      const GDExtensionVariantType wanted = method->parameters[i];
      if (i >= static_cast<size_t>(p_argument_count)) {
        // The defaults belong to the last parameters, so their index is shifted. For Array's find
        // called with one argument, i is 1 and required() is 1, which picks defaults[0].
        call.args.push_back(converted.emplace_back(method->defaults[i - method->required()]).get());
      } else if (wanted == kAny || variant_type(p_args[i]) == wanted) {
        // Already usable, so it is borrowed without a copy.
        call.args.push_back(p_args[i]);
      } else {
        // After the check, only a switch among BOOL, INT and FLOAT, or between String and
        // StringName, gets this far. A FLOAT passed to resize, for example, is turned into an INT
        // here.
        alignas(8) unsigned char typed[kVariantSize];
        typed_from_variant(wanted, typed, p_args[i]);
        VariantSlot& slot = converted.emplace_back();
        destroy(kAny, slot.get());
        variant_from_typed(slot.get(), wanted, typed);
        // The slot has been built from the typed record, which is raw storage with no destructor
        // and has to be released by hand.
        destroy(wanted, typed);
        call.args.push_back(slot.get());
      }
    }
    method->run(call);
  }
  // The caller may pass null when it does not want the status.
  if (r_error) *r_error = status;
}

}  // namespace godot_engine::implementation
