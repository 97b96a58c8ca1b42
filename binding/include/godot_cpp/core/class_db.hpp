// Class registration and method binding.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "godot_cpp/classes/ref_counted.hpp"
#include "godot_cpp/core/engine_functions.hpp"
#include "godot_cpp/godot.hpp"
#include "godot_cpp/variant/variant.hpp"

namespace godot {

// A method's name and its argument names, as bound (plain text; the layer makes the engine's names).
struct MethodDefinition {
  std::string name;
  std::vector<std::string> args;
};

// Turns each argument name into a std::string and keeps the given order. D_METHOD("seek",
// "position") gives the name "seek" and args {"position"}; without argument names, args is empty.
template <typename... Names>
MethodDefinition D_METHOD(const char* name, Names... arg_names) {
  return MethodDefinition{name, {std::string(arg_names)...}};
}

namespace internal {

// How one parameter or result type crosses the script boundary: the Variant type and width mark the
// engine is told, the conversion of a dynamic call (the engine's own, through Variant) and the
// encoding of a pointer call (the engine's native value).
template <typename T>
struct ArgTraits;

// In a pointer call a bool travels as a GDExtensionBool, not as a C++ bool. Any non-zero value
// reads as true, and a result is written as exactly 1 or 0.
template <>
struct ArgTraits<bool> {
  static constexpr GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_BOOL;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  static bool from_variant(const Variant& v) { return static_cast<bool>(v); }
  static bool from_ptr(const void* p) { return *static_cast<const GDExtensionBool*>(p) != 0; }
  static void to_ptr(void* dest, bool v) { *static_cast<GDExtensionBool*>(dest) = v ? 1 : 0; }
};

// An int takes the low 32 bits of the engine's 64-bit integer as a signed value, with no range check.
inline int32_t low_32_bits(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The native slot is 64 bits wide even for an int parameter, so both pointer functions go through
// int64_t; writing only four bytes would leave half the slot stale. On the way in 4294967297
// becomes 1 and 2147483648 becomes -2147483648; on the way out the sign is extended, so -1 stays
// -1.
template <>
struct ArgTraits<int> {
  static constexpr GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_INT;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32;
  static int from_variant(const Variant& v) { return low_32_bits(static_cast<long long>(v)); }
  static int from_ptr(const void* p) { return low_32_bits(*static_cast<const int64_t*>(p)); }
  static void to_ptr(void* dest, int v) { *static_cast<int64_t*>(dest) = v; }
};

// Shares the INT type with the int case but keeps all 64 bits; the metadata is what tells the
// engine the two widths apart.
template <>
struct ArgTraits<int64_t> {
  static constexpr GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_INT;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64;
  static int64_t from_variant(const Variant& v) { return static_cast<long long>(v); }
  static int64_t from_ptr(const void* p) { return *static_cast<const int64_t*>(p); }
  static void to_ptr(void* dest, int64_t v) { *static_cast<int64_t*>(dest) = v; }
};

// The engine's native float slot holds a double, so an argument is narrowed on reading and a
// result widened on writing. A 0.1 passed in and returned comes back as about 0.100000001, the
// nearest float.
template <>
struct ArgTraits<float> {
  static constexpr GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_FLOAT;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT;
  static float from_variant(const Variant& v) { return static_cast<float>(static_cast<double>(v)); }
  static float from_ptr(const void* p) { return static_cast<float>(*static_cast<const double*>(p)); }
  static void to_ptr(void* dest, float v) { *static_cast<double*>(dest) = v; }
};

template <>
struct ArgTraits<double> {
  static constexpr GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_FLOAT;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE;
  static double from_variant(const Variant& v) { return static_cast<double>(v); }
  static double from_ptr(const void* p) { return *static_cast<const double*>(p); }
  static void to_ptr(void* dest, double v) { *static_cast<double*>(dest) = v; }
};

// Engine value types: a pointer call hands the engine's record itself, which is copied; a result is
// assigned into the engine's already constructed record.
template <typename T, GDExtensionVariantType kType>
struct ValueArgTraits {
  static constexpr GDExtensionVariantType type = kType;
  static constexpr GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  static T from_variant(const Variant& v) { return static_cast<T>(v); }
  // The cast is unchecked, so kType must name the engine type whose record T wraps. Returning by
  // value gives the bound method its own T, not a reference into the engine's argument.
  static T from_ptr(const void* p) { return *static_cast<const T*>(p); }
  // Assignment lets T's operator release what the record held before; constructing over it would
  // skip that.
  static void to_ptr(void* dest, const T& v) { *static_cast<T*>(dest) = v; }
};

// The general ArgTraits is only declared, so a method with a parameter or result type that has no
// specialisation fails to compile when it is bound. Supporting another engine value type takes one
// more line here, with its matching Variant type.
template <> struct ArgTraits<String> : ValueArgTraits<String, GDEXTENSION_VARIANT_TYPE_STRING> {};
template <> struct ArgTraits<Vector3> : ValueArgTraits<Vector3, GDEXTENSION_VARIANT_TYPE_VECTOR3> {};
template <> struct ArgTraits<Dictionary> : ValueArgTraits<Dictionary, GDEXTENSION_VARIANT_TYPE_DICTIONARY> {};
template <> struct ArgTraits<Array> : ValueArgTraits<Array, GDEXTENSION_VARIANT_TYPE_ARRAY> {};
template <> struct ArgTraits<PackedByteArray> : ValueArgTraits<PackedByteArray, GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY> {};
template <> struct ArgTraits<PackedInt64Array> : ValueArgTraits<PackedInt64Array, GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY> {};
template <> struct ArgTraits<PackedFloat32Array> : ValueArgTraits<PackedFloat32Array, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY> {};
template <> struct ArgTraits<PackedStringArray> : ValueArgTraits<PackedStringArray, GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY> {};

// Parameters are declared both as T and as const T&; stripping the reference and const makes both
// pick the same ArgTraits, so const String& uses the one for String.
template <typename T>
using Bare = std::remove_cvref_t<T>;

// The engine's r_return of a dynamic call is a nil Variant: the result is made over it in place.
template <typename T>
void result_into_variant(GDExtensionVariantPtr r_return, const T& value) {
  // The local Variant is destroyed on return, so the engine gets a copy of its own. Constructing
  // over r_return without destroying it first is sound only because a nil holds nothing to
  // release.
  const Variant result(value);
  gde.variant_new_copy(r_return, result._native_ptr());
}

}  // namespace internal

// One bound method with its C++ signature erased. The base holds the description and the argument
// count check; the derived templates keep the function pointer and convert arguments for two
// routes: call, with Variants, and ptrcall, with native values.
class MethodBind {
 public:
  // Virtual because make_method_bind hands out derived objects as MethodBind pointers.
  virtual ~MethodBind() = default;
  std::string name;
  std::vector<std::string> argument_names;
  // Runs parallel to argument_metadata, one entry per C++ parameter in order. describe fills both,
  // and the size of this one is the count that call demands.
  std::vector<GDExtensionVariantType> argument_types;
  std::vector<GDExtensionClassMethodArgumentMetadata> argument_metadata;
  // This default and the two below describe a method without result; describe changes them only
  // when R is not void.
  bool has_return = false;
  GDExtensionVariantType return_type = GDEXTENSION_VARIANT_TYPE_NIL;
  GDExtensionClassMethodArgumentMetadata return_metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  bool is_const = false;
  bool is_static = false;
  // The engine's names of the method and its arguments, kept while the method is registered.
  StringName engine_name;
  std::vector<StringName> engine_argument_names;

