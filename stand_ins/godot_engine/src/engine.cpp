#include "godot_engine/engine.hpp"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include <windows.h>

#include "godot_engine/dynamic_library.hpp"

namespace godot_engine {

using godot::String;
using godot::Variant;

struct InstanceBinding {
  void* token = nullptr;
  void* binding = nullptr;
  const GDExtensionInstanceBindingCallbacks* callbacks = nullptr;
};

// The engine side of an instance: an engine object of class "RefCounted" carrying the extension instance.
struct EngineObject {
  uint64_t id = 0;
  int references = 0;
  std::string base_class;
  std::string extension_class;
  GDExtensionClassInstancePtr instance = nullptr;
  std::vector<InstanceBinding> bindings;
};

namespace {

std::mutex g_print_mutex;
std::vector<PrintRecord> g_prints;
std::unordered_map<EngineObject*, bool> g_live_objects;
uint64_t g_next_object_id = 1;

std::string name_of(GDExtensionConstStringNamePtr name) {
  return name ? static_cast<const String*>(name)->utf8().data : std::string();
}

// ---- interface functions -------------------------------------------------------------------------

void print_error(const char* description, const char*, const char*, int32_t, GDExtensionBool) {
  Engine::get().record_print(PrintRecord::ERROR, description ? description : "");
}

void print_warning(const char* description, const char*, const char*, int32_t, GDExtensionBool) {
  Engine::get().record_print(PrintRecord::WARNING, description ? description : "");
}

void get_godot_version(GDExtensionGodotVersion* version) { *version = Engine::get().options().version; }

void* mem_alloc(size_t bytes) { return std::malloc(bytes); }
void mem_free(void* ptr) { std::free(ptr); }

template <typename T>
void variant_from(GDExtensionUninitializedVariantPtr dest, GDExtensionTypePtr src) {
  new (dest) Variant(*static_cast<const T*>(src));
}
void variant_from_bool(GDExtensionUninitializedVariantPtr dest, GDExtensionTypePtr src) {
  new (dest) Variant(*static_cast<const uint8_t*>(src) != 0);
}

void to_bool(GDExtensionUninitializedTypePtr dest, GDExtensionVariantPtr v) {
  *static_cast<uint8_t*>(dest) = static_cast<const Variant*>(v)->booleanize() ? 1 : 0;
}
void to_int(GDExtensionUninitializedTypePtr dest, GDExtensionVariantPtr v) {
  *static_cast<int64_t*>(dest) = static_cast<const Variant*>(v)->to_int();
}
void to_float(GDExtensionUninitializedTypePtr dest, GDExtensionVariantPtr v) {
  *static_cast<double*>(dest) = static_cast<const Variant*>(v)->to_float();
}
template <typename T>
void to_value(GDExtensionUninitializedTypePtr dest, GDExtensionVariantPtr v) {
  new (dest) T(static_cast<T>(*static_cast<const Variant*>(v)));
}

GDExtensionVariantFromTypeConstructorFunc get_variant_from_type_constructor(GDExtensionVariantType type) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_BOOL: return variant_from_bool;
    case GDEXTENSION_VARIANT_TYPE_INT: return variant_from<int64_t>;
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return variant_from<double>;
    case GDEXTENSION_VARIANT_TYPE_STRING: return variant_from<String>;
    case GDEXTENSION_VARIANT_TYPE_VECTOR3: return variant_from<godot::Vector3>;
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: return variant_from<godot::Dictionary>;
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return variant_from<godot::Array>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY: return variant_from<godot::PackedByteArray>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY: return variant_from<godot::PackedInt64Array>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY: return variant_from<godot::PackedFloat32Array>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY: return variant_from<godot::PackedStringArray>;
    default: return nullptr;
  }
}

GDExtensionTypeFromVariantConstructorFunc get_variant_to_type_constructor(GDExtensionVariantType type) {
  switch (type) {
    case GDEXTENSION_VARIANT_TYPE_BOOL: return to_bool;
    case GDEXTENSION_VARIANT_TYPE_INT: return to_int;
    case GDEXTENSION_VARIANT_TYPE_FLOAT: return to_float;
    case GDEXTENSION_VARIANT_TYPE_STRING: return to_value<String>;
    case GDEXTENSION_VARIANT_TYPE_VECTOR3: return to_value<godot::Vector3>;
    case GDEXTENSION_VARIANT_TYPE_DICTIONARY: return to_value<godot::Dictionary>;
    case GDEXTENSION_VARIANT_TYPE_ARRAY: return to_value<godot::Array>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY: return to_value<godot::PackedByteArray>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY: return to_value<godot::PackedInt64Array>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY: return to_value<godot::PackedFloat32Array>;
    case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY: return to_value<godot::PackedStringArray>;
    default: return nullptr;
  }
}

