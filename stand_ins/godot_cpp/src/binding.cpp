/*
 * Connects an extension library to the engine: it looks up the engine's interface functions,
 * registers classes and methods, and runs the library's callbacks level by level.
 * GDExtensionBinding::init has to succeed first, because the rest calls through the pointers it
 * fills. The engine then enters and leaves levels through the record init filled in; classes added
 * during a level's callback are filed under that level and withdrawn when it is left. Script
 * objects are tied to engine objects in Wrapped's constructor, using a per-thread hand-over set
 * beforehand. Class and method records keep fixed addresses, since the engine is given pointers
 * into them.
 */
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>

#include "godot_cpp/class_db.hpp"
#include "godot_cpp/error_macros.hpp"
#include "godot_cpp/godot.hpp"
#include "godot_cpp/interface.hpp"
#include "godot_cpp/utility_functions.hpp"
#include "godot_cpp/wrapped.hpp"

namespace godot {

namespace internal {

GDExtensionInterfaceGetProcAddress get_proc_address = nullptr;
GDExtensionClassLibraryPtr library = nullptr;
// Passed as the key when an instance binding is attached to an engine object; init sets it to the
// library pointer.
void* token = nullptr;

// Filled before the other functions, because init reports its later failures through it.
GDExtensionInterfacePrintError print_error = nullptr;
GDExtensionInterfacePrintWarning print_warning = nullptr;
GDExtensionInterfaceGetGodotVersion get_godot_version = nullptr;
GDExtensionInterfaceMemAlloc mem_alloc = nullptr;
GDExtensionInterfaceMemFree mem_free = nullptr;
GDExtensionInterfaceGetVariantFromTypeConstructor get_variant_from_type_constructor = nullptr;
GDExtensionInterfaceGetVariantToTypeConstructor get_variant_to_type_constructor = nullptr;
GDExtensionInterfaceVariantNewCopy variant_new_copy = nullptr;
GDExtensionInterfaceVariantNewNil variant_new_nil = nullptr;
GDExtensionInterfaceVariantDestroy variant_destroy = nullptr;
GDExtensionInterfaceVariantGetPtrUtilityFunction variant_get_ptr_utility_function = nullptr;
GDExtensionInterfaceClassdbConstructObject2 classdb_construct_object2 = nullptr;
GDExtensionInterfaceObjectSetInstance object_set_instance = nullptr;
GDExtensionInterfaceObjectSetInstanceBinding object_set_instance_binding = nullptr;
GDExtensionInterfaceObjectGetInstanceId object_get_instance_id = nullptr;
GDExtensionInterfaceClassdbRegisterExtensionClass4 classdb_register_extension_class4 = nullptr;
GDExtensionInterfaceClassdbRegisterExtensionClassMethod classdb_register_extension_class_method = nullptr;
GDExtensionInterfaceClassdbUnregisterExtensionClass classdb_unregister_extension_class = nullptr;

// Converters indexed by variant type. Only the types in kConvertedTypes are filled in; the other
// entries stay null.
GDExtensionVariantFromTypeConstructorFunc from_type[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX] = {};
GDExtensionTypeFromVariantConstructorFunc to_type[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX] = {};

namespace {
// Interface functions the layer needs but calls only through the engine's records (kept for the check).
GDExtensionInterfaceFunctionPtr string_new_with_utf8_chars = nullptr;
GDExtensionInterfaceFunctionPtr string_to_utf8_chars = nullptr;
GDExtensionInterfaceFunctionPtr packed_byte_array_operator_index = nullptr;
GDExtensionInterfaceFunctionPtr packed_float32_array_operator_index = nullptr;
GDExtensionInterfaceFunctionPtr object_destroy = nullptr;
GDExtensionInterfaceFunctionPtr classdb_register_extension_class_integer_constant = nullptr;
GDExtensionInterfaceFunctionPtr classdb_register_extension_class_property = nullptr;
GDExtensionInterfaceFunctionPtr classdb_register_extension_class_signal = nullptr;
GDExtensionInterfaceFunctionPtr editor_add_plugin = nullptr;
GDExtensionInterfaceFunctionPtr editor_remove_plugin = nullptr;

// Pairs an interface function's name with the address of the pointer that receives it. The slot is
// untyped so that pointers of different function types fit in one list.
struct Needed {
  const char* name;
  void* slot;
};

// Takes the slot by reference, so the stored address is that of the global itself and not of a
// copy. init later writes through it as a GDExtensionInterfaceFunctionPtr, which relies on
// function pointers sharing one representation.
template <typename F>
Needed need(const char* name, F& slot) {
  return Needed{name, reinterpret_cast<void*>(&slot)};
}

// Every interface function the layer uses, in the order it looks them up.
std::vector<Needed> needed_functions() {
  // A single name the engine does not know makes init fail, including names whose pointer is never
  // called here. A newly used interface function needs both a global and an entry in this list, or
  // its pointer stays null.
  return {need("mem_alloc", mem_alloc),
          need("mem_free", mem_free),
          need("print_warning", print_warning),
          need("get_variant_from_type_constructor", get_variant_from_type_constructor),
          need("get_variant_to_type_constructor", get_variant_to_type_constructor),
          need("variant_new_copy", variant_new_copy),
          need("variant_new_nil", variant_new_nil),
          need("variant_destroy", variant_destroy),
          need("variant_get_ptr_utility_function", variant_get_ptr_utility_function),
          need("string_new_with_utf8_chars", string_new_with_utf8_chars),
          need("string_to_utf8_chars", string_to_utf8_chars),
          need("packed_byte_array_operator_index", packed_byte_array_operator_index),
          need("packed_float32_array_operator_index", packed_float32_array_operator_index),
          need("classdb_construct_object2", classdb_construct_object2),
          need("object_set_instance", object_set_instance),
          need("object_set_instance_binding", object_set_instance_binding),
          need("object_get_instance_id", object_get_instance_id),
          need("object_destroy", object_destroy),
          need("classdb_register_extension_class4", classdb_register_extension_class4),
          need("classdb_register_extension_class_method", classdb_register_extension_class_method),
          need("classdb_register_extension_class_integer_constant", classdb_register_extension_class_integer_constant),
          need("classdb_register_extension_class_property", classdb_register_extension_class_property),
          need("classdb_register_extension_class_signal", classdb_register_extension_class_signal),
          need("classdb_unregister_extension_class", classdb_unregister_extension_class),
          need("editor_add_plugin", editor_add_plugin),
          need("editor_remove_plugin", editor_remove_plugin)};
}

// A type that is to cross between native values and Variant must be listed here for init to fetch
// its two converters.
constexpr GDExtensionVariantType kConvertedTypes[] = {
    GDEXTENSION_VARIANT_TYPE_BOOL,       GDEXTENSION_VARIANT_TYPE_INT,
    GDEXTENSION_VARIANT_TYPE_FLOAT,      GDEXTENSION_VARIANT_TYPE_STRING,
    GDEXTENSION_VARIANT_TYPE_VECTOR3,    GDEXTENSION_VARIANT_TYPE_DICTIONARY,
    GDEXTENSION_VARIANT_TYPE_ARRAY,      GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY,
    GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY,
    GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY};

// Carries the class name and binding callbacks into Wrapped's constructor, which takes no
// arguments. It is per thread, so it must be set on the thread that then constructs the object,
// and objects created on several threads do not mix up their data.
thread_local CreationHandOver t_hand_over;

}  // namespace

void set_creation_hand_over(const CreationHandOver& hand_over) { t_hand_over = hand_over; }

}  // namespace internal

// ---- printing ------------------------------------------------------------------------------------

void _err_print_error(const char* function, const char* file, int line, const String& message, bool is_warning) {
  // Holds its own copy of the text, so the pointer given to the engine stays valid throughout the
  // call.
  const std::string text = message.utf8().data;
  if (is_warning) {
    // Both printers may still be null while init is under way, in which case the message is
    // dropped. The warning printer arrives later than the error printer, with the list of needed
    // functions.
    if (internal::print_warning) internal::print_warning(text.c_str(), function, file, line, 0);
  } else if (internal::print_error) {
    internal::print_error(text.c_str(), function, file, line, 0);
  }
}

namespace {
// Looks each utility function up once and keeps the pointer under its name. It needs
// variant_get_ptr_utility_function, so it can be used only after init has loaded the interface.
void call_utility(const char* name, const Variant& text) {
  static std::unordered_map<std::string, GDExtensionPtrUtilityFunction> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    const String n(name);
    // A null result is cached as well, so a function the engine lacks is asked for once and later
    // calls do nothing.
    it = cache.emplace(name, internal::variant_get_ptr_utility_function(&n, 0)).first;
  }
  if (!it->second) return;
  // A direct pointer call takes an array of pointers to the arguments, here a single one. The
  // return slot is null because the result is not used.
  const GDExtensionConstTypePtr args[] = {&text};
  it->second(nullptr, args, 1);
}
}  // namespace