  // Runs the method from a dynamic call; refuses a call that passes fewer arguments than declared.
  void call(GDExtensionClassInstancePtr instance, const GDExtensionConstVariantPtr* args, GDExtensionInt count,
            GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) const {
    r_error->error = GDEXTENSION_CALL_OK;
    // With two parameters declared, a count of 1 is refused with argument 1 and expected 2, and
    // r_return is left untouched. A count of 3 passes, and the third argument is never read.
    if (count < static_cast<GDExtensionInt>(argument_types.size())) {
      // No method has default values, so nothing could fill the missing arguments.
      r_error->error = GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS;
      r_error->argument = static_cast<int32_t>(count);
      r_error->expected = static_cast<int32_t>(argument_types.size());
      return;
    }
    // The cast views the engine's Variant records as the wrapper class, so Variant must keep
    // exactly the engine's layout. Argument types are not compared here; each value goes through
    // the Variant's conversion operator.
    call_converted(instance, reinterpret_cast<const Variant* const*>(args), r_return);
  }
  // Has neither a count nor an error result, so the caller must pass one pointer per declared
  // parameter, each to the native encoding that ArgTraits reads.
  virtual void ptrcall(GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args,
                       GDExtensionTypePtr r_ret) const = 0;

 protected:
  virtual void call_converted(GDExtensionClassInstancePtr instance, const Variant* const* args,
                              GDExtensionVariantPtr r_return) const = 0;