void variant_new_copy(GDExtensionUninitializedVariantPtr dest, GDExtensionConstVariantPtr src) {
  new (dest) Variant(*static_cast<const Variant*>(src));
}
void variant_new_nil(GDExtensionUninitializedVariantPtr dest) { new (dest) Variant(); }
void variant_destroy(GDExtensionVariantPtr v) { static_cast<Variant*>(v)->~Variant(); }

std::string joined_text(const GDExtensionConstTypePtr* args, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<const Variant*>(args[i])->stringify().utf8().data;
  return text;
}
void utility_print(GDExtensionTypePtr, const GDExtensionConstTypePtr* args, int count) {
  Engine::get().record_print(PrintRecord::LINE, joined_text(args, count));
}
void utility_push_warning(GDExtensionTypePtr, const GDExtensionConstTypePtr* args, int count) {
  Engine::get().record_print(PrintRecord::WARNING, joined_text(args, count));
}
void utility_push_error(GDExtensionTypePtr, const GDExtensionConstTypePtr* args, int count) {
  Engine::get().record_print(PrintRecord::ERROR, joined_text(args, count));
}
GDExtensionPtrUtilityFunction variant_get_ptr_utility_function(GDExtensionConstStringNamePtr name, GDExtensionInt) {
  const std::string n = name_of(name);
  if (n == "print") return utility_print;
  if (n == "push_warning") return utility_push_warning;
  if (n == "push_error") return utility_push_error;
  return nullptr;
}

void string_new_with_utf8_chars(GDExtensionUninitializedTypePtr dest, const char* text) { new (dest) String(text); }
GDExtensionInt string_to_utf8_chars(GDExtensionConstTypePtr self, char* out, GDExtensionInt max) {
  const std::string text = static_cast<const String*>(self)->utf8().data;
  const auto n = std::min<GDExtensionInt>(max, static_cast<GDExtensionInt>(text.size()));
  if (out && n > 0) std::memcpy(out, text.data(), static_cast<size_t>(n));
  return static_cast<GDExtensionInt>(text.size());
}
uint8_t* packed_byte_array_operator_index(GDExtensionTypePtr self, GDExtensionInt i) {
  return &(*static_cast<godot::PackedByteArray*>(self))[i];
}
float* packed_float32_array_operator_index(GDExtensionTypePtr self, GDExtensionInt i) {
  return &(*static_cast<godot::PackedFloat32Array*>(self))[i];
}

GDExtensionObjectPtr classdb_construct_object2(GDExtensionConstStringNamePtr class_name) {
  auto* object = new EngineObject();
  object->id = g_next_object_id++;
  object->base_class = name_of(class_name);
  g_live_objects[object] = true;
  return object;
}

void object_set_instance(GDExtensionObjectPtr object, GDExtensionConstStringNamePtr class_name,
                         GDExtensionClassInstancePtr instance) {
  auto* o = static_cast<EngineObject*>(object);
  o->extension_class = name_of(class_name);
  o->instance = instance;
}

void object_set_instance_binding(GDExtensionObjectPtr object, void* token, void* binding,
                                 const GDExtensionInstanceBindingCallbacks* callbacks) {
  static_cast<EngineObject*>(object)->bindings.push_back({token, binding, callbacks});
}

uint64_t object_get_instance_id(GDExtensionConstObjectPtr object) {
  return static_cast<const EngineObject*>(object)->id;
}

void free_engine_object(EngineObject* object);
void object_destroy(GDExtensionObjectPtr object) { free_engine_object(static_cast<EngineObject*>(object)); }

void classdb_register_extension_class4(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr class_name,
                                       GDExtensionConstStringNamePtr parent, const GDExtensionClassCreationInfo4* info) {
  ClassRecord record;
  record.name = name_of(class_name);
  record.parent = name_of(parent);
  record.info = *info;
  Engine::get().mutable_classes().push_back(std::move(record));
}

