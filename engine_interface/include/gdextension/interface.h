// The engine's extension interface as this project declares it: the value handles, enums, callback
// types, records and interface functions that pass between the engine and an extension library.
// Written from the engine's published description of the interface (its machine-readable listing of
// every function and record); the function, callback and record lists live in the .inc files beside
// this header, so that the declarations the compiler sees and the ones the interface test compares
// against that description are one and the same. Only what the extension or its stand-in engine
// uses is declared; every other interface function is known by name alone (interface_names.inc).
//
// This is the one header the binding layer and the engine stand-in share.
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>  // char16_t, char32_t
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- handles and aliases: every engine value is an opaque record reached through one of these ----
typedef void* GDExtensionVariantPtr;
typedef const void* GDExtensionConstVariantPtr;
typedef void* GDExtensionUninitializedVariantPtr;
typedef void* GDExtensionStringNamePtr;
typedef const void* GDExtensionConstStringNamePtr;
typedef void* GDExtensionUninitializedStringNamePtr;
typedef void* GDExtensionStringPtr;
typedef const void* GDExtensionConstStringPtr;
typedef void* GDExtensionUninitializedStringPtr;
typedef void* GDExtensionObjectPtr;
typedef const void* GDExtensionConstObjectPtr;
typedef void* GDExtensionUninitializedObjectPtr;
typedef void* GDExtensionTypePtr;
typedef const void* GDExtensionConstTypePtr;
typedef void* GDExtensionUninitializedTypePtr;
typedef const void* GDExtensionMethodBindPtr;
typedef int64_t GDExtensionInt;
typedef uint8_t GDExtensionBool;
typedef uint64_t GDObjectInstanceID;
typedef void* GDExtensionRefPtr;
typedef const void* GDExtensionConstRefPtr;
typedef void* GDExtensionClassInstancePtr;
typedef void* GDExtensionClassLibraryPtr;
typedef void* GDExtensionScriptInstanceDataPtr;
typedef void* GDExtensionScriptLanguagePtr;
typedef void* GDExtensionScriptInstancePtr;

// ---- enums ----
typedef enum {
  GDEXTENSION_VARIANT_TYPE_NIL = 0,
  GDEXTENSION_VARIANT_TYPE_BOOL = 1,
  GDEXTENSION_VARIANT_TYPE_INT = 2,
  GDEXTENSION_VARIANT_TYPE_FLOAT = 3,
  GDEXTENSION_VARIANT_TYPE_STRING = 4,
  GDEXTENSION_VARIANT_TYPE_VECTOR2 = 5,
  GDEXTENSION_VARIANT_TYPE_VECTOR2I = 6,
  GDEXTENSION_VARIANT_TYPE_RECT2 = 7,
  GDEXTENSION_VARIANT_TYPE_RECT2I = 8,
  GDEXTENSION_VARIANT_TYPE_VECTOR3 = 9,
  GDEXTENSION_VARIANT_TYPE_VECTOR3I = 10,
  GDEXTENSION_VARIANT_TYPE_TRANSFORM2D = 11,
  GDEXTENSION_VARIANT_TYPE_VECTOR4 = 12,
  GDEXTENSION_VARIANT_TYPE_VECTOR4I = 13,
  GDEXTENSION_VARIANT_TYPE_PLANE = 14,
  GDEXTENSION_VARIANT_TYPE_QUATERNION = 15,
  GDEXTENSION_VARIANT_TYPE_AABB = 16,
  GDEXTENSION_VARIANT_TYPE_BASIS = 17,
  GDEXTENSION_VARIANT_TYPE_TRANSFORM3D = 18,
  GDEXTENSION_VARIANT_TYPE_PROJECTION = 19,
  GDEXTENSION_VARIANT_TYPE_COLOR = 20,
  GDEXTENSION_VARIANT_TYPE_STRING_NAME = 21,
  GDEXTENSION_VARIANT_TYPE_NODE_PATH = 22,
  GDEXTENSION_VARIANT_TYPE_RID = 23,
  GDEXTENSION_VARIANT_TYPE_OBJECT = 24,
  GDEXTENSION_VARIANT_TYPE_CALLABLE = 25,
  GDEXTENSION_VARIANT_TYPE_SIGNAL = 26,
  GDEXTENSION_VARIANT_TYPE_DICTIONARY = 27,
  GDEXTENSION_VARIANT_TYPE_ARRAY = 28,
  GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY = 29,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY = 30,
  GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY = 31,
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY = 32,
  GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY = 33,
  GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY = 34,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY = 35,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY = 36,
  GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY = 37,
  GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY = 38,
  GDEXTENSION_VARIANT_TYPE_VARIANT_MAX = 39
} GDExtensionVariantType;

