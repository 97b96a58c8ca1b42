// The engine's extension interface as this project's engine stand-in offers it: plain C records and
// function types handed between the engine and an extension library. Our own declarations, written
// for the records and callbacks the extension relies on; they are not the engine's published header.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The pointer names below are all aliases of plain or const void*, so the compiler does not notice
// when one kind is passed for another. Matching them to the expected kind is up to the code on
// both sides.
typedef int64_t GDExtensionInt;
typedef uint8_t GDExtensionBool;
typedef void* GDExtensionObjectPtr;
typedef const void* GDExtensionConstObjectPtr;
// The extension's own instance data, as distinct from the engine-side object in
// GDExtensionObjectPtr. Method callbacks receive this one.
typedef void* GDExtensionClassInstancePtr;
typedef void* GDExtensionClassLibraryPtr;
typedef void* GDExtensionVariantPtr;
typedef const void* GDExtensionConstVariantPtr;
// Raw storage with no live value in it yet. The callee has to construct a value there; assigning
// to it would treat leftover bytes as an existing value.
typedef void* GDExtensionUninitializedVariantPtr;
// Points at a bare value of a type both sides already agree on, whereas a variant pointer leads to
// a value that carries its own type.
typedef void* GDExtensionTypePtr;
typedef const void* GDExtensionConstTypePtr;
typedef void* GDExtensionUninitializedTypePtr;
typedef const void* GDExtensionConstStringNamePtr;  // points at a godot::String holding the name
typedef void* GDExtensionStringPtr;

// Variant types, in the engine's numbering (only the ones this project carries are listed).
typedef enum {
  // These numbers cross the library boundary as they are, so a type added here needs the engine's
  // number, not the next free one.
  GDEXTENSION_VARIANT_TYPE_NIL = 0,
  GDEXTENSION_VARIANT_TYPE_BOOL = 1,
  GDEXTENSION_VARIANT_TYPE_INT = 2,
  GDEXTENSION_VARIANT_TYPE_FLOAT = 3,
  GDEXTENSION_VARIANT_TYPE_STRING = 4,
  GDEXTENSION_VARIANT_TYPE_VECTOR3 = 9,
  GDEXTENSION_VARIANT_TYPE_OBJECT = 24,
  GDEXTENSION_VARIANT_TYPE_DICTIONARY = 27,
  GDEXTENSION_VARIANT_TYPE_ARRAY = 28,
  GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY = 29,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY = 31,
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY = 32,
  GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY = 34,
  // An upper bound for type numbers, not a count of the entries listed here.
  GDEXTENSION_VARIANT_TYPE_VARIANT_MAX = 39
} GDExtensionVariantType;

typedef enum {
  // Levels are brought up in ascending order and taken down in descending order, so a higher level
  // can rely on the lower ones for its whole life.
  GDEXTENSION_INITIALIZATION_CORE = 0,
  GDEXTENSION_INITIALIZATION_SERVERS = 1,
  GDEXTENSION_INITIALIZATION_SCENE = 2,
  GDEXTENSION_INITIALIZATION_EDITOR = 3,
  GDEXTENSION_MAX_INITIALIZATION_LEVEL = 4
} GDExtensionInitializationLevel;

typedef void (*GDExtensionInitializeCallback)(void* userdata, GDExtensionInitializationLevel level);
typedef void (*GDExtensionDeinitializeCallback)(void* userdata, GDExtensionInitializationLevel level);

// The extension fills this record during its entry call, and the engine keeps it to run the
// callbacks later. Whatever userdata points at must therefore outlive the entry call, up to the
// last deinitialisation.
typedef struct {
  GDExtensionInitializationLevel minimum_initialization_level;
  void* userdata;
  GDExtensionInitializeCallback initialize;
  GDExtensionDeinitializeCallback deinitialize;
} GDExtensionInitialization;

// A neutral type for any interface function. The caller must cast it back to the exact type
// declared below before calling it, since a call through a mismatched type is undefined behaviour.
// An unknown name gives null, so the result needs a check first.
typedef void (*GDExtensionInterfaceFunctionPtr)(void);
typedef GDExtensionInterfaceFunctionPtr (*GDExtensionInterfaceGetProcAddress)(const char* function_name);
// The one function the engine looks up by name in the library. It receives the lookup function and
// the library token, fills r_initialization and returns nonzero on success.
typedef GDExtensionBool (*GDExtensionInitializationFunction)(GDExtensionInterfaceGetProcAddress get_proc_address,
                                                             GDExtensionClassLibraryPtr library,
                                                             GDExtensionInitialization* r_initialization);