ArgumentRecord argument_from(const GDExtensionPropertyInfo& info, GDExtensionClassMethodArgumentMetadata metadata) {
  return ArgumentRecord{name_of(info.name), info.type, metadata, info.usage};
}

void classdb_register_extension_class_method(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr class_name,
                                             const GDExtensionClassMethodInfo* info) {
  ClassRecord* cls = Engine::get().mutable_class(name_of(class_name));
  if (!cls) {
    Engine::get().record_print(PrintRecord::ERROR, "Method for unknown class " + name_of(class_name));
    return;
  }
  MethodRecord m;
  m.name = name_of(info->name);
  m.userdata = info->method_userdata;
  m.call = info->call_func;
  m.ptrcall = info->ptrcall_func;
  m.flags = info->method_flags;
  m.has_return = info->has_return_value;
  if (info->has_return_value && info->return_value_info)
    m.return_value = argument_from(*info->return_value_info, info->return_value_metadata);
  for (uint32_t i = 0; i < info->argument_count; ++i)
    m.arguments.push_back(argument_from(info->arguments_info[i], info->arguments_metadata
                                                                     ? info->arguments_metadata[i]
                                                                     : GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE));
  m.default_argument_count = info->default_argument_count;
  cls->methods.push_back(std::move(m));
}

void classdb_register_extension_class_integer_constant(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr cls,
                                                        GDExtensionConstStringNamePtr, GDExtensionConstStringNamePtr,
                                                        GDExtensionInt, GDExtensionBool) {
  if (ClassRecord* c = Engine::get().mutable_class(name_of(cls))) ++c->constants;
}
void classdb_register_extension_class_property(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr cls,
                                               const GDExtensionPropertyInfo*, GDExtensionConstStringNamePtr,
                                               GDExtensionConstStringNamePtr) {
  if (ClassRecord* c = Engine::get().mutable_class(name_of(cls))) ++c->properties;
}
void classdb_register_extension_class_signal(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr cls,
                                             GDExtensionConstStringNamePtr, const GDExtensionPropertyInfo*,
                                             GDExtensionInt) {
  if (ClassRecord* c = Engine::get().mutable_class(name_of(cls))) ++c->signals;
}
void classdb_unregister_extension_class(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr class_name) {
  Engine::get().note_unregistered(name_of(class_name));
}
void editor_add_plugin(GDExtensionConstStringNamePtr) {}
void editor_remove_plugin(GDExtensionConstStringNamePtr) {}

template <typename F>
GDExtensionInterfaceFunctionPtr fn(F f) {
  return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(f);
}

const std::unordered_map<std::string, GDExtensionInterfaceFunctionPtr>& interface_table() {
  static const std::unordered_map<std::string, GDExtensionInterfaceFunctionPtr> table = {
      {"print_error", fn(print_error)},
      {"print_warning", fn(print_warning)},
      {"get_godot_version", fn(get_godot_version)},
      {"mem_alloc", fn(mem_alloc)},
      {"mem_free", fn(mem_free)},
      {"get_variant_from_type_constructor", fn(get_variant_from_type_constructor)},
      {"get_variant_to_type_constructor", fn(get_variant_to_type_constructor)},
      {"variant_new_copy", fn(variant_new_copy)},
      {"variant_new_nil", fn(variant_new_nil)},
      {"variant_destroy", fn(variant_destroy)},
      {"variant_get_ptr_utility_function", fn(variant_get_ptr_utility_function)},
      {"string_new_with_utf8_chars", fn(string_new_with_utf8_chars)},
      {"string_to_utf8_chars", fn(string_to_utf8_chars)},
      {"packed_byte_array_operator_index", fn(packed_byte_array_operator_index)},
      {"packed_float32_array_operator_index", fn(packed_float32_array_operator_index)},
      {"classdb_construct_object2", fn(classdb_construct_object2)},
      {"object_set_instance", fn(object_set_instance)},
      {"object_set_instance_binding", fn(object_set_instance_binding)},
      {"object_get_instance_id", fn(object_get_instance_id)},
      {"object_destroy", fn(object_destroy)},
      {"classdb_register_extension_class4", fn(classdb_register_extension_class4)},
      {"classdb_register_extension_class_method", fn(classdb_register_extension_class_method)},
      {"classdb_register_extension_class_integer_constant", fn(classdb_register_extension_class_integer_constant)},
      {"classdb_register_extension_class_property", fn(classdb_register_extension_class_property)},
      {"classdb_register_extension_class_signal", fn(classdb_register_extension_class_signal)},
      {"classdb_unregister_extension_class", fn(classdb_unregister_extension_class)},
      {"editor_add_plugin", fn(editor_add_plugin)},
      {"editor_remove_plugin", fn(editor_remove_plugin)},
  };
  return table;
}

