// The interface functions on values: Variant, String, StringName, the packed arrays, Array and
// Dictionary, their constructors, destructors, conversions and operators, and the printing utility
// functions, with the engine's semantics behind the stand-in's records (records.hpp).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "godot_engine/engine.hpp"
#include "interface_functions.hpp"
#include "records.hpp"
#include "texts.hpp"

namespace godot_engine::implementation {

namespace {

using namespace records;

// The engine's error codes that its string functions answer.
constexpr GDExtensionInt kOk = 0;
// Answered by the _len2 constructors when the text held a malformed sequence or the pointer was
// null; the String is made all the same.
constexpr GDExtensionInt kErrorInvalidData = 30;
// Answered by string_resize for a negative size, with the String left as it was.
constexpr GDExtensionInt kErrorInvalidParameter = 31;
// The one signature of print, print_rich, printerr, push_warning and push_error.
constexpr GDExtensionInt kPrintingHash = 2648703342;
// The engine numbers a type's constructors from 0 (default) and 1 (copy); no type has more than this.
constexpr int kConstructorSlots = 13;

// The length of the tables indexed by type below, and the bound that a type from the extension is
// checked against before it indexes one of them.
constexpr auto kTypes = GDEXTENSION_VARIANT_TYPE_VARIANT_MAX;

// Records the message and returns, unlike fail, which stops the process. It serves for mistakes
// that the caller is told of by a null pointer or an empty value.
void report_error(const std::string& text) { Engine::get().record_print(PrintRecord::ERROR, text); }

// The last argument names the bound in the message: index 5 with size 3 reads "Index p_index = 5
// is out of bounds (size() = 3).".
std::string out_of_bounds(GDExtensionInt index, int64_t size, const char* what = "size()") {
  return "Index p_index = " + std::to_string(index) + " is out of bounds (" + what + " = " + std::to_string(size) +
         ").";
}

// Calls make once for each index from 0 up. The index is passed as an integral_constant, so make
// can read it from the argument's type and use it as a template argument. The array's element type
// is deduced from the results, so they must all have one type; this is why the callers cast their
// function templates to a plain function pointer.
template <typename F, size_t... I>
constexpr auto table_of(std::index_sequence<I...>, F make) {
  return std::array{make(std::integral_constant<size_t, I>{})...};
}

// ---- conversions between a Variant and a typed record ----

template <size_t T>
void from_type(GDExtensionUninitializedVariantPtr variant, GDExtensionTypePtr record) {
  constexpr auto type = static_cast<GDExtensionVariantType>(T);
  // NIL stands for the Variant itself, so the record already is a Variant and is copied as one
  // rather than wrapped in another.
  if constexpr (T == GDEXTENSION_VARIANT_TYPE_NIL) construct_copy(type, variant, record);
  else variant_from_typed(variant, type, record);
}
template <size_t T>
void to_type(GDExtensionUninitializedTypePtr record, GDExtensionVariantPtr variant) {
  typed_from_variant(static_cast<GDExtensionVariantType>(T), record, variant);
}
template <size_t T>
void from_type_missing(GDExtensionUninitializedVariantPtr, GDExtensionTypePtr) {
  fail(std::string("the conversion of a ") + type_name(static_cast<GDExtensionVariantType>(T)) +
       " to a Variant is not implemented");
}
// The counterpart for the other direction; it too fails when called, not when looked up.
template <size_t T>
void to_type_missing(GDExtensionUninitializedTypePtr, GDExtensionVariantPtr) {
  fail(std::string("the conversion of a Variant to a ") + type_name(static_cast<GDExtensionVariantType>(T)) +
       " is not implemented");
}

// ---- constructors and destructors ----

template <size_t T>
void construct_default_of(GDExtensionUninitializedTypePtr record, const GDExtensionConstTypePtr*) {
  construct_default(static_cast<GDExtensionVariantType>(T), record);
}
template <size_t T>
void construct_copy_of(GDExtensionUninitializedTypePtr record, const GDExtensionConstTypePtr* args) {
  // args holds one pointer for each argument; the copy constructor's only argument is a record of
  // the same type T.
  construct_copy(static_cast<GDExtensionVariantType>(T), record, args[0]);
}
// A value of type T from one argument of type From, by the engine's conversion.
template <GDExtensionVariantType T, GDExtensionVariantType From>
void construct_converted(GDExtensionUninitializedTypePtr record, const GDExtensionConstTypePtr* args) {
  // The source record is read into a godot::Variant and the new record is made from that value.
  // One template thus covers String from StringName, StringName from String and the packed arrays
  // from an Array.
  typed_from_value(T, record, value_of_typed(From, args[0]));
}
void vector3_from_components(GDExtensionUninitializedTypePtr record, const GDExtensionConstTypePtr* args) {
  // Components arrive as the engine's script floats (doubles), as in every pointer call.
  float xyz[3];
  for (int i = 0; i < 3; ++i) {
    double component;
    std::memcpy(&component, args[i], sizeof component);
    // The value is narrowed here, so a component that a float cannot hold exactly, such as 0.1, is
    // rounded.
    xyz[i] = static_cast<float>(component);
  }
  // Three floats without padding fill the 12 bytes of a Vector3 record. The bytes are copied
  // because the record may sit at any address.
  std::memcpy(record, xyz, sizeof xyz);
}
// One instance exists for each type and slot, so that the message can name both; the function
// pointer's signature leaves no other way to pass them.
template <size_t T, size_t I>
void constructor_missing(GDExtensionUninitializedTypePtr, const GDExtensionConstTypePtr*) {
  fail(std::string("constructor ") + std::to_string(I) + " of " + type_name(static_cast<GDExtensionVariantType>(T)) +
       " is not implemented");
}
template <size_t T>
void destroy_of(GDExtensionTypePtr record) {
  destroy(static_cast<GDExtensionVariantType>(T), record);
}
template <size_t T>
void destructor_missing(GDExtensionTypePtr) {
  fail(std::string("the destructor of ") + type_name(static_cast<GDExtensionVariantType>(T)) + " is not implemented");
}

// Types whose records own nothing: the engine offers no destructor for them.
bool is_plain(GDExtensionVariantType type) {
  switch (type) {
    // NIL is listed because it stands for a Variant, whose payload may be a pointer to a box.
    case GDEXTENSION_VARIANT_TYPE_NIL:
    case GDEXTENSION_VARIANT_TYPE_STRING:
    case GDEXTENSION_VARIANT_TYPE_STRING_NAME:
    case GDEXTENSION_VARIANT_TYPE_NODE_PATH:
    case GDEXTENSION_VARIANT_TYPE_CALLABLE:
    case GDEXTENSION_VARIANT_TYPE_SIGNAL:
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY:
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return false;
    // This leans on the order of the enum: a type before the packed arrays owns nothing unless it
    // is listed above, while the packed arrays, which end the enum, own their elements.
    default: return type < GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY || type == GDEXTENSION_VARIANT_TYPE_OBJECT;
  }
}

// Picks the constructor of type T for a slot number. Implemented slots are tried first and
// whatever is left falls through to a stub that fails when called. The index must lie within
// kConstructorSlots, which variant_get_ptr_constructor checks beforehand.
template <size_t T>
GDExtensionPtrConstructor constructor_at(int32_t index) {
  constexpr auto type = static_cast<GDExtensionVariantType>(T);
  // NIL would mean the Variant itself to the record functions, so it is kept out here and its
  // slots all end at the failing stubs.
  if (is_supported(type) && type != GDEXTENSION_VARIANT_TYPE_NIL) {
    if (index == 0) return construct_default_of<T>;
    if (index == 1) return construct_copy_of<T>;
  }
  if (type == GDEXTENSION_VARIANT_TYPE_STRING && index == 2)
    return construct_converted<GDEXTENSION_VARIANT_TYPE_STRING, GDEXTENSION_VARIANT_TYPE_STRING_NAME>;
  if (type == GDEXTENSION_VARIANT_TYPE_STRING_NAME && index == 2)
    return construct_converted<GDEXTENSION_VARIANT_TYPE_STRING_NAME, GDEXTENSION_VARIANT_TYPE_STRING>;
  // Slot 3 takes three separate components; slot 2 of Vector3 is left to the stubs.
  if (type == GDEXTENSION_VARIANT_TYPE_VECTOR3 && index == 3) return vector3_from_components;
  // The compile-time test keeps the conversion from an Array from being instantiated for types
  // before the packed arrays.
  if constexpr (T >= GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY) {
    if (is_supported(type) && index == 2) return construct_converted<type, GDEXTENSION_VARIANT_TYPE_ARRAY>;
  }
  // Each type T has a table of its own, built the first time a slot of that type falls through to
  // here.
  static const auto kMissing = table_of(std::make_index_sequence<kConstructorSlots>{}, [](auto i) {
    return static_cast<GDExtensionPtrConstructor>(constructor_missing<T, decltype(i)::value>);
  });
  return kMissing[static_cast<size_t>(index)];
}

// ---- operators ----

bool is_number(GDExtensionVariantType t) {
  // BOOL is not counted as a number, so a bool and an int have no order, and whether they are
  // equal is left to variant_same.
  return t == GDEXTENSION_VARIANT_TYPE_INT || t == GDEXTENSION_VARIANT_TYPE_FLOAT;
}
bool is_text(GDExtensionVariantType t) {
  // Either kind of text may stand on either side, so a String can be ordered against a StringName.
  return t == GDEXTENSION_VARIANT_TYPE_STRING || t == GDEXTENSION_VARIANT_TYPE_STRING_NAME;
}

// -1, 0 or 1 for two numbers or two texts; false when the pair has no order.
bool order_of(const void* a, const void* b, int& order) {
  const GDExtensionVariantType ta = variant_type(a), tb = variant_type(b);
  if (is_number(ta) && is_number(tb)) {
    const godot::Variant x = value_of_variant(a), y = value_of_variant(b);
    // Two ints are compared as ints because a double holds whole numbers exactly only up to 2^53:
    // 9007199254740992 and 9007199254740993 would come out equal as doubles. A mixed pair is
    // compared as floats.
    if (ta == GDEXTENSION_VARIANT_TYPE_INT && tb == GDEXTENSION_VARIANT_TYPE_INT) {
      order = x.to_int() < y.to_int() ? -1 : x.to_int() > y.to_int() ? 1 : 0;
    } else {
      order = x.to_float() < y.to_float() ? -1 : x.to_float() > y.to_float() ? 1 : 0;
    }
    return true;
  }
  if (is_text(ta) && is_text(tb)) {
    const std::u32string x = value_of_variant(a).stringify().code_points();
    const std::u32string y = value_of_variant(b).stringify().code_points();
    // Texts are ordered by code point and not by alphabet: "Zebra" comes before "apple", since Z
    // is 0x5A and a is 0x61.
    order = x < y ? -1 : x > y ? 1 : 0;
    return true;
  }
  return false;
}

// The result of a comparison, or false when the engine has no such operator for the pair.
bool evaluate_comparison(GDExtensionVariantOperator op, const void* a, const void* b, bool& result) {
  // Stays 0 when the pair has no order; the ordering cases below then return false, which tells
  // the caller to disregard the result.
  int order = 0;
  const bool ordered = order_of(a, b, order);
  const bool numbers = is_number(variant_type(a)) && is_number(variant_type(b));
  switch (op) {
    // Numbers go by their order, so that int 1 equals float 1.0; variant_same asks for the same
    // type and would refuse the pair. Any two values can be tested for equality, so this case and
    // the next always return true.
    case GDEXTENSION_VARIANT_OP_EQUAL: result = numbers ? order == 0 : variant_same(a, b); return true;
    case GDEXTENSION_VARIANT_OP_NOT_EQUAL: result = numbers ? order != 0 : !variant_same(a, b); return true;
    case GDEXTENSION_VARIANT_OP_LESS: result = order < 0; return ordered;
    case GDEXTENSION_VARIANT_OP_LESS_EQUAL: result = order <= 0; return ordered;
    case GDEXTENSION_VARIANT_OP_GREATER: result = order > 0; return ordered;
    case GDEXTENSION_VARIANT_OP_GREATER_EQUAL: result = order >= 0; return ordered;
    // Arithmetic, logic and the other operators end here with the result untouched.
    default: return false;
  }
}

// The comparisons are taken to be the first operators of the enum, so that an operator's value can
// serve directly as an index into a table of this length.
constexpr int kComparisons = GDEXTENSION_VARIANT_OP_GREATER_EQUAL + 1;

// A comparison of two typed records, its result one GDExtensionBool byte.
template <size_t Op, size_t A, size_t B>
void ptr_compare(GDExtensionConstTypePtr a, GDExtensionConstTypePtr b, GDExtensionTypePtr result) {
  // Scratch Variants for the two operands. Wrapping the typed records lets this path use
  // evaluate_comparison, so a pointer call and variant_evaluate follow the same rules.
  alignas(8) unsigned char va[kVariantSize], vb[kVariantSize];
  variant_from_typed(va, static_cast<GDExtensionVariantType>(A), a);
  variant_from_typed(vb, static_cast<GDExtensionVariantType>(B), b);
  bool value = false;
  // The return value can be ignored: comparison_for hands out an ordering only for types that have
  // one, and equality is defined for every pair.
  evaluate_comparison(static_cast<GDExtensionVariantOperator>(Op), va, vb, value);
  // The scratch Variants hold copies, which for a String or an Array refer to a box, so both must
  // be destroyed once the result is known. The caller's own records stay alive.
  destroy(GDEXTENSION_VARIANT_TYPE_NIL, va);
  destroy(GDEXTENSION_VARIANT_TYPE_NIL, vb);
  const GDExtensionBool byte = value ? 1 : 0;
  // Exactly one byte is written, since the caller's result slot need not be larger than a
  // GDExtensionBool.
  std::memcpy(result, &byte, sizeof byte);
}

// Comparisons of two records of one type (and int with float), which is what extensions ask for.
template <size_t Op>
GDExtensionPtrOperatorEvaluator comparison_for(GDExtensionVariantType a, GDExtensionVariantType b) {
  // The two mixed pairs must be dealt with before the test that turns away differing types.
  if (a == GDEXTENSION_VARIANT_TYPE_INT && b == GDEXTENSION_VARIANT_TYPE_FLOAT)
    return ptr_compare<Op, GDEXTENSION_VARIANT_TYPE_INT, GDEXTENSION_VARIANT_TYPE_FLOAT>;
  if (a == GDEXTENSION_VARIANT_TYPE_FLOAT && b == GDEXTENSION_VARIANT_TYPE_INT)
    return ptr_compare<Op, GDEXTENSION_VARIANT_TYPE_FLOAT, GDEXTENSION_VARIANT_TYPE_INT>;
  // Null tells the extension that there is no evaluator for the pair. That includes String with
  // StringName, which can still be compared as Variants through variant_evaluate.
  if (a != b || !is_supported(a) || a == GDEXTENSION_VARIANT_TYPE_NIL) return nullptr;
  // Holds an entry for every type, supported or not, to keep the index simple. The checks around
  // it decide which entries can be handed out.
  static const auto kSameType = table_of(std::make_index_sequence<kTypes>{}, [](auto t) {
    return static_cast<GDExtensionPtrOperatorEvaluator>(ptr_compare<Op, decltype(t)::value, decltype(t)::value>);
  });
  // EQUAL and NOT_EQUAL come before LESS in the enum, so everything from LESS on needs an order.
  // Two Arrays, for example, get an evaluator for EQUAL but null for LESS.
  const bool ordered_only = Op >= GDEXTENSION_VARIANT_OP_LESS;
  if (ordered_only && !is_number(a) && !is_text(a)) return nullptr;
  return kSameType[a];
}

// ---- printing ----

std::string joined_text(const GDExtensionConstTypePtr* args, int32_t count) {
  std::string text;
  // Nothing is put between the arguments: the int 1 followed by the text "a" gives "1a". Each
  // argument is a pointer to a Variant.
  for (int32_t i = 0; i < count; ++i) text += value_of_variant(args[i]).stringify().utf8().data;
  return text;
}
template <PrintRecord::Kind Kind>
void utility_print(GDExtensionTypePtr, const GDExtensionConstTypePtr* args, int32_t count) {
  // A whole call becomes one record, however many arguments it has. The return slot goes unused,
  // as these functions return nothing.
  Engine::get().record_print(Kind, joined_text(args, count));
}

// ---- strings ----

void new_string(GDExtensionUninitializedStringPtr dest, std::u32string text) { string_new(dest, std::move(text)); }

template <typename Unit>
GDExtensionInt write_units(const std::basic_string<Unit>& units, Unit* out, GDExtensionInt max) {
  const auto length = static_cast<GDExtensionInt>(units.size());
  // At most max units are copied and no terminator is added. The full length is returned even so:
  // five units with a max of 3 copy three and answer 5. A caller can therefore pass a null buffer
  // first to learn the size it needs.
  if (out && max > 0) std::memcpy(out, units.data(), static_cast<size_t>(std::min(length, max)) * sizeof(Unit));
  return length;
}

// Index 0 to length: the engine's text keeps its terminator at index length.
bool string_index_ok(GDExtensionInt index, size_t length) {
  // For a text of length 3, index 3 is accepted and index 4 is reported against "length() + 1 =
  // 4". The sign is tested first because the cast would turn a negative index into a huge one.
  if (index >= 0 && static_cast<size_t>(index) <= length) return true;
  report_error(out_of_bounds(index, static_cast<int64_t>(length) + 1, "length() + 1"));
  return false;
}

template <typename Element>
Element* packed_index(GDExtensionVariantType type, const void* self, GDExtensionInt index, bool write) {
  // packed_element takes a mutable pointer for reading as well, so the const is cast away here,
  // and write tells it which kind of access is meant.
  void* element = packed_element(type, const_cast<void*>(self), index, write);
  // Null is how packed_element answers an index out of range. The error is recorded and the null
  // is passed on, so the extension has to check the pointer.
  if (!element) report_error(out_of_bounds(index, packed_size(type, self)));
  return static_cast<Element*>(element);
}

}  // namespace

// ---- memory, messages, version ----

void get_godot_version(GDExtensionGodotVersion* r_version) { *r_version = Engine::get().options().version; }
// Blocks from here go back through mem_free; the two must stay a matching pair of malloc and free.
void* mem_alloc(size_t bytes) { return std::malloc(bytes); }
void mem_free(void* pointer) { std::free(pointer); }
// Only the description is recorded, as an empty text when it is null; the remaining arguments are
// dropped.
void print_error(const char* description, const char*, const char*, int32_t, GDExtensionBool) {
  Engine::get().record_print(PrintRecord::ERROR, description ? description : "");
}
void print_warning(const char* description, const char*, const char*, int32_t, GDExtensionBool) {
  Engine::get().record_print(PrintRecord::WARNING, description ? description : "");
}

// ---- Variant ----

void variant_new_copy(GDExtensionUninitializedVariantPtr r_dest, GDExtensionConstVariantPtr p_src) {
  construct_copy(GDEXTENSION_VARIANT_TYPE_NIL, r_dest, p_src);
}
// The records:: prefix is needed: the bare name would find this very function, which would then
// call itself without end. The same holds for variant_booleanize below.
void variant_new_nil(GDExtensionUninitializedVariantPtr r_dest) { records::variant_new_nil(r_dest); }
void variant_destroy(GDExtensionVariantPtr p_self) { destroy(GDEXTENSION_VARIANT_TYPE_NIL, p_self); }
GDExtensionVariantType variant_get_type(GDExtensionConstVariantPtr p_self) { return variant_type(p_self); }
GDExtensionBool variant_booleanize(GDExtensionConstVariantPtr p_self) {
  return records::variant_booleanize(p_self) ? 1 : 0;
}
void variant_stringify(GDExtensionConstVariantPtr p_self, GDExtensionStringPtr r_ret) {
  new_string(r_ret, value_of_variant(p_self).stringify().code_points());
}

void variant_evaluate(GDExtensionVariantOperator p_op, GDExtensionConstVariantPtr p_a, GDExtensionConstVariantPtr p_b,
                      GDExtensionUninitializedVariantPtr r_return, GDExtensionBool* r_valid) {
  bool result = false;
  const bool valid = evaluate_comparison(p_op, p_a, p_b, result);
  // The return slot arrives uninitialized, so it is made Nil first; an operator that does not
  // apply then still leaves a Variant the caller can destroy. A valid result is written over the
  // Nil, which owns nothing that could leak.
  records::variant_new_nil(r_return);
  if (valid) variant_from_value(r_return, godot::Variant(result));
  // The caller may pass null when it does not want to know whether the operator applied.
  if (r_valid) *r_valid = valid ? 1 : 0;
}

GDExtensionVariantFromTypeConstructorFunc get_variant_from_type_constructor(GDExtensionVariantType p_type) {
  static const auto kTable = table_of(std::make_index_sequence<kTypes>{}, [](auto t) {
    constexpr auto type = static_cast<GDExtensionVariantType>(decltype(t)::value);
    return is_supported(type) ? static_cast<GDExtensionVariantFromTypeConstructorFunc>(from_type<decltype(t)::value>)
                              : from_type_missing<decltype(t)::value>;
  });
  // Null is answered only for a number outside the enum; an unsupported type gets its stub
  // instead.
  return p_type >= 0 && p_type < kTypes ? kTable[p_type] : nullptr;
}

GDExtensionTypeFromVariantConstructorFunc get_variant_to_type_constructor(GDExtensionVariantType p_type) {
  static const auto kTable = table_of(std::make_index_sequence<kTypes>{}, [](auto t) {
    constexpr auto type = static_cast<GDExtensionVariantType>(decltype(t)::value);
    return is_supported(type) ? static_cast<GDExtensionTypeFromVariantConstructorFunc>(to_type<decltype(t)::value>)
                              : to_type_missing<decltype(t)::value>;
  });
  return p_type >= 0 && p_type < kTypes ? kTable[p_type] : nullptr;
}

GDExtensionPtrConstructor variant_get_ptr_constructor(GDExtensionVariantType p_type, int32_t p_constructor) {
  // Null for a type or slot that cannot exist. A slot in range that is not implemented gives a
  // stub instead, which names itself when it is called.
  if (p_type < 0 || p_type >= kTypes || p_constructor < 0 || p_constructor >= kConstructorSlots) return nullptr;
  // The choice takes two steps: the table goes from the type to its constructor_at, and that
  // function then goes from the slot to the constructor.
  static const auto kTable = table_of(std::make_index_sequence<kTypes>{}, [](auto t) {
    return static_cast<GDExtensionPtrConstructor (*)(int32_t)>(constructor_at<decltype(t)::value>);
  });
  return kTable[p_type](p_constructor);
}

GDExtensionPtrDestructor variant_get_ptr_destructor(GDExtensionVariantType p_type) {
  // For a plain type null is the proper answer and means that there is nothing to destroy.
  if (p_type < 0 || p_type >= kTypes || is_plain(p_type)) return nullptr;
  // Plain types have entries too, which keeps the index equal to the type, but the check above
  // returns before they can be used.
  static const auto kTable = table_of(std::make_index_sequence<kTypes>{}, [](auto t) {
    constexpr auto type = static_cast<GDExtensionVariantType>(decltype(t)::value);
    return is_supported(type) ? static_cast<GDExtensionPtrDestructor>(destroy_of<decltype(t)::value>)
                              : destructor_missing<decltype(t)::value>;
  });
  return kTable[p_type];
}

GDExtensionPtrOperatorEvaluator variant_get_ptr_operator_evaluator(GDExtensionVariantOperator p_operator,
                                                                   GDExtensionVariantType p_type_a,
                                                                   GDExtensionVariantType p_type_b) {
  // Operators past the comparisons have no typed evaluator here and are answered with null.
  if (p_operator < 0 || p_operator >= kComparisons) return nullptr;
  // The operator picks an instance of comparison_for, and that instance picks the evaluator by the
  // two types.
  static const auto kByOperator = table_of(std::make_index_sequence<kComparisons>{}, [](auto op) {
    return static_cast<GDExtensionPtrOperatorEvaluator (*)(GDExtensionVariantType, GDExtensionVariantType)>(
        comparison_for<decltype(op)::value>);
  });
  return kByOperator[p_operator](p_type_a, p_type_b);
}

GDExtensionPtrUtilityFunction variant_get_ptr_utility_function(GDExtensionConstStringNamePtr p_function,
                                                               GDExtensionInt p_hash) {
  // The hash stands for the signature, and a function with another signature could not be called
  // through utility_print, so a mismatch is turned away before the name is read.
  if (p_hash != kPrintingHash) return nullptr;
  const std::string name = name_utf8(p_function);
  // These three are recorded alike as lines; printerr does not count as an error in the record.
  if (name == "print" || name == "print_rich" || name == "printerr") return utility_print<PrintRecord::LINE>;
  if (name == "push_warning") return utility_print<PrintRecord::WARNING>;
  if (name == "push_error") return utility_print<PrintRecord::ERROR>;
  return nullptr;
}

// ---- String ----

void string_new_with_latin1_chars(GDExtensionUninitializedStringPtr r_dest, const char* p_contents) {
  new_string(r_dest, texts::from_latin1(p_contents, -1));
}
void string_new_with_utf8_chars(GDExtensionUninitializedStringPtr r_dest, const char* p_contents) {
  // This form has no way to report malformed text, so the flag is dropped and the only trace is
  // U+FFFD in the String.
  bool valid = true;
  new_string(r_dest, texts::from_utf8(p_contents, -1, valid));
}
void string_new_with_latin1_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char* p_contents,
                                          GDExtensionInt p_size) {
  new_string(r_dest, texts::from_latin1(p_contents, p_size));
}
void string_new_with_utf8_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char* p_contents,
                                        GDExtensionInt p_size) {
  string_new_with_utf8_chars_and_len2(r_dest, p_contents, p_size);
}
GDExtensionInt string_new_with_utf8_chars_and_len2(GDExtensionUninitializedStringPtr r_dest, const char* p_contents,
                                                   GDExtensionInt p_size) {
  bool valid = true;
  // The String is made before validity is looked at, so the caller owns a String to destroy even
  // when the answer is an error. A null p_contents gives an empty String and kErrorInvalidData.
  new_string(r_dest, texts::from_utf8(p_contents, p_size, valid));
  return valid ? kOk : kErrorInvalidData;
}
void string_new_with_utf16_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char16_t* p_contents,
                                         GDExtensionInt p_char_count) {
  // The last argument makes little-endian the byte order for text without a mark, whatever machine
  // this runs on.
  string_new_with_utf16_chars_and_len2(r_dest, p_contents, p_char_count, 1);
}
GDExtensionInt string_new_with_utf16_chars_and_len2(GDExtensionUninitializedStringPtr r_dest,
                                                    const char16_t* p_contents, GDExtensionInt p_char_count,
                                                    GDExtensionBool p_default_little_endian) {
  bool valid = true;
  new_string(r_dest, texts::from_utf16(p_contents, p_char_count, p_default_little_endian != 0, valid));
  return valid ? kOk : kErrorInvalidData;
}