// Call status of a dynamic call.
typedef enum {
  // Success is zero, so a zeroed GDExtensionCallError reads as a call that went well.
  GDEXTENSION_CALL_OK = 0,
  GDEXTENSION_CALL_ERROR_INVALID_METHOD = 1,
  GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT = 2,
  GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
  GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
  GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL = 5,
  GDEXTENSION_CALL_ERROR_METHOD_NOT_CONST = 6
} GDExtensionCallErrorType;

typedef struct {
  GDExtensionCallErrorType error;
  // Has a meaning only together with an error: for an invalid argument it is the zero-based
  // position of that argument, and expected is the variant type wanted there. For too many or too
  // few arguments, expected is a count instead.
  int32_t argument;
  int32_t expected;
} GDExtensionCallError;

// Width marks of numeric arguments and results.
typedef enum {
  // A variant holds integers as 64 bits and floats as doubles, so the type alone cannot say that a
  // method takes an int32 or a float. These marks carry that extra detail.
  GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE = 0,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32 = 3,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64 = 4,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT = 9,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE = 10
} GDExtensionClassMethodArgumentMetadata;

typedef enum {
  // Each flag is a bit of its own, so they combine with a bitwise or and are tested with a bitwise
  // and. A normal const method has 1 | 4 = 5.
  GDEXTENSION_METHOD_FLAG_NORMAL = 1,
  GDEXTENSION_METHOD_FLAG_EDITOR = 2,
  GDEXTENSION_METHOD_FLAG_CONST = 4,
  GDEXTENSION_METHOD_FLAG_VIRTUAL = 8,
  GDEXTENSION_METHOD_FLAG_VARARG = 16,
  GDEXTENSION_METHOD_FLAG_STATIC = 32,
  GDEXTENSION_METHOD_FLAGS_DEFAULT = GDEXTENSION_METHOD_FLAG_NORMAL
} GDExtensionClassMethodFlags;

enum { GDEXTENSION_PROPERTY_USAGE_DEFAULT = 6, GDEXTENSION_PROPERTY_HINT_NONE = 0 };

// The names are borrowed pointers. A receiver that needs them after the call has to copy the
// strings, as ArgumentRecord does with its std::string fields.
typedef struct {
  GDExtensionVariantType type;
  GDExtensionConstStringNamePtr name;
  GDExtensionConstStringNamePtr class_name;
  uint32_t hint;
  GDExtensionConstStringNamePtr hint_string;
  uint32_t usage;
} GDExtensionPropertyInfo;

// The dynamic path: every argument is a pointer to a variant, the count is passed along, and a
// mismatch can be reported through r_error.
typedef void (*GDExtensionClassMethodCall)(void* method_userdata, GDExtensionClassInstancePtr instance,
                                           const GDExtensionConstVariantPtr* args, GDExtensionInt argument_count,
                                           GDExtensionVariantPtr r_return, GDExtensionCallError* r_error);
// The typed path has neither a count nor an error record. The caller must supply exactly the
// registered arguments, in their registered types, with storage for the result that fits its type;
// a mistake goes unreported and corrupts memory.
typedef void (*GDExtensionClassMethodPtrCall)(void* method_userdata, GDExtensionClassInstancePtr instance,
                                              const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret);

typedef struct {
  GDExtensionConstStringNamePtr name;
  // Handed back unchanged as the first parameter of both call functions, which lets one pair of
  // functions serve many methods.
  void* method_userdata;
  GDExtensionClassMethodCall call_func;
  GDExtensionClassMethodPtrCall ptrcall_func;
  uint32_t method_flags;
  // When this is zero, return_value_info describes nothing and should not be read.
  GDExtensionBool has_return_value;
  GDExtensionPropertyInfo* return_value_info;
  GDExtensionClassMethodArgumentMetadata return_value_metadata;
  // Gives the length of both arguments_info and arguments_metadata. They are parallel arrays, so
  // entry i of each belongs to the same argument.
  uint32_t argument_count;
  GDExtensionPropertyInfo* arguments_info;
  GDExtensionClassMethodArgumentMetadata* arguments_metadata;
  // Defaults belong to the last arguments. With three arguments and one default, a caller may pass
  // two or three.
  uint32_t default_argument_count;
  GDExtensionVariantPtr* default_arguments;
} GDExtensionClassMethodInfo;

// The return value tells whether the instance knows the property; zero lets the engine look
// elsewhere.
typedef GDExtensionBool (*GDExtensionClassSet)(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr,
                                               GDExtensionConstVariantPtr);