GDExtensionInterfaceFunctionPtr get_proc_address(const char* name) { return Engine::get().lookup(name); }

void legacy_print_error(const char* description, const char* function, const char* file, int32_t line) {
  print_error(description, function, file, line, 0);
}

GDExtensionInterface4_0 g_legacy_table{4, 0, 0, "4.0.stable", std::malloc, std::realloc, std::free,
                                       legacy_print_error};

void free_engine_object(EngineObject* object) {
  if (!object || !g_live_objects.erase(object)) return;
  if (object->instance) {
    const ClassRecord* cls = Engine::get().find_class(object->extension_class);
    if (cls && cls->info.free_instance_func) cls->info.free_instance_func(cls->info.class_userdata, object->instance);
  }
  for (const InstanceBinding& b : object->bindings)
    if (b.callbacks && b.callbacks->free_callback) b.callbacks->free_callback(b.token, object, b.binding);
  delete object;
}

void add_reference(EngineObject* object) {
  ++object->references;
  for (const InstanceBinding& b : object->bindings)
    if (b.callbacks && b.callbacks->reference_callback) b.callbacks->reference_callback(b.token, b.binding, 1);
}

void drop_reference(EngineObject* object) {
  for (const InstanceBinding& b : object->bindings)
    if (b.callbacks && b.callbacks->reference_callback) b.callbacks->reference_callback(b.token, b.binding, 0);
  if (--object->references == 0) free_engine_object(object);
}

// Typed storage for one pointer-call argument or result, in the engine's native type for the parameter.
struct TypedSlot {
  GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_NIL;
  alignas(std::max_align_t) unsigned char storage[sizeof(Variant) > 64 ? sizeof(Variant) : 64];
  bool constructed = false;

  void* ptr() { return storage; }

  void from_variant(GDExtensionVariantType t, const Variant& v) {
    type = t;
    if (auto convert = get_variant_to_type_constructor(t)) {
      convert(storage, const_cast<Variant*>(&v));
      constructed = true;
    }
  }
  void empty_of(GDExtensionVariantType t) { from_variant(t, Variant()); }
  Variant to_variant() {
    if (!constructed) return Variant();
    Variant out;
    out.~Variant();
    get_variant_from_type_constructor(type)(&out, storage);
    return out;
  }
  template <typename T>
  void destroy_as() {
    std::launder(reinterpret_cast<T*>(storage))->~T();
  }
  ~TypedSlot() {
    if (!constructed) return;
    switch (type) {
      case GDEXTENSION_VARIANT_TYPE_STRING: destroy_as<String>(); break;
      case GDEXTENSION_VARIANT_TYPE_DICTIONARY: destroy_as<godot::Dictionary>(); break;
      case GDEXTENSION_VARIANT_TYPE_ARRAY: destroy_as<godot::Array>(); break;
      case GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY: destroy_as<godot::PackedByteArray>(); break;
      case GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY: destroy_as<godot::PackedInt64Array>(); break;
      case GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY: destroy_as<godot::PackedFloat32Array>(); break;
      case GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY: destroy_as<godot::PackedStringArray>(); break;
      default: break;
    }
  }
};

std::string call_error_text(const GDExtensionCallError& e) {
  switch (e.error) {
    case GDEXTENSION_CALL_OK: return "";
    case GDEXTENSION_CALL_ERROR_INVALID_METHOD: return "invalid method";
    case GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT: return "invalid argument " + std::to_string(e.argument);
    case GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS:
      return "too many arguments: expected " + std::to_string(e.expected);
    case GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS: return "too few arguments: expected " + std::to_string(e.expected);
    case GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL: return "instance is null";
    case GDEXTENSION_CALL_ERROR_METHOD_NOT_CONST: return "method not const";
  }
  return "call failed";
}

}  // namespace

const MethodRecord* ClassRecord::find(const std::string& method) const {
  for (const MethodRecord& m : methods)
    if (m.name == method) return &m;
  return nullptr;
}