void UtilityFunctions::print(const Variant& text) { call_utility("print", text); }
void UtilityFunctions::push_warning(const Variant& text) { call_utility("push_warning", text); }
void UtilityFunctions::push_error(const Variant& text) { call_utility("push_error", text); }

// ---- wrappers ------------------------------------------------------------------------------------

Wrapped::Wrapped() {
  // Works on a copy, so the values stay usable in this constructor even if the engine calls below
  // lead to a change of the per-thread one.
  internal::CreationHandOver hand_over = internal::t_hand_over;
  if (!hand_over.class_name) {
    // Instances exist only through the engine's create-instance callback.
    std::fprintf(stderr, "FATAL: a script class was constructed outside the engine's create-instance callback\n");
    std::abort();
  }
  static const String kRefCounted("RefCounted");
  _owner = internal::classdb_construct_object2(&kRefCounted);
  // The class name given here must be the one the class was registered under, since it tells the
  // engine which extension class the object belongs to.
  internal::object_set_instance(_owner, hand_over.class_name, this);
  internal::object_set_instance_binding(_owner, internal::token, this, hand_over.callbacks);
  // The hand-over serves one construction only. Clearing it makes a later direct construction on
  // this thread stop at the check above instead of reusing old data.
  internal::t_hand_over = {};
}