GDExtensionInt string_to_latin1_chars(GDExtensionConstStringPtr p_self, char* r_text, GDExtensionInt p_max) {
  return write_units(texts::to_latin1(string_text(p_self)), r_text, p_max);
}
GDExtensionInt string_to_utf8_chars(GDExtensionConstStringPtr p_self, char* r_text, GDExtensionInt p_max) {
  return write_units(texts::to_utf8(string_text(p_self)), r_text, p_max);
}
GDExtensionInt string_to_utf16_chars(GDExtensionConstStringPtr p_self, char16_t* r_text, GDExtensionInt p_max) {
  // Both p_max and the result count UTF-16 units, not bytes or code points: U+1F600 counts as two.
  return write_units(texts::to_utf16(string_text(p_self)), r_text, p_max);
}

char32_t* string_operator_index(GDExtensionStringPtr p_self, GDExtensionInt p_index) {
  // The index is checked on the shared text first, so a bad one returns before the String is
  // detached.
  if (!string_index_ok(p_index, string_text(p_self).size())) return nullptr;
  // The text is detached from other Strings that share its box, so a write through the pointer
  // changes this String alone. The pointer must not be kept across a later change of length, which
  // can move the text.
  return string_writable(p_self).data() + p_index;
}
const char32_t* string_operator_index_const(GDExtensionConstStringPtr p_self, GDExtensionInt p_index) {
  const std::u32string& text = string_text(p_self);
  if (!string_index_ok(p_index, text.size())) return nullptr;
  return text.data() + p_index;
}