// ---- references ----------------------------------------------------------------------------------

ObjectRef::ObjectRef(EngineObject* object) : object_(object) {
  if (object_) add_reference(object_);
}
ObjectRef::ObjectRef(const ObjectRef& other) : ObjectRef(other.object_) {}
ObjectRef& ObjectRef::operator=(const ObjectRef& other) {
  if (this != &other) {
    ObjectRef copy(other);
    std::swap(object_, copy.object_);
  }
  return *this;
}
ObjectRef::ObjectRef(ObjectRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
ObjectRef& ObjectRef::operator=(ObjectRef&& other) noexcept {
  if (this != &other) {
    reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  return *this;
}
ObjectRef::~ObjectRef() { reset(); }
void ObjectRef::reset() {
  if (object_) {
    EngineObject* o = object_;
    object_ = nullptr;
    drop_reference(o);
  }
}
std::string ObjectRef::class_name() const { return object_ ? object_->extension_class : std::string(); }
std::string ObjectRef::to_string() const {
  if (!object_) return "<null>";
  const ClassRecord* cls = Engine::get().find_class(object_->extension_class);
  if (!cls || !cls->info.to_string_func) return "<RefCounted#" + std::to_string(object_->id) + ">";
  GDExtensionBool valid = 0;
  String out;
  cls->info.to_string_func(object_->instance, &valid, &out);
  return valid ? out.utf8().data : std::string();
}

// ---- engine --------------------------------------------------------------------------------------

Engine& Engine::get() {
  static Engine engine;
  return engine;
}

void Engine::configure(const EngineOptions& options) { options_ = options; }

GDExtensionInterfaceFunctionPtr Engine::lookup(const char* name) const {
  if (!name || options_.hidden_functions.count(name)) return nullptr;
  const auto& table = interface_table();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

bool Engine::load(const std::string& library_path, const std::string& entry) {
  library_ = open_library(library_path);
  if (!library_) {
    record_print(PrintRecord::ERROR, std::string("cannot open extension library: ") + library_error());
    return false;
  }
  entry_ = reinterpret_cast<GDExtensionInitializationFunction>(library_symbol(library_, entry.c_str()));
  if (!entry_) {
    record_print(PrintRecord::ERROR, "extension library has no entry " + entry);
    return false;
  }
  init_ = GDExtensionInitialization{};
  auto lookup_fn = options_.legacy_4_0_table ? reinterpret_cast<GDExtensionInterfaceGetProcAddress>(&g_legacy_table)
                                             : &get_proc_address;
  if (!entry_(lookup_fn, library_, &init_)) return false;
  loaded_ = true;
  for (int level = GDEXTENSION_INITIALIZATION_CORE; level <= options_.highest_level; ++level)
    initialize_level(level);
  return true;
}

bool Engine::call_entry_again(GDExtensionInitialization* record) {
  if (!entry_) return false;
  *record = GDExtensionInitialization{};
  return entry_(&get_proc_address, library_, record);
}

void Engine::initialize_level(int level) {
  if (init_.initialize) init_.initialize(init_.userdata, static_cast<GDExtensionInitializationLevel>(level));
}

void Engine::deinitialize_level(int level) {
  if (init_.deinitialize) init_.deinitialize(init_.userdata, static_cast<GDExtensionInitializationLevel>(level));
}

void Engine::shutdown() {
  if (!loaded_) return;
  for (int level = options_.highest_level; level >= GDEXTENSION_INITIALIZATION_CORE; --level)
    deinitialize_level(level);
  loaded_ = false;
}

void Engine::unload() {
  shutdown();
  if (library_ != nullptr) close_library(library_);
  library_ = nullptr;
  entry_ = nullptr;
}

const ClassRecord* Engine::find_class(const std::string& name) const {
  for (const ClassRecord& c : classes_)
    if (c.name == name) return &c;
  return nullptr;
}

ClassRecord* Engine::mutable_class(const std::string& name) {
  for (ClassRecord& c : classes_)
    if (c.name == name) return &c;
  return nullptr;
}

void Engine::note_unregistered(const std::string& name) {
  unregistered_.push_back(name);
  for (auto it = classes_.begin(); it != classes_.end(); ++it)
    if (it->name == name) {
      classes_.erase(it);
      break;
    }
}

int Engine::live_objects() const { return static_cast<int>(g_live_objects.size()); }

ObjectRef Engine::create(const std::string& class_name) {
  const ClassRecord* cls = find_class(class_name);
  if (!cls || !cls->info.create_instance_func || cls->info.is_virtual || cls->info.is_abstract) return ObjectRef();
  auto* object = static_cast<EngineObject*>(cls->info.create_instance_func(cls->info.class_userdata, 1));
  return ObjectRef(object);
}

CallOutcome Engine::invoke(EngineObject* object, const ClassRecord& cls, const std::string& method,
                           const std::vector<Variant>& args, bool typed) {
  CallOutcome outcome;
  const MethodRecord* m = cls.find(method);
  if (!m) {
    outcome.status.error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    outcome.error = "no method " + cls.name + "::" + method;
    return outcome;
  }
  GDExtensionClassInstancePtr instance = object ? object->instance : nullptr;
  if (!typed) {
    std::vector<const Variant*> pointers;
    for (const Variant& a : args) pointers.push_back(&a);
    Variant result;
    m->call(m->userdata, instance, reinterpret_cast<const GDExtensionConstVariantPtr*>(pointers.data()),
            static_cast<GDExtensionInt>(pointers.size()), &result, &outcome.status);
    outcome.value = result;
    outcome.error = call_error_text(outcome.status);
    return outcome;
  }
  // The typed path: the call site knows the signature, so the engine converts each value itself.
  if (args.size() < m->arguments.size()) {
    outcome.status = {GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, static_cast<int32_t>(m->arguments.size())};
    outcome.error = call_error_text(outcome.status);
    return outcome;
  }
  std::vector<std::unique_ptr<TypedSlot>> slots;
  std::vector<const void*> pointers;
  for (size_t i = 0; i < m->arguments.size(); ++i) {
    slots.push_back(std::make_unique<TypedSlot>());
    slots.back()->from_variant(m->arguments[i].type, args[i]);
    pointers.push_back(slots.back()->ptr());
  }
  TypedSlot result;
  if (m->has_return) result.empty_of(m->return_value.type);
  m->ptrcall(m->userdata, instance, pointers.data(), m->has_return ? result.ptr() : nullptr);
  if (m->has_return) outcome.value = result.to_variant();
  return outcome;
}

CallOutcome Engine::call(const ObjectRef& object, const std::string& method, const std::vector<Variant>& args) {
  const ClassRecord* cls = object ? find_class(object.class_name()) : nullptr;
  if (!cls) return CallOutcome{{GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL, 0, 0}, Variant(), "instance is null"};
  return invoke(object.get(), *cls, method, args, false);
}

CallOutcome Engine::ptrcall(const ObjectRef& object, const std::string& method, const std::vector<Variant>& args) {
  const ClassRecord* cls = object ? find_class(object.class_name()) : nullptr;
  if (!cls) return CallOutcome{{GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL, 0, 0}, Variant(), "instance is null"};
  return invoke(object.get(), *cls, method, args, true);
}

CallOutcome Engine::call_static(const std::string& class_name, const std::string& method,
                                const std::vector<Variant>& args, bool typed) {
  const ClassRecord* cls = find_class(class_name);
  if (!cls) return CallOutcome{{GDEXTENSION_CALL_ERROR_INVALID_METHOD, 0, 0}, Variant(), "no class " + class_name};
  const MethodRecord* m = cls->find(method);
  if (m && !m->is_static())
    return CallOutcome{{GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL, 0, 0}, Variant(), "method is not static"};
  return invoke(nullptr, *cls, method, args, typed);
}

void Engine::iterate() {
  // As the engine's Windows main loop does between frames: every message queued for this thread's
  // windows goes to its window procedure.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (main_loop_hook_) main_loop_hook_();
}

void Engine::wait_ms(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    iterate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
}

void Engine::record_print(PrintRecord::Kind kind, std::string text) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  if (echo_prints_) std::fprintf(stderr, "%s%s\n", kind == PrintRecord::ERROR ? "ERROR: " : kind == PrintRecord::WARNING ? "WARNING: " : "", text.c_str());
  g_prints.push_back({kind, std::move(text)});
}

std::vector<PrintRecord> Engine::take_prints() {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::vector<PrintRecord> out;
  out.swap(g_prints);
  return out;
}

std::vector<PrintRecord> Engine::prints() const {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  return g_prints;
}

}  // namespace godot_engine