// Does not destroy the engine object behind _owner; only the C++ side ends here.
Wrapped::~Wrapped() = default;

uint64_t Object::get_instance_id() const { return internal::object_get_instance_id(_owner); }

// ---- classes -------------------------------------------------------------------------------------

namespace {

// One record per class name. It outlives unregistration, so a class registered again finds its
// record with the methods already bound.
struct RegisteredClass {
  String name;
  String parent;
  GDExtensionInitializationLevel level;
  // Held through unique_ptr so that each MethodBind keeps its address when the vector grows; the
  // engine receives that address as the method's user data.
  std::vector<std::unique_ptr<MethodBind>> methods;
  bool methods_bound = false;
};

std::deque<RegisteredClass> g_classes;       // stable addresses: names are handed to the engine
// Holds only the classes currently registered, as pointers into g_classes, whereas g_classes
// itself never shrinks.
std::vector<RegisteredClass*> g_order;       // registration order
// The level being entered. add_class stamps it on each class, and deinitialize later picks classes
// by that stamp.
GDExtensionInitializationLevel g_current_level = GDEXTENSION_INITIALIZATION_CORE;
const String* g_current_class = nullptr;
// How many times each level was entered and not yet left; classes are withdrawn only when the
// count returns to 0.
int g_level_counts[MODULE_INITIALIZATION_LEVEL_MAX] = {};

RegisteredClass* find_registered(const String& name) {
  for (RegisteredClass& c : g_classes)
    if (c.name == name) return &c;
  return nullptr;
}

// From here on come the neutral callbacks for add_class. This one and the getter answer 0, meaning
// the property was not handled, so dynamic properties are left to the engine.
GDExtensionBool no_set(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr, GDExtensionConstVariantPtr) {
  return 0;
}
GDExtensionBool no_get(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr, GDExtensionVariantPtr) {
  return 0;
}
// The count must be written even though the list is null, because the engine reads it to know how
// many entries follow.
const GDExtensionPropertyInfo* empty_property_list(GDExtensionClassInstancePtr, uint32_t* r_count) {
  if (r_count) *r_count = 0;
  return nullptr;
}
void free_property_list(GDExtensionClassInstancePtr, const GDExtensionPropertyInfo*, uint32_t) {}
GDExtensionBool cannot_revert(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr) { return 0; }
GDExtensionBool no_revert(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr, GDExtensionVariantPtr) {
  return 0;
}
GDExtensionBool validate_property(GDExtensionClassInstancePtr, GDExtensionPropertyInfo*) { return 1; }
void ignore_notification(GDExtensionClassInstancePtr, int32_t, GDExtensionBool) {}
GDExtensionClassInstancePtr no_recreate(void*, GDExtensionObjectPtr) { return nullptr; }

// A null result means no binding is made on demand; the constructor of Wrapped attaches the
// binding explicitly instead.
void* binding_create(void*, void*) { return nullptr; }
void binding_free(void*, void*, void*) {}
GDExtensionBool binding_reference(void*, void*, GDExtensionBool) { return 1; }

// Stores pointers and copies nothing, so name must outlive the use of info. The empty string is
// static for the same reason.
void fill_property_info(GDExtensionPropertyInfo& info, GDExtensionVariantType type, const String* name) {
  static const String kEmpty;
  info.type = type;
  info.name = name;
  info.class_name = &kEmpty;
  info.hint = GDEXTENSION_PROPERTY_HINT_NONE;
  info.hint_string = &kEmpty;
  info.usage = GDEXTENSION_PROPERTY_USAGE_DEFAULT;
}

// Describes one bound method to the engine. The argument arrays are locals that end with this
// call, while bind itself is passed as user data and must live for as long as the engine can call
// the method.
void hand_method_to_engine(const RegisteredClass& cls, const MethodBind& bind) {
  static const String kEmpty;
  std::vector<GDExtensionPropertyInfo> arguments(bind.argument_types.size());
  for (size_t i = 0; i < arguments.size(); ++i)
    fill_property_info(arguments[i], bind.argument_types[i], &bind.argument_names[i]);
  // A modifiable copy, because bind is const. It must have as many entries as argument_types,
  // since the one argument_count below covers both arrays.
  std::vector<GDExtensionClassMethodArgumentMetadata> metadata = bind.argument_metadata;
  GDExtensionPropertyInfo return_info{};
  fill_property_info(return_info, bind.return_type, &kEmpty);

  GDExtensionClassMethodInfo info{};
  info.name = &bind.name;
  info.method_userdata = const_cast<MethodBind*>(&bind);
  // The lambdas capture nothing, so they convert to plain function pointers; the method to run
  // comes back through userdata. This one serves calls with Variant arguments, the next one calls
  // with typed pointers.
  info.call_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstVariantPtr* args,
                      GDExtensionInt count, GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) {
    static_cast<const MethodBind*>(userdata)->call(instance, args, count, static_cast<Variant*>(r_return), r_error);
  };
  info.ptrcall_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr r_ret) { static_cast<const MethodBind*>(userdata)->ptrcall(instance, args, r_ret); };
  info.method_flags = GDEXTENSION_METHOD_FLAG_NORMAL | (bind.is_const ? GDEXTENSION_METHOD_FLAG_CONST : 0) |
                      (bind.is_static ? GDEXTENSION_METHOD_FLAG_STATIC : 0);
  info.has_return_value = bind.has_return ? 1 : 0;
  // A method without a result passes null here, so the return_info filled above is used only when
  // has_return is set.
  info.return_value_info = bind.has_return ? &return_info : nullptr;
  info.return_value_metadata = bind.return_metadata;
  info.argument_count = static_cast<uint32_t>(arguments.size());
  info.arguments_info = arguments.data();
  info.arguments_metadata = metadata.data();
  info.default_argument_count = 0;
  info.default_arguments = nullptr;
  internal::classdb_register_extension_class_method(internal::library, &cls.name, &info);
}

}  // namespace