typedef GDExtensionBool (*GDExtensionClassGet)(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr,
                                               GDExtensionVariantPtr);
// The array stays the extension's property. The engine gives it back through the free callback
// with the same count once it has read it.
typedef const GDExtensionPropertyInfo* (*GDExtensionClassGetPropertyList)(GDExtensionClassInstancePtr,
                                                                          uint32_t* r_count);
typedef void (*GDExtensionClassFreePropertyList2)(GDExtensionClassInstancePtr, const GDExtensionPropertyInfo*,
                                                  uint32_t count);
typedef GDExtensionBool (*GDExtensionClassPropertyCanRevert)(GDExtensionClassInstancePtr,
                                                             GDExtensionConstStringNamePtr);
typedef GDExtensionBool (*GDExtensionClassPropertyGetRevert)(GDExtensionClassInstancePtr,
                                                             GDExtensionConstStringNamePtr, GDExtensionVariantPtr);
typedef GDExtensionBool (*GDExtensionClassValidateProperty)(GDExtensionClassInstancePtr, GDExtensionPropertyInfo*);
typedef void (*GDExtensionClassNotification2)(GDExtensionClassInstancePtr, int32_t what, GDExtensionBool reversed);
// r_out counts only when the callback sets r_is_valid to nonzero.
typedef void (*GDExtensionClassToString)(GDExtensionClassInstancePtr, GDExtensionBool* r_is_valid,
                                         GDExtensionStringPtr r_out);
typedef void (*GDExtensionClassReference)(GDExtensionClassInstancePtr);
typedef void (*GDExtensionClassUnreference)(GDExtensionClassInstancePtr);
// Returns the engine object, not the extension's instance. The usual order inside is to construct
// an object of the parent class, create the extension's own data, and then tie the two together
// with object_set_instance.
typedef GDExtensionObjectPtr (*GDExtensionClassCreateInstance2)(void* class_userdata,
                                                                GDExtensionBool notify_postinitialize);
typedef void (*GDExtensionClassFreeInstance)(void* class_userdata, GDExtensionClassInstancePtr instance);
// Used when an extension is reloaded: the engine object already exists, so only new instance data
// is made for it and returned.
typedef GDExtensionClassInstancePtr (*GDExtensionClassRecreateInstance)(void* class_userdata,
                                                                        GDExtensionObjectPtr object);
typedef GDExtensionClassMethodCall (*GDExtensionClassGetVirtual2)(void* class_userdata,
                                                                  GDExtensionConstStringNamePtr name,
                                                                  uint32_t hash);
// The pointer returned here comes back as the data parameter of
// GDExtensionClassCallVirtualWithData, so the name is resolved once and not at every call.
typedef void* (*GDExtensionClassGetVirtualCallData2)(void* class_userdata, GDExtensionConstStringNamePtr name,
                                                     uint32_t hash);
typedef void (*GDExtensionClassCallVirtualWithData)(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr,
                                                    void* data, const GDExtensionConstTypePtr* args,
                                                    GDExtensionTypePtr r_ret);

// The class record, fields in the engine's order.
typedef struct {
  // The order and width of the fields are the binary contract with the extension. Inserting,
  // removing or swapping one shifts those after it, and a library built against the old layout
  // would then have its callbacks read from the wrong places.
  GDExtensionBool is_virtual;
  GDExtensionBool is_abstract;
  GDExtensionBool is_exposed;
  GDExtensionBool is_runtime;
  // Borrowed from the extension and not certain to last beyond registration, so a kept copy of
  // this record must not follow it later.
  GDExtensionConstStringNamePtr icon_path;
  GDExtensionClassSet set_func;
  GDExtensionClassGet get_func;
  GDExtensionClassGetPropertyList get_property_list_func;
  GDExtensionClassFreePropertyList2 free_property_list_func;
  GDExtensionClassPropertyCanRevert property_can_revert_func;
  GDExtensionClassPropertyGetRevert property_get_revert_func;
  GDExtensionClassValidateProperty validate_property_func;
  GDExtensionClassNotification2 notification_func;
  GDExtensionClassToString to_string_func;
  GDExtensionClassReference reference_func;
  GDExtensionClassUnreference unreference_func;
  // Together with free_instance_func this covers an instance's life; data allocated in one has to
  // be released in the other.
  GDExtensionClassCreateInstance2 create_instance_func;
  GDExtensionClassFreeInstance free_instance_func;
  GDExtensionClassRecreateInstance recreate_instance_func;
  GDExtensionClassGetVirtual2 get_virtual_func;
  GDExtensionClassGetVirtualCallData2 get_virtual_call_data_func;
  GDExtensionClassCallVirtualWithData call_virtual_with_data_func;
  // Passed as the first argument to the create, free, recreate and virtual lookup callbacks, which
  // is how functions shared by several classes can tell which class is meant.
  void* class_userdata;
} GDExtensionClassCreationInfo4;