  // Called from the derived constructors, where the signature is still known. For double (const
  // String&, int) it stores the types STRING and INT, the metadata NONE and INT32, and a FLOAT
  // result marked as double.
  template <typename R, typename... Args>
  void describe() {
    argument_types = {internal::ArgTraits<internal::Bare<Args>>::type...};
    argument_metadata = {internal::ArgTraits<internal::Bare<Args>>::metadata...};
    // There is no ArgTraits<void>, so this must be decided at compile time; an ordinary if would
    // still instantiate the branch and fail to build.
    if constexpr (!std::is_void_v<R>) {
      has_return = true;
      return_type = internal::ArgTraits<internal::Bare<R>>::type;
      return_metadata = internal::ArgTraits<internal::Bare<R>>::metadata;
    }
  }
};

namespace internal {

// Calls `invoke(converted args...)`; a result becomes a Variant over the engine's nil r_return,
// a method without result leaves that nil in place.
template <typename R, typename... Args, typename Invoke, size_t... I>
void call_from_variants(const Variant* const* args, GDExtensionVariantPtr r_return, Invoke&& invoke,
                        std::index_sequence<I...>) {
  // A void call cannot be passed on as a value, hence the two compile-time branches.
  if constexpr (std::is_void_v<R>) {
    invoke(ArgTraits<Bare<Args>>::from_variant(*args[I])...);
  } else {
    result_into_variant(r_return, invoke(ArgTraits<Bare<Args>>::from_variant(*args[I])...));
  }
}

// The pointer-call twin of call_from_variants, with the same pairing of Args and I. Without a
// result r_ret is not touched; otherwise to_ptr writes it in the engine's native width.
template <typename R, typename... Args, typename Invoke, size_t... I>
void call_from_pointers(const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret, Invoke&& invoke,
                        std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    invoke(ArgTraits<Bare<Args>>::from_ptr(args[I])...);
  } else {
    ArgTraits<Bare<R>>::to_ptr(r_ret, invoke(ArgTraits<Bare<Args>>::from_ptr(args[I])...));
  }
}

// Binds a member function; kConst selects the pointer type, since const and non-const member
// pointers are distinct types, and is also reported to the engine as is_const.
template <typename T, typename R, bool kConst, typename... Args>
class MemberMethodBind : public MethodBind {
 public:
  using Pointer = std::conditional_t<kConst, R (T::*)(Args...) const, R (T::*)(Args...)>;
  explicit MemberMethodBind(Pointer method) : method_(method) {
    describe<R, Args...>();
    is_const = kConst;
  }
  void ptrcall(GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args,
               GDExtensionTypePtr r_ret) const override {
    // The cast from an untyped pointer checks nothing: instance must be the address of a T.
    T* self = static_cast<T*>(instance);
    // Inside the lambda the converted values have names and are passed on as lvalues: a const
    // reference parameter binds to them, a by-value one copies. The lambda returns by value, so a
    // method that returns a reference yields a copy.
    call_from_pointers<R, Args...>(args, r_ret, [&](auto&&... a) { return (self->*method_)(a...); },
                                   std::index_sequence_for<Args...>{});
  }

 protected:
  void call_converted(GDExtensionClassInstancePtr instance, const Variant* const* args,
                      GDExtensionVariantPtr r_return) const override {
    T* self = static_cast<T*>(instance);
    call_from_variants<R, Args...>(args, r_return, [&](auto&&... a) { return (self->*method_)(a...); },
                                   std::index_sequence_for<Args...>{});
  }

 private:
  Pointer method_;
};

// Differs from the member case in having no object: both call routes ignore the instance pointer,
// so it may be null.
template <typename R, typename... Args>
class StaticMethodBind : public MethodBind {
 public:
  using Pointer = R (*)(Args...);
  explicit StaticMethodBind(Pointer function) : function_(function) {
    describe<R, Args...>();
    is_static = true;
  }
  void ptrcall(GDExtensionClassInstancePtr, const GDExtensionConstTypePtr* args,
               GDExtensionTypePtr r_ret) const override {
    call_from_pointers<R, Args...>(args, r_ret, [&](auto&&... a) { return function_(a...); },
                                   std::index_sequence_for<Args...>{});
  }

 protected:
  void call_converted(GDExtensionClassInstancePtr, const Variant* const* args,
                      GDExtensionVariantPtr r_return) const override {
    call_from_variants<R, Args...>(args, r_return, [&](auto&&... a) { return function_(a...); },
                                   std::index_sequence_for<Args...>{});
  }

 private:
  Pointer function_;
};

// The three overloads deduce the signature from the pointer's type alone: non-const member, const
// member, or plain function, which is also the type of a static member. Each returns a new object
// that the caller has to take over.
template <typename T, typename R, typename... Args>
MethodBind* make_method_bind(R (T::*method)(Args...)) {
  return new MemberMethodBind<T, R, false, Args...>(method);
}
template <typename T, typename R, typename... Args>
MethodBind* make_method_bind(R (T::*method)(Args...) const) {
  return new MemberMethodBind<T, R, true, Args...>(method);
}
template <typename R, typename... Args>
MethodBind* make_method_bind(R (*function)(Args...)) {
  return new StaticMethodBind<R, Args...>(function);
}

}  // namespace internal

// Registers script classes and supplies the callbacks through which the engine makes, frees and
// prints their instances. register_class notes the class and then runs its _bind_methods; the bind
// calls made there reduce each method to a MethodBind and meet in bind_methodfi.
class ClassDB {
 public:
  template <typename T>
  static void register_class();