const GDExtensionInstanceBindingCallbacks ClassDB::binding_callbacks = {binding_create, binding_free,
                                                                        binding_reference};

// Registers a class under the current level, and so relies on ClassDB::initialize having set that
// level. The returned name points into the stored record and stays valid. r_first_time is false
// when the name was seen before, even if the class has been unregistered since.
const String* ClassDB::add_class(const char* name, const char* parent, GDExtensionClassCreateInstance2 create,
                                 GDExtensionClassFreeInstance free, GDExtensionClassToString to_string,
                                 bool& r_first_time) {
  RegisteredClass* cls = find_registered(String(name));
  r_first_time = cls == nullptr;
  if (!cls) {
    g_classes.push_back(RegisteredClass{String(name), String(parent), g_current_level, {}, false});
    cls = &g_classes.back();
  }
  // Updated for a known class too, so that it is withdrawn with the level it was registered in
  // this time and not with an earlier one.
  cls->level = g_current_level;
  g_order.push_back(cls);

  GDExtensionClassCreationInfo4 info{};
  info.is_virtual = 0;
  info.is_abstract = 0;
  info.is_exposed = 1;
  info.is_runtime = 0;
  info.icon_path = nullptr;
  info.set_func = no_set;
  info.get_func = no_get;
  info.get_property_list_func = empty_property_list;
  info.free_property_list_func = free_property_list;
  info.property_can_revert_func = cannot_revert;
  info.property_get_revert_func = no_revert;
  info.validate_property_func = validate_property;
  info.notification_func = ignore_notification;
  info.to_string_func = to_string;
  info.reference_func = nullptr;
  info.unreference_func = nullptr;
  info.create_instance_func = create;
  info.free_instance_func = free;
  info.recreate_instance_func = no_recreate;
  info.get_virtual_func = &ClassDB::get_virtual_func;
  info.get_virtual_call_data_func = nullptr;
  info.call_virtual_with_data_func = nullptr;
  // Comes back as the first argument of the create callback, which can thereby tell which class is
  // wanted.
  info.class_userdata = const_cast<String*>(&cls->name);
  internal::classdb_register_extension_class4(internal::library, &cls->name, &cls->parent, &info);
  return &cls->name;
}

