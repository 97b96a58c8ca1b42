// The engine's interface functions as the binding layer looked them up at initialisation, and the
// engine functions behind the value types it wraps, fetched once right after.
#pragma once
#include <cstddef>

#include "gdextension/interface.h"

namespace godot::internal {

// One slot per function of interface_functions.inc, under the name the engine's lookup answers to.
struct InterfaceFunctions {
#define QUILLMERE_INTERFACE_FUNCTION(m_type, m_name, ...) m_type m_name = nullptr;
#include "gdextension/interface_functions.inc"
#undef QUILLMERE_INTERFACE_FUNCTION
};
extern InterfaceFunctions gde;

extern GDExtensionInterfaceGetProcAddress get_proc_address;
extern GDExtensionClassLibraryPtr library;
extern void* token;

// What the layer needs of one engine value type: its default and copy constructors, its destructor
// (null for plain types such as Vector3) and its conversions from and to a Variant.
struct ValueTypeFunctions {
  GDExtensionPtrConstructor construct_default = nullptr;
  GDExtensionPtrConstructor construct_copy = nullptr;
  GDExtensionPtrDestructor destroy = nullptr;
  GDExtensionVariantFromTypeConstructorFunc to_variant = nullptr;
  GDExtensionTypeFromVariantConstructorFunc from_variant = nullptr;
};
extern ValueTypeFunctions value_type[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX];

// Constructors that are not a default or a copy: String from StringName and StringName from String.
extern GDExtensionPtrConstructor string_from_string_name;
extern GDExtensionPtrConstructor string_name_from_string;
extern GDExtensionPtrOperatorEvaluator string_equals;
extern GDExtensionPtrOperatorEvaluator string_name_equals;

// The names of the value types' own methods, reached through variant_call (no hash of theirs is
// published). The StringNames are made once at initialisation and live for the whole process.
enum class ValueMethod {
  SIZE,
  IS_EMPTY,
  HAS,
  ERASE,
  KEYS,
  VALUES,
  GET,
  CLEAR,
  DUPLICATE,
  RESIZE,
  PUSH_BACK,
  APPEND,
  APPEND_ARRAY,
  COUNT
};
GDExtensionConstStringNamePtr value_method_name(ValueMethod method);
const char* value_method_text(ValueMethod method);

// Names and texts the layer hands the engine again and again, alive for the whole process.
GDExtensionConstStringNamePtr empty_string_name();
GDExtensionConstStringPtr empty_string();
GDExtensionConstStringNamePtr ref_counted_name();

// The interface functions the layer looks up, in lookup order (the table the lookup runs over).
size_t interface_lookup_count();
const char* interface_lookup_name(size_t index);

}  // namespace godot::internal