  // Takes no class name: the method goes to the class that register_class has set as current, so
  // this belongs inside a _bind_methods that register_class is running.
  template <typename M>
  static void bind_method(const MethodDefinition& definition, M method) {
    bind_methodfi(current_class(), definition, internal::make_method_bind(method));
  }
  // Names its class explicitly and does not consult the current class. The StringName is turned
  // into plain text because bind_methodfi identifies classes by std::string.
  template <typename M>
  static void bind_static_method(const StringName& class_name, const MethodDefinition& definition, M function) {
    bind_methodfi(String(class_name).utf8().get_data(), definition, internal::make_method_bind(function));
  }

  static GDExtensionClassCallVirtual get_virtual_func(void* class_userdata, GDExtensionConstStringNamePtr name,
                                                      uint32_t hash);
  static void initialize(GDExtensionInitializationLevel level);
  static void deinitialize(GDExtensionInitializationLevel level);

 private:
  // Notes the class and hands its record to the engine; answers the engine's name of the class
  // (kept for the process) and whether this is the class's first registration.
  static const StringName* add_class(const char* name, const char* parent, GDExtensionClassCreateInstance2 create,
                                     GDExtensionClassFreeInstance free, GDExtensionClassToString to_string,
                                     bool& r_first_time);
  static void bind_methodfi(const std::string& class_name, const MethodDefinition& definition, MethodBind* bind);
  static const std::string& current_class();
  static void set_current_class(const char* name);

  template <typename T>
  static GDExtensionObjectPtr create_instance(void* class_userdata, GDExtensionBool notify_postinitialize);
  template <typename T>
  static void free_instance(void* class_userdata, GDExtensionClassInstancePtr instance);
  template <typename T>
  static void to_string(GDExtensionClassInstancePtr instance, GDExtensionBool* r_is_valid, GDExtensionStringPtr r_out);

  // One table shared by all classes. create_instance passes on its address, not a copy.
  static const GDExtensionInstanceBindingCallbacks binding_callbacks;
};

// The engine receives the _owner object, not the C++ instance. The class userdata must be the
// class's StringName, as the cast below assumes.
template <typename T>
GDExtensionObjectPtr ClassDB::create_instance(void* class_userdata, GDExtensionBool) {
  // Must come before the construction: T is built without arguments, so the base constructor can
  // learn the class name and callbacks only from this hand-over.
  internal::set_creation_hand_over({static_cast<const StringName*>(class_userdata), &binding_callbacks});
  // The memory comes from the engine's allocator, so it has to go back through mem_free, as
  // free_instance does; a plain delete would not match.
  void* memory = internal::gde.mem_alloc(sizeof(T));
  T* instance = new (memory) T();
  // Post-initialisation notices reach the instance's notification callback, which ignores them all.
  return instance->_owner;
}

template <typename T>
void ClassDB::free_instance(void*, GDExtensionClassInstancePtr instance) {
  // A null instance is accepted and nothing happens.
  if (!instance) return;
  T* object = static_cast<T*>(instance);
  // Placement new needs an explicit destructor call, and it must run before the memory is given
  // back.
  object->~T();
  internal::gde.mem_free(object);
}

// r_out is the engine's constructed String: the text is assigned to it.
template <typename T>
void ClassDB::to_string(GDExtensionClassInstancePtr instance, GDExtensionBool* r_is_valid, GDExtensionStringPtr r_out) {
  // A VoiceListener with id 42 gives "<VoiceListener#42>". The unsigned id is printed as a signed
  // number, so an id with its top bit set appears negative.
  const auto* object = static_cast<const T*>(instance);
  *static_cast<String*>(r_out) = String("<") + String(T::get_class_static()) + String("#") +
                                 String::num_int64(static_cast<int64_t>(object->get_instance_id())) + String(">");
  *r_is_valid = 1;
}

// Needs T to have GDCLASS, for the two class names and for the friendship that lets ClassDB call a
// private _bind_methods.
template <typename T>
void ClassDB::register_class() {
  bool first_time = false;
  const StringName* name = add_class(T::get_class_static(), T::get_parent_class_static(), &create_instance<T>,
                                     &free_instance<T>, &to_string<T>, first_time);
  // Methods are bound only on the first registration; a repeated one, or one for which add_class
  // returns null, ends here.
  if (!name || !first_time) return;
  // Has to precede _bind_methods, since bind_method reads the current class; it is cleared
  // afterwards so that no later bind lands on this class.
  set_current_class(T::get_class_static());
  T::_bind_methods();
  set_current_class(nullptr);
}

}  // namespace godot