void ClassDB::bind_methodfi(const String& class_name, const MethodDefinition& definition, MethodBind* bind_raw) {
  // Takes ownership at once, so that each early return below frees the bind.
  std::unique_ptr<MethodBind> bind(bind_raw);
  RegisteredClass* cls = find_registered(class_name);
  const std::string c = class_name.utf8().data;
  const std::string m = definition.name.utf8().data;
  if (!cls) {
    ERR_PRINT(String("Class '" + c + "' doesn't exist."));
    return;
  }
  // The first binding of a name wins; a second one is reported and dropped, whatever its
  // arguments.
  for (const auto& existing : cls->methods)
    if (existing->name == definition.name) {
      ERR_PRINT(String("Binding duplicate method: " + c + "::" + m + "()."));
      return;
    }
  // Fewer names than arguments are accepted, more are not: a name without an argument has nothing
  // to describe.
  if (definition.args.size() > bind->argument_types.size()) {
    ERR_PRINT(String("Method '" + c + "::" + m + "()' definition has more arguments than the actual method."));
    return;
  }
  bind->name = definition.name;
  bind->class_name = class_name;
  bind->argument_names = definition.args;
  // Pads missing names with empty strings. With 1 name for 3 arguments the last two are empty, and
  // hand_method_to_engine can index names and types alike.
  bind->argument_names.resize(bind->argument_types.size());
  cls->methods.push_back(std::move(bind));
  // Uses the stored bind and not the local pointer, which was emptied by the move on the line
  // before.
  hand_method_to_engine(*cls, *cls->methods.back());
}