// The token identifies the library a binding belongs to, so several libraries can each attach
// their own binding to one object.
typedef GDExtensionBool (*GDExtensionInstanceBindingReferenceCallback)(void* token, void* binding,
                                                                       GDExtensionBool reference);
typedef void* (*GDExtensionInstanceBindingCreateCallback)(void* token, void* instance);
typedef void (*GDExtensionInstanceBindingFreeCallback)(void* token, void* instance, void* binding);
typedef struct {
  GDExtensionInstanceBindingCreateCallback create_callback;
  GDExtensionInstanceBindingFreeCallback free_callback;
  GDExtensionInstanceBindingReferenceCallback reference_callback;
} GDExtensionInstanceBindingCallbacks;

typedef struct {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  // Borrowed text; the struct does not own it and nothing here frees it.
  const char* string;
} GDExtensionGodotVersion;

// Interface functions, looked up by the names given in the comments.
typedef void (*GDExtensionInterfacePrintError)(const char* description, const char* function, const char* file,
                                               int32_t line, GDExtensionBool editor_notify);  // "print_error"
typedef void (*GDExtensionInterfacePrintWarning)(const char* description, const char* function, const char* file,
                                                 int32_t line, GDExtensionBool editor_notify);  // "print_warning"
typedef void (*GDExtensionInterfaceGetGodotVersion)(GDExtensionGodotVersion* r_version);  // "get_godot_version"
// Memory from this function must go back through mem_free. The library and the engine may use
// different C runtimes, and releasing a block with the wrong one damages the heap.
typedef void* (*GDExtensionInterfaceMemAlloc)(size_t bytes);                                // "mem_alloc"
typedef void (*GDExtensionInterfaceMemFree)(void* ptr);                                      // "mem_free"
// Destination first, source second, in this type and the next. The destination is uninitialised
// storage in both, so a value already living there would be overwritten without being destroyed.
typedef void (*GDExtensionVariantFromTypeConstructorFunc)(GDExtensionUninitializedVariantPtr, GDExtensionTypePtr);
typedef void (*GDExtensionTypeFromVariantConstructorFunc)(GDExtensionUninitializedTypePtr, GDExtensionVariantPtr);
// Conversion takes two steps: ask once for the function of a given type, then call that function
// for each value. The result can be kept and reused.
typedef GDExtensionVariantFromTypeConstructorFunc (*GDExtensionInterfaceGetVariantFromTypeConstructor)(
    GDExtensionVariantType);  // "get_variant_from_type_constructor"
typedef GDExtensionTypeFromVariantConstructorFunc (*GDExtensionInterfaceGetVariantToTypeConstructor)(
    GDExtensionVariantType);  // "get_variant_to_type_constructor"
// Constructs an independent variant in raw storage. Like every variant constructed this way, it
// needs one matching variant_destroy, or whatever it holds leaks.
typedef void (*GDExtensionInterfaceVariantNewCopy)(GDExtensionUninitializedVariantPtr,
                                                   GDExtensionConstVariantPtr);  // "variant_new_copy"
typedef void (*GDExtensionInterfaceVariantNewNil)(GDExtensionUninitializedVariantPtr);  // "variant_new_nil"
typedef void (*GDExtensionInterfaceVariantDestroy)(GDExtensionVariantPtr);              // "variant_destroy"
typedef void (*GDExtensionPtrUtilityFunction)(GDExtensionTypePtr r_return, const GDExtensionConstTypePtr* args,
                                              int argument_count);
// The hash stands for the function's signature, so a lookup by name alone cannot hand back a
// function whose parameters have changed.
typedef GDExtensionPtrUtilityFunction (*GDExtensionInterfaceVariantGetPtrUtilityFunction)(
    GDExtensionConstStringNamePtr name, GDExtensionInt hash);  // "variant_get_ptr_utility_function"
// contents must end in a zero byte, as no length is passed.
typedef void (*GDExtensionInterfaceStringNewWithUtf8Chars)(GDExtensionUninitializedTypePtr r_dest,
                                                           const char* contents);  // "string_new_with_utf8_chars"
// The buffer belongs to the caller, and max_write_length has to reflect its real size because the
// function cannot find that out.
typedef GDExtensionInt (*GDExtensionInterfaceStringToUtf8Chars)(GDExtensionConstTypePtr self, char* r_text,
                                                               GDExtensionInt max_write_length);  // "string_to_utf8_chars"
