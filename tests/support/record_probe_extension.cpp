// A tiny extension written against the engine's interface alone (no binding layer), so that the engine
// stand-in's side of every boundary can be checked by itself: class and method registration with
// StringName records, Variant calls and pointer calls with the engine's records, the to-string callback.
#include <cstring>
#include <initializer_list>

#include "gdextension/interface.h"

namespace {

// Registers one class derived from RefCounted, with three methods, through the C interface. The
// exported entry function stores the lookup and the library handle, which everything else here
// needs, and hands the engine initialize and deinitialize. At the scene level initialize builds
// the shared names and then registers the class and its methods; deinitialize undoes this. Each
// method has a Variant entry and a pointer entry. The Variant entries construct their result in
// the return slot, while the pointer entries that return a String or a Variant first destroy the
// value already there.
GDExtensionInterfaceGetProcAddress g_lookup = nullptr;
GDExtensionClassLibraryPtr g_library = nullptr;

// The caller pairs F with name by hand. The cast checks nothing, so a wrong pair still compiles
// and then calls through the wrong signature.
template <typename F>
F function(const char* name) {
  return reinterpret_cast<F>(g_lookup(name));
}

// The records this extension keeps: opaque blocks of the published sizes.
struct alignas(void*) NameRecord {
  // A StringName is one pointer wide: 8 bytes in a 64-bit build, 4 in a 32-bit one.
  unsigned char bytes[sizeof(void*)];
};
struct alignas(8) VariantRecord {
  // A Variant takes 24 bytes in single-precision builds of either pointer size, so this does not
  // scale with sizeof(void*).
  unsigned char bytes[24];
};

// Filled by initialize and destroyed by deinitialize. Registration passes the addresses of these
// records, and count_of reads g_size_name on each call, so they must stay alive between the two.
NameRecord g_class_name, g_parent_name, g_empty_name;
NameRecord g_echo_name, g_shout_name, g_count_name, g_value_name, g_size_name;
// An empty String, not a StringName, used as the hint string of each property.
alignas(void*) unsigned char g_empty_hint[sizeof(void*)];

struct Instance {
  GDExtensionObjectPtr object;
};

// Constructs over whatever the record holds without destroying it, so each record may be filled
// only once per initialize.
void make_name(NameRecord& record, const char* text) {
  // The final 0 says the text is not static, so the engine keeps its own copy instead of the
  // pointer.
  function<GDExtensionInterfaceStringNameNewWithLatin1Chars>("string_name_new_with_latin1_chars")(record.bytes, text,
                                                                                                   0);
}

// echo(value: Variant) -> Variant
void echo_call(void*, GDExtensionClassInstancePtr, const GDExtensionConstVariantPtr* args, GDExtensionInt count,
               GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) {
  // The error record carries the argument index 0 and the expected count 1; r_return stays
  // untouched on this path.
  if (count < 1) {
    *r_error = {GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, 1};
    return;
  }
  function<GDExtensionInterfaceVariantNewCopy>("variant_new_copy")(r_return, args[0]);
  r_error->error = GDEXTENSION_CALL_OK;
}
void echo_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret) {
  // The slot of a pointer call already holds a live Variant. Copying over it without this destroy
  // would leak what it refers to.
  function<GDExtensionInterfaceVariantDestroy>("variant_destroy")(r_ret);
  function<GDExtensionInterfaceVariantNewCopy>("variant_new_copy")(r_ret, args[0]);
}

// shout(text: String) -> String: the text and "!"
void shout_into(GDExtensionStringPtr result, GDExtensionConstStringPtr text) {
  // Constructor 1 of String is the copy constructor; it takes its arguments as an array of
  // pointers, here just one. The result must be raw memory, since nothing in it is released first.
  const GDExtensionConstTypePtr copy_args[] = {text};
  function<GDExtensionInterfaceVariantGetPtrConstructor>("variant_get_ptr_constructor")(GDEXTENSION_VARIANT_TYPE_STRING,
                                                                                         1)(result, copy_args);
  alignas(void*) unsigned char mark[sizeof(void*)];
  function<GDExtensionInterfaceStringNewWithLatin1CharsAndLen>("string_new_with_latin1_chars_and_len")(mark, "!", 1);
  // Appending leaves mark a separate String that this function still owns, hence the destructor
  // call after it.
  function<GDExtensionInterfaceStringOperatorPlusEqString>("string_operator_plus_eq_string")(result, mark);
  function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(GDEXTENSION_VARIANT_TYPE_STRING)(
      mark);
}
void shout_call(void*, GDExtensionClassInstancePtr, const GDExtensionConstVariantPtr* args, GDExtensionInt,
                GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) {
  // Raw storage for two Strings: the conversion constructs text and shout_into constructs result.
  // Both are destroyed below, because the Variant made from result holds its own reference.
  alignas(void*) unsigned char text[sizeof(void*)], result[sizeof(void*)];
  function<GDExtensionInterfaceGetVariantToTypeConstructor>("get_variant_to_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_STRING)(text, const_cast<GDExtensionVariantPtr>(args[0]));
  shout_into(result, text);
  function<GDExtensionInterfaceGetVariantFromTypeConstructor>("get_variant_from_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_STRING)(r_return, result);
  auto destroy = function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_STRING);
  destroy(text);
  destroy(result);
  r_error->error = GDEXTENSION_CALL_OK;
}
void shout_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret) {
  // shout_into constructs over its target, so the String already in the return slot has to be
  // released first.
  function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(GDEXTENSION_VARIANT_TYPE_STRING)(
      r_ret);
  shout_into(r_ret, args[0]);
}