GDExtensionClassMethodCall ClassDB::get_virtual_func(void*, GDExtensionConstStringNamePtr, uint32_t) {
  return nullptr;  // no class overrides an engine virtual method
}

// Returns a reference, so a static empty string stands in when no class is set.
const String& ClassDB::current_class() {
  static const String kNone;
  return g_current_class ? *g_current_class : kNone;
}
// Keeps the pointer and not a copy, so the string must live until another name or null is set.
void ClassDB::set_current_class(const String* name) { g_current_class = name; }

void ClassDB::initialize(GDExtensionInitializationLevel level) { g_current_level = level; }

// Goes through the classes in reverse order of registration, so a class registered after its
// parent is withdrawn before that parent.
void ClassDB::deinitialize(GDExtensionInitializationLevel level) {
  for (auto it = g_order.rbegin(); it != g_order.rend(); ++it) {
    RegisteredClass* cls = *it;
    if (cls->level != level) continue;
    internal::classdb_unregister_extension_class(internal::library, &cls->name);
  }
  // Done after the loop, because erasing while the reverse iterators are in use would invalidate
  // them. The records in g_classes stay.
  std::erase_if(g_order, [level](RegisteredClass* c) { return c->level == level; });
}

// ---- start-up ------------------------------------------------------------------------------------

namespace {

bool g_initialized = false;
GDExtensionBinding::InitData* g_init_data = nullptr;

constexpr uint32_t kMinimumMajor = 4, kMinimumMinor = 4, kMinimumPatch = 1;

// The engine passes userdata back to both level functions, so init_data must live until the last
// level has been left.
void fill_record(GDExtensionBinding::InitData* init_data, GDExtensionInitialization* r_initialization) {
  r_initialization->userdata = init_data;
  r_initialization->initialize = &GDExtensionBinding::initialize_level;
  r_initialization->deinitialize = &GDExtensionBinding::deinitialize_level;
  r_initialization->minimum_initialization_level =
      static_cast<GDExtensionInitializationLevel>(init_data->minimum_initialization_level);
}

// Compares the first part that differs. 4.4.0 is too old because patch 0 is below 1, 4.3.9 is too
// old by its minor number, and 5.0.0 passes because its major number is higher.
bool engine_too_old(const GDExtensionGodotVersion& v) {
  if (v.major != kMinimumMajor) return v.major < kMinimumMajor;
  if (v.minor != kMinimumMinor) return v.minor < kMinimumMinor;
  return v.patch < kMinimumPatch;
}

void report_level_out_of_range() {
  ERR_PRINT("Condition \"p_level >= MODULE_INITIALIZATION_LEVEL_MAX\" is true.");
}

}  // namespace