void string_operator_plus_eq_string(GDExtensionStringPtr p_self, GDExtensionConstStringPtr p_b) {
  // A copy and not a reference, because p_b may be p_self or share its box, and the text is then
  // changed while it is being appended.
  const std::u32string tail = string_text(p_b);
  // An empty tail changes nothing, so the String is not detached for it.
  if (!tail.empty()) string_writable(p_self) += tail;
}
void string_operator_plus_eq_cstr(GDExtensionStringPtr p_self, const char* p_b) {
  // The bytes are read as Latin-1, so each one becomes one code point even if they were meant as
  // UTF-8.
  const std::u32string tail = texts::from_latin1(p_b, -1);
  if (!tail.empty()) string_writable(p_self) += tail;
}
void string_operator_plus_eq_char(GDExtensionStringPtr p_self, char32_t p_b) { string_writable(p_self) += p_b; }

// Size 6 leaves five code points, and sizes 0 and 1 both leave none. Growing fills the new places
// with NULs, and shrinking cuts off the end.
GDExtensionInt string_resize(GDExtensionStringPtr p_self, GDExtensionInt p_resize) {
  if (p_resize < 0) return kErrorInvalidParameter;
  // The size counts the terminator, as the engine's does.
  string_writable(p_self).resize(p_resize > 0 ? static_cast<size_t>(p_resize - 1) : 0, U'\0');
  return kOk;
}