// count(bytes: PackedByteArray) -> int, through the value type's own method
int64_t count_of(GDExtensionConstTypePtr bytes) {
  // Wraps the array in a Variant, calls the engine's "size" on it and unwraps the answer. The
  // caller's array is only copied from and stays the caller's to destroy.
  VariantRecord self, result;
  function<GDExtensionInterfaceGetVariantFromTypeConstructor>("get_variant_from_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY)(self.bytes, const_cast<GDExtensionTypePtr>(bytes));
  GDExtensionCallError error{};
  function<GDExtensionInterfaceVariantCall>("variant_call")(self.bytes, g_size_name.bytes, nullptr, 0, result.bytes,
                                                            &error);
  // The conversion overwrites the -1: four bytes give 4, an empty array gives 0.
  int64_t count = -1;
  function<GDExtensionInterfaceGetVariantToTypeConstructor>("get_variant_to_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_INT)(&count, result.bytes);
  // Both Variants own their contents: self from the wrapping, result from the call. The plain
  // integer needs no destructor.
  function<GDExtensionInterfaceVariantDestroy>("variant_destroy")(self.bytes);
  function<GDExtensionInterfaceVariantDestroy>("variant_destroy")(result.bytes);
  return count;
}
void count_call(void*, GDExtensionClassInstancePtr, const GDExtensionConstVariantPtr* args, GDExtensionInt,
                GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) {
  // A packed array's record is two pointers wide, unlike the one-pointer String: 16 bytes in a
  // 64-bit build, 8 in a 32-bit one.
  alignas(void*) unsigned char bytes[2 * sizeof(void*)];
  function<GDExtensionInterfaceGetVariantToTypeConstructor>("get_variant_to_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY)(bytes, const_cast<GDExtensionVariantPtr>(args[0]));
  int64_t count = count_of(bytes);
  function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY)(bytes);
  function<GDExtensionInterfaceGetVariantFromTypeConstructor>("get_variant_from_type_constructor")(
      GDEXTENSION_VARIANT_TYPE_INT)(r_return, &count);
  r_error->error = GDEXTENSION_CALL_OK;
}
void count_ptrcall(void*, GDExtensionClassInstancePtr, const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret) {
  const int64_t count = count_of(args[0]);
  // An int return slot is eight plain bytes with nothing to release, so it is simply overwritten.
  std::memcpy(r_ret, &count, sizeof count);
}

// The result points at name and at the shared empty records instead of copying them, so they must
// be constructed before and outlive the registration call.
GDExtensionPropertyInfo property(GDExtensionVariantType type, NameRecord& name) {
  return {type, name.bytes, g_empty_name.bytes, 0, g_empty_hint, 6};
}

// Every method registered here has exactly one argument, named "value", and a return value.
void register_method(NameRecord& name, GDExtensionClassMethodCall call, GDExtensionClassMethodPtrCall ptrcall,
                     GDExtensionVariantType argument, GDExtensionVariantType result) {
  GDExtensionPropertyInfo return_info = property(result, g_empty_name);
  GDExtensionPropertyInfo argument_info = property(argument, g_value_name);
  GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  // The 1 before return_info says there is a return value, the 1 before argument_info counts the
  // arguments, and the closing 0 and null mean no default values.
  GDExtensionClassMethodInfo info{name.bytes, nullptr,        call,          ptrcall, GDEXTENSION_METHOD_FLAGS_DEFAULT,
                                  1,          &return_info,   metadata,      1,       &argument_info,
                                  &metadata,  0,              nullptr};
  function<GDExtensionInterfaceClassdbRegisterExtensionClassMethod>("classdb_register_extension_class_method")(
      g_library, g_class_name.bytes, &info);
}

GDExtensionObjectPtr create_instance(void*, GDExtensionBool) {
  // Allocated by the engine because free_instance gives it back with mem_free; new or malloc here
  // would not match that.
  auto* instance = static_cast<Instance*>(function<GDExtensionInterfaceMemAlloc>("mem_alloc")(sizeof(Instance)));
  // Constructs the parent class. Asking for RecordProbe itself would lead the engine back into
  // this function.
  instance->object = function<GDExtensionInterfaceClassdbConstructObject2>("classdb_construct_object2")(g_parent_name.bytes);
  // Ties the block to the object, so that the engine can pass it to the methods and to
  // free_instance.
  function<GDExtensionInterfaceObjectSetInstance>("object_set_instance")(instance->object, g_class_name.bytes, instance);
  return instance->object;
}
// Releases only the Instance block; the object it points to belongs to the engine.
void free_instance(void*, GDExtensionClassInstancePtr instance) {
  function<GDExtensionInterfaceMemFree>("mem_free")(instance);
}
void to_string(GDExtensionClassInstancePtr, GDExtensionBool* r_is_valid, GDExtensionStringPtr r_out) {
  // r_out arrives as a live String, so it is released before the new text is constructed in it.
  function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(GDEXTENSION_VARIANT_TYPE_STRING)(
      r_out);
  function<GDExtensionInterfaceStringNewWithUtf8CharsAndLen2>("string_new_with_utf8_chars_and_len2")(r_out,
                                                                                                     "<RecordProbe>", -1);
  *r_is_valid = 1;
}

void initialize(void*, GDExtensionInitializationLevel level) {
  // The engine calls this once for each level. Acting on one level only keeps the names from being
  // built, and the class from being registered, twice.
  if (level != GDEXTENSION_INITIALIZATION_SCENE) return;
  make_name(g_class_name, "RecordProbe");
  make_name(g_parent_name, "RefCounted");
  std::memset(g_empty_name.bytes, 0, sizeof g_empty_name.bytes);
  make_name(g_empty_name, "");
  make_name(g_echo_name, "echo");
  make_name(g_shout_name, "shout");
  make_name(g_count_name, "count");
  make_name(g_value_name, "value");
  make_name(g_size_name, "size");
  // Constructor 0 of String takes no arguments, hence the null. It must run before
  // register_method, whose property records point at this String.
  function<GDExtensionInterfaceVariantGetPtrConstructor>("variant_get_ptr_constructor")(GDEXTENSION_VARIANT_TYPE_STRING,
                                                                                         0)(g_empty_hint, nullptr);
  // Zeroing leaves unset callbacks and the icon path null.
  GDExtensionClassCreationInfo4 info{};
  info.is_exposed = 1;
  info.to_string_func = to_string;
  info.create_instance_func = create_instance;
  info.free_instance_func = free_instance;
  // The class has to be known to the engine before methods can be added to it.
  function<GDExtensionInterfaceClassdbRegisterExtensionClass4>("classdb_register_extension_class4")(
      g_library, g_class_name.bytes, g_parent_name.bytes, &info);
  register_method(g_echo_name, echo_call, echo_ptrcall, GDEXTENSION_VARIANT_TYPE_NIL, GDEXTENSION_VARIANT_TYPE_NIL);
  register_method(g_shout_name, shout_call, shout_ptrcall, GDEXTENSION_VARIANT_TYPE_STRING,
                  GDEXTENSION_VARIANT_TYPE_STRING);
  register_method(g_count_name, count_call, count_ptrcall, GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY,
                  GDEXTENSION_VARIANT_TYPE_INT);
}

void deinitialize(void*, GDExtensionInitializationLevel level) {
  if (level != GDEXTENSION_INITIALIZATION_SCENE) return;
  // Unregistering still needs g_class_name, so it comes before the names are destroyed.
  function<GDExtensionInterfaceClassdbUnregisterExtensionClass>("classdb_unregister_extension_class")(
      g_library, g_class_name.bytes);
  auto destroy_name = function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(
      GDEXTENSION_VARIANT_TYPE_STRING_NAME);
  // The list has to name every NameRecord that initialize fills, the empty one included.
  for (NameRecord* n : {&g_class_name, &g_parent_name, &g_empty_name, &g_echo_name, &g_shout_name, &g_count_name,
                        &g_value_name, &g_size_name})
    destroy_name(n->bytes);
  function<GDExtensionInterfaceVariantGetPtrDestructor>("variant_get_ptr_destructor")(GDEXTENSION_VARIANT_TYPE_STRING)(
      g_empty_hint);
}

}  // namespace

extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
    GDExtensionBool record_probe_library_init(GDExtensionInterfaceGetProcAddress get_proc_address,
                                              GDExtensionClassLibraryPtr library,
                                              GDExtensionInitialization* r_initialization) {
  // Stored before returning, since initialize makes its first lookup through it.
  g_lookup = get_proc_address;
  g_library = library;
  *r_initialization = {GDEXTENSION_INITIALIZATION_SCENE, nullptr, initialize, deinitialize};
  // Nonzero reports success. Nothing is registered yet at this point; that waits for the scene
  // level.
  return 1;
}