// Returns 1 only when everything needed was loaded. g_initialized is set at the very end, so after
// a failure the next call goes through all the steps again.
GDExtensionBool GDExtensionBinding::init(GDExtensionInterfaceGetProcAddress get_proc_address,
                                         GDExtensionClassLibraryPtr library, InitData* init_data,
                                         GDExtensionInitialization* r_initialization) {
  if (!init_data || !init_data->init_callback) {
    ERR_PRINT("Initialization callback must be defined.");
    return 0;
  }
  // A repeated call fills in the new record but keeps the function pointers and the library
  // pointer of the first successful call.
  if (g_initialized) {
    fill_record(init_data, r_initialization);
    return 1;
  }
  // An engine 4.0 hands over its interface table, whose first words are its version numbers.
  const auto* words = reinterpret_cast<const uint32_t*>(reinterpret_cast<const void*>(get_proc_address));
  // This has to come before the first use of get_proc_address as a function: on engine 4.0 the
  // pointer leads to a table, and calling it would crash.
  if (words[0] == 4 && words[1] == 0) {
    const auto* legacy = reinterpret_cast<const GDExtensionInterface4_0*>(words);
    legacy->print_error("Cannot load a GDExtension built for Godot 4.1+ in Godot 4.0.", __FUNCTION__, __FILE__,
                        __LINE__);
    return 0;
  }
  internal::print_error = reinterpret_cast<GDExtensionInterfacePrintError>(get_proc_address("print_error"));
  if (!internal::print_error) {
    // Without print_error there is no way to report through the engine, so the message goes to
    // standard output and is flushed at once.
    std::printf("ERROR: Unable to load GDExtension interface function print_error().\n");
    std::fflush(stdout);
    return 0;
  }
  internal::get_proc_address = get_proc_address;
  internal::library = library;
  internal::token = library;

  internal::get_godot_version =
      reinterpret_cast<GDExtensionInterfaceGetGodotVersion>(get_proc_address("get_godot_version"));
  if (!internal::get_godot_version) {
    ERR_PRINT("Unable to load GDExtension interface function get_godot_version()");
    return 0;
  }
  GDExtensionGodotVersion version{};
  internal::get_godot_version(&version);
  // Checked before the needed functions are looked up, so an old engine gives a clear version
  // message and not a complaint about some function it lacks.
  if (engine_too_old(version)) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "Cannot load a GDExtension built for Godot %d.%d.%d using an older version of Godot (%d.%d.%d).",
                  kMinimumMajor, kMinimumMinor, kMinimumPatch, version.major, version.minor, version.patch);
    ERR_PRINT(message);
    return 0;
  }
  for (const internal::Needed& n : internal::needed_functions()) {
    auto f = get_proc_address(n.name);
    if (!f) {
      ERR_PRINT(String("Unable to load GDExtension interface function ") + String(n.name) + String("()"));
      return 0;
    }
    *static_cast<GDExtensionInterfaceFunctionPtr*>(n.slot) = f;
  }
  fill_record(init_data, r_initialization);
  // Must follow the loop above, which loads the two functions that supply the converters.
  for (GDExtensionVariantType type : internal::kConvertedTypes) {
    internal::from_type[type] = internal::get_variant_from_type_constructor(type);
    internal::to_type[type] = internal::get_variant_to_type_constructor(type);
  }
  g_init_data = init_data;
  g_initialized = true;
  return 1;
}

void GDExtensionBinding::initialize_level(void* userdata, GDExtensionInitializationLevel level) {
  // The level indexes g_level_counts, so a value past the end must be turned away before anything
  // else happens.
  if (level >= GDEXTENSION_MAX_INITIALIZATION_LEVEL) {
    report_level_out_of_range();
    return;
  }
  auto* init_data = static_cast<InitData*>(userdata);
  // Must come before the callback, since classes registered in the callback take their level from
  // it.
  ClassDB::initialize(level);
  if (init_data && init_data->init_callback) init_data->init_callback(static_cast<ModuleInitializationLevel>(level));
  ++g_level_counts[level];
}

void GDExtensionBinding::deinitialize_level(void* userdata, GDExtensionInitializationLevel level) {
  if (level >= GDEXTENSION_MAX_INITIALIZATION_LEVEL) {
    report_level_out_of_range();
    return;
  }
  auto* init_data = static_cast<InitData*>(userdata);
  // The callback runs on every call, before the classes are withdrawn, so it can still work with
  // them.
  if (init_data && init_data->terminate_callback)
    init_data->terminate_callback(static_cast<ModuleInitializationLevel>(level));
  // If a level was entered twice, the first leave brings the count from 2 to 1 and keeps the
  // classes; the second reaches 0 and unregisters them. The test for a positive count keeps an
  // unmatched leave from going below 0.
  if (g_level_counts[level] > 0 && --g_level_counts[level] == 0) ClassDB::deinitialize(level);
}

}  // namespace godot