// Gives a pointer into the array's own storage, good only while the array lives and keeps its
// size. Resizing may move the elements and leave the pointer dangling.
typedef uint8_t* (*GDExtensionInterfacePackedByteArrayOperatorIndex)(GDExtensionTypePtr self,
                                                                     GDExtensionInt index);  // "packed_byte_array_operator_index"
typedef float* (*GDExtensionInterfacePackedFloat32ArrayOperatorIndex)(GDExtensionTypePtr self,
                                                                      GDExtensionInt index);  // "packed_float32_array_operator_index"
typedef GDExtensionObjectPtr (*GDExtensionInterfaceClassdbConstructObject2)(
    GDExtensionConstStringNamePtr class_name);  // "classdb_construct_object2"
// Links an existing engine object to the extension's data under the registered class name; from
// then on the engine passes that instance pointer to the class's callbacks.
typedef void (*GDExtensionInterfaceObjectSetInstance)(GDExtensionObjectPtr object,
                                                      GDExtensionConstStringNamePtr class_name,
                                                      GDExtensionClassInstancePtr instance);  // "object_set_instance"
typedef void (*GDExtensionInterfaceObjectSetInstanceBinding)(GDExtensionObjectPtr object, void* token, void* binding,
                                                             const GDExtensionInstanceBindingCallbacks* callbacks);  // "object_set_instance_binding"
typedef uint64_t (*GDExtensionInterfaceObjectGetInstanceId)(GDExtensionConstObjectPtr object);  // "object_get_instance_id"
typedef void (*GDExtensionInterfaceObjectDestroy)(GDExtensionObjectPtr object);  // "object_destroy"
// A class has to be registered before its methods, constants, properties and signals, since those
// calls refer to it by name, and a parent from the same extension goes before its children.
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClass4)(GDExtensionClassLibraryPtr library,
                                                                   GDExtensionConstStringNamePtr class_name,
                                                                   GDExtensionConstStringNamePtr parent_class_name,
                                                                   const GDExtensionClassCreationInfo4* info);  // "classdb_register_extension_class4"
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassMethod)(
    GDExtensionClassLibraryPtr library, GDExtensionConstStringNamePtr class_name,
    const GDExtensionClassMethodInfo* method_info);  // "classdb_register_extension_class_method"
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassIntegerConstant)(
    GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr class_name, GDExtensionConstStringNamePtr enum_name,
    GDExtensionConstStringNamePtr constant_name, GDExtensionInt value,
    GDExtensionBool is_bitfield);  // "classdb_register_extension_class_integer_constant"
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassProperty)(
    GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr class_name, const GDExtensionPropertyInfo* info,
    GDExtensionConstStringNamePtr setter, GDExtensionConstStringNamePtr getter);  // "classdb_register_extension_class_property"
// argument_info is the first element of an array with argument_count entries, not a single record.
typedef void (*GDExtensionInterfaceClassdbRegisterExtensionClassSignal)(
    GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr class_name, GDExtensionConstStringNamePtr signal_name,
    const GDExtensionPropertyInfo* argument_info, GDExtensionInt argument_count);  // "classdb_register_extension_class_signal"
// Runs in the opposite order to registration, so that a child class is gone before its parent.
typedef void (*GDExtensionInterfaceClassdbUnregisterExtensionClass)(
    GDExtensionClassLibraryPtr library, GDExtensionConstStringNamePtr class_name);  // "classdb_unregister_extension_class"
typedef void (*GDExtensionInterfaceEditorAddPlugin)(GDExtensionConstStringNamePtr class_name);     // "editor_add_plugin"
typedef void (*GDExtensionInterfaceEditorRemovePlugin)(GDExtensionConstStringNamePtr class_name);  // "editor_remove_plugin"

// The interface table of engine 4.0, which handed extensions a table instead of a lookup function.
typedef struct {
  // An entry function expecting the lookup function may be given a pointer to this table instead.
  // Because the version comes first, the extension can read the first two fields, find 4 and 0,
  // and refuse before it calls the pointer as a function.
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_patch;
  const char* version_string;
  void* (*mem_alloc)(size_t);
  void* (*mem_realloc)(void*, size_t);
  void (*mem_free)(void*);
  // Takes four parameters, without the editor_notify flag of GDExtensionInterfacePrintError, so
  // the two function types cannot stand in for each other.
  void (*print_error)(const char* description, const char* function, const char* file, int32_t line);
} GDExtensionInterface4_0;

#ifdef __cplusplus
}
#endif