// ---- StringName ----

void string_name_new_with_latin1_chars(GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents,
                                       GDExtensionBool p_is_static) {
  string_name_new(r_dest, texts::from_latin1(p_contents, -1), p_is_static != 0);
}
void string_name_new_with_utf8_chars(GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents) {
  // Malformed text is not reported here; the name is made with U+FFFD in it.
  bool valid = true;
  string_name_new(r_dest, texts::from_utf8(p_contents, -1, valid));
}
void string_name_new_with_utf8_chars_and_len(GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents,
                                             GDExtensionInt p_size) {
  bool valid = true;
  string_name_new(r_dest, texts::from_utf8(p_contents, p_size, valid));
}

// ---- packed arrays ----

uint8_t* packed_byte_array_operator_index(GDExtensionTypePtr p_self, GDExtensionInt p_index) {
  // Asks for write access, which matters because packed arrays are copy-on-write; the const form
  // below asks only to read.
  return packed_index<uint8_t>(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, p_self, p_index, true);
}
const uint8_t* packed_byte_array_operator_index_const(GDExtensionConstTypePtr p_self, GDExtensionInt p_index) {
  return packed_index<uint8_t>(GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, p_self, p_index, false);
}
float* packed_float32_array_operator_index(GDExtensionTypePtr p_self, GDExtensionInt p_index) {
  return packed_index<float>(GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY, p_self, p_index, true);
}
const float* packed_float32_array_operator_index_const(GDExtensionConstTypePtr p_self, GDExtensionInt p_index) {
  return packed_index<float>(GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY, p_self, p_index, false);
}
int64_t* packed_int64_array_operator_index(GDExtensionTypePtr p_self, GDExtensionInt p_index) {
  return packed_index<int64_t>(GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, p_self, p_index, true);
}
const int64_t* packed_int64_array_operator_index_const(GDExtensionConstTypePtr p_self, GDExtensionInt p_index) {
  return packed_index<int64_t>(GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, p_self, p_index, false);
}
GDExtensionStringPtr packed_string_array_operator_index(GDExtensionTypePtr p_self, GDExtensionInt p_index) {
  // The element is itself a String record, opaque to the extension, so its address is returned
  // untyped, to be used with the String functions.
  return packed_index<void>(GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY, p_self, p_index, true);
}
// The pointer comes back mutable here as well, though only read access was asked for, so the
// caller must not change the String through it.
GDExtensionStringPtr packed_string_array_operator_index_const(GDExtensionConstTypePtr p_self,
                                                              GDExtensionInt p_index) {
  return packed_index<void>(GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY, p_self, p_index, false);
}