typedef enum {
  GDEXTENSION_VARIANT_OP_EQUAL = 0,
  GDEXTENSION_VARIANT_OP_NOT_EQUAL = 1,
  GDEXTENSION_VARIANT_OP_LESS = 2,
  GDEXTENSION_VARIANT_OP_LESS_EQUAL = 3,
  GDEXTENSION_VARIANT_OP_GREATER = 4,
  GDEXTENSION_VARIANT_OP_GREATER_EQUAL = 5,
  GDEXTENSION_VARIANT_OP_ADD = 6,
  GDEXTENSION_VARIANT_OP_SUBTRACT = 7,
  GDEXTENSION_VARIANT_OP_MULTIPLY = 8,
  GDEXTENSION_VARIANT_OP_DIVIDE = 9,
  GDEXTENSION_VARIANT_OP_NEGATE = 10,
  GDEXTENSION_VARIANT_OP_POSITIVE = 11,
  GDEXTENSION_VARIANT_OP_MODULE = 12,
  GDEXTENSION_VARIANT_OP_POWER = 13,
  GDEXTENSION_VARIANT_OP_SHIFT_LEFT = 14,
  GDEXTENSION_VARIANT_OP_SHIFT_RIGHT = 15,
  GDEXTENSION_VARIANT_OP_BIT_AND = 16,
  GDEXTENSION_VARIANT_OP_BIT_OR = 17,
  GDEXTENSION_VARIANT_OP_BIT_XOR = 18,
  GDEXTENSION_VARIANT_OP_BIT_NEGATE = 19,
  GDEXTENSION_VARIANT_OP_AND = 20,
  GDEXTENSION_VARIANT_OP_OR = 21,
  GDEXTENSION_VARIANT_OP_XOR = 22,
  GDEXTENSION_VARIANT_OP_NOT = 23,
  GDEXTENSION_VARIANT_OP_IN = 24,
  GDEXTENSION_VARIANT_OP_MAX = 25
} GDExtensionVariantOperator;

typedef enum {
  GDEXTENSION_CALL_OK = 0,
  GDEXTENSION_CALL_ERROR_INVALID_METHOD = 1,
  GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT = 2,
  GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS = 3,
  GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS = 4,
  GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL = 5,
  GDEXTENSION_CALL_ERROR_METHOD_NOT_CONST = 6
} GDExtensionCallErrorType;

typedef enum {
  GDEXTENSION_METHOD_FLAG_NORMAL = 1,
  GDEXTENSION_METHOD_FLAG_EDITOR = 2,
  GDEXTENSION_METHOD_FLAG_CONST = 4,
  GDEXTENSION_METHOD_FLAG_VIRTUAL = 8,
  GDEXTENSION_METHOD_FLAG_VARARG = 16,
  GDEXTENSION_METHOD_FLAG_STATIC = 32,
  GDEXTENSION_METHOD_FLAG_VIRTUAL_REQUIRED = 128,
  GDEXTENSION_METHOD_FLAGS_DEFAULT = 1
} GDExtensionClassMethodFlags;

typedef enum {
  GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE = 0,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT8 = 1,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT16 = 2,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32 = 3,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64 = 4,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT8 = 5,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT16 = 6,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT32 = 7,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_UINT64 = 8,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT = 9,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE = 10,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_CHAR16 = 11,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_CHAR32 = 12,
  GDEXTENSION_METHOD_ARGUMENT_METADATA_OBJECT_IS_REQUIRED = 13
} GDExtensionClassMethodArgumentMetadata;

typedef enum {
  GDEXTENSION_INITIALIZATION_CORE = 0,
  GDEXTENSION_INITIALIZATION_SERVERS = 1,
  GDEXTENSION_INITIALIZATION_SCENE = 2,
  GDEXTENSION_INITIALIZATION_EDITOR = 3,
  GDEXTENSION_MAX_INITIALIZATION_LEVEL = 4
} GDExtensionInitializationLevel;

// ---- records (declared here, defined below once the callback types exist) ----
typedef struct GDExtensionCallError GDExtensionCallError;
typedef struct GDExtensionInstanceBindingCallbacks GDExtensionInstanceBindingCallbacks;
typedef struct GDExtensionPropertyInfo GDExtensionPropertyInfo;
typedef struct GDExtensionClassMethodInfo GDExtensionClassMethodInfo;
typedef struct GDExtensionClassCreationInfo4 GDExtensionClassCreationInfo4;
typedef struct GDExtensionInitialization GDExtensionInitialization;
typedef struct GDExtensionGodotVersion GDExtensionGodotVersion;

// ---- callback types ----
#define QUILLMERE_INTERFACE_CALLBACK(m_type, m_return, ...) typedef m_return (*m_type)(__VA_ARGS__);
#include "gdextension/interface_callbacks.inc"
#undef QUILLMERE_INTERFACE_CALLBACK

// ---- records ----
#define QUILLMERE_INTERFACE_RECORD(m_name) struct m_name {
#define QUILLMERE_INTERFACE_FIELD(m_type, m_name) m_type m_name;
#define QUILLMERE_INTERFACE_RECORD_END(m_name) };
#include "gdextension/interface_records.inc"
#undef QUILLMERE_INTERFACE_RECORD
#undef QUILLMERE_INTERFACE_FIELD
#undef QUILLMERE_INTERFACE_RECORD_END

// ---- interface functions, as the engine's lookup hands them out ----
#define QUILLMERE_INTERFACE_FUNCTION(m_type, m_name, m_return, ...) typedef m_return (*m_type)(__VA_ARGS__);
#include "gdextension/interface_functions.inc"
#undef QUILLMERE_INTERFACE_FUNCTION

// An engine 4.0 handed extensions a table instead of a lookup function; its first words are the
// engine's version numbers, which is how an extension tells it apart and refuses it politely.
typedef struct {
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_patch;
  const char* version_string;
  void* (*mem_alloc)(size_t);
  void* (*mem_realloc)(void*, size_t);
  void (*mem_free)(void*);
  void (*print_error)(const char* description, const char* function, const char* file, int32_t line);
} GDExtensionInterface4_0;

#ifdef __cplusplus
}
#endif