// ---- Array and Dictionary ----

GDExtensionVariantPtr array_operator_index(GDExtensionTypePtr p_self, GDExtensionInt p_index) {
  void* element = array_element(p_self, p_index);
  // The size is looked up only for the message; array_element has already checked the range. The
  // null then goes back to the extension.
  if (!element) report_error(out_of_bounds(p_index, array_size(p_self)));
  return element;
}
GDExtensionVariantPtr array_operator_index_const(GDExtensionConstTypePtr p_self, GDExtensionInt p_index) {
  // An Array is a shared reference with no copy to detach before a write, so both forms need the
  // same lookup and the cast changes nothing.
  return array_operator_index(const_cast<void*>(p_self), p_index);
}

GDExtensionVariantPtr dictionary_operator_index(GDExtensionTypePtr p_self, GDExtensionConstVariantPtr p_key) {
  // A missing key is added, so even a mere read through this form can make the dictionary grow.
  return dictionary_value(p_self, p_key, true);
}
GDExtensionVariantPtr dictionary_operator_index_const(GDExtensionConstTypePtr p_self, GDExtensionConstVariantPtr p_key) {
  // The const form must not add the key, so it asks for no insertion and treats null as absent.
  if (void* value = dictionary_value(const_cast<void*>(p_self), p_key, false)) return value;
  // The engine answers a missing key with its one empty Variant, and says so.
  report_error("Bug: Dictionary::operator[] used when there was no value for the given key, please report.");
  // Made on the first miss and kept for the life of the process, so every miss returns the same
  // address. The caller must neither write to it nor destroy it, or later misses would no longer
  // find a Nil there.
  static void* const kNil = [] {
    void* nil = allocate(kVariantSize);
    records::variant_new_nil(nil);
    return nil;
  }();
  return kNil;
}

}  // namespace godot_engine::implementation
