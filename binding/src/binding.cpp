// Start-up, class registration and printing of the binding layer.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <string>

#include "godot_cpp/classes/ref_counted.hpp"
#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/core/engine_functions.hpp"
#include "godot_cpp/core/error_macros.hpp"
#include "godot_cpp/godot.hpp"
#include "godot_cpp/variant/utility_functions.hpp"

namespace godot {

namespace internal {

// Connects the extension to the engine. GDExtensionBinding::init fills gde by name through the
// engine's lookup, checks the engine's version, and then fetches the constructors, destructors and
// conversions kept in value_type. The engine later calls initialize_level and deinitialize_level,
// which run the library's callbacks and keep a count per level. Classes registered meanwhile are
// filed under the current level, and the deinitialisation that brings its count to zero
// unregisters them in reverse order. The registry and the process names are shared by all of this
// and never destroyed.
InterfaceFunctions gde;
GDExtensionInterfaceGetProcAddress get_proc_address = nullptr;
GDExtensionClassLibraryPtr library = nullptr;
void* token = nullptr;

// Indexed by the engine's Variant type number. Rows of types that kWrappedTypes does not list stay
// all null.
ValueTypeFunctions value_type[GDEXTENSION_VARIANT_TYPE_VARIANT_MAX] = {};
GDExtensionPtrConstructor string_from_string_name = nullptr;
GDExtensionPtrConstructor string_name_from_string = nullptr;
GDExtensionPtrOperatorEvaluator string_equals = nullptr;
GDExtensionPtrOperatorEvaluator string_name_equals = nullptr;

namespace {

// The lookup table, one row per function of interface_functions.inc, in that order.
struct Lookup {
  const char* name;
  // A lambda without captures, so it converts to a plain function pointer. It casts the engine's
  // untyped pointer back to the slot's type; the compiler cannot check that cast, so the type in
  // the .inc list must match the engine's signature.
  void (*store)(GDExtensionInterfaceFunctionPtr function);
};
const Lookup kLookups[] = {
#define QUILLMERE_INTERFACE_FUNCTION(m_type, m_name, ...) \
  {#m_name, [](GDExtensionInterfaceFunctionPtr f) { gde.m_name = reinterpret_cast<m_type>(f); }},
#include "gdextension/interface_functions.inc"
#undef QUILLMERE_INTERFACE_FUNCTION
};

// Value types the layer wraps, with whether the engine gives them a constructor and destructor
// (Vector3 and the scalars are plain data: conversions only).
struct WrappedType {
  GDExtensionVariantType type;
  bool has_record_functions;
};
constexpr WrappedType kWrappedTypes[] = {
    {GDEXTENSION_VARIANT_TYPE_BOOL, false},
    {GDEXTENSION_VARIANT_TYPE_INT, false},
    {GDEXTENSION_VARIANT_TYPE_FLOAT, false},
    {GDEXTENSION_VARIANT_TYPE_STRING, true},
    {GDEXTENSION_VARIANT_TYPE_VECTOR3, false},
    {GDEXTENSION_VARIANT_TYPE_STRING_NAME, true},
    {GDEXTENSION_VARIANT_TYPE_DICTIONARY, true},
    {GDEXTENSION_VARIANT_TYPE_ARRAY, true},
    {GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY, true},
    {GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY, true},
    {GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY, true},
    {GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY, true},
};
// Positions in the engine's list of constructors for a type. The last one is used for both text
// types: on String it takes a StringName, on StringName it takes a String.
constexpr int32_t kDefaultConstructor = 0, kCopyConstructor = 1, kFromOtherTextConstructor = 2;

// Indexed by the value of ValueMethod, so the order must follow the enum: GET is 6 and finds
// "get". The assertion below notices a missing entry but not two swapped ones.
const char* const kValueMethodNames[] = {"size",   "is_empty", "has",   "erase",     "keys",
                                         "values", "get",      "clear", "duplicate", "resize",
                                         "push_back", "append", "append_array"};
static_assert(std::size(kValueMethodNames) == static_cast<size_t>(ValueMethod::COUNT));

// Names and texts the layer hands the engine for as long as the process runs. They are made once and
// never destroyed: the engine may read them until it unloads the library, and a destructor run at
// unload would call into an engine that is shutting down.
struct ProcessNames {
  // A deque keeps its elements in place when more are added at the end, and _native_ptr() is an
  // address inside the element, so pointers already handed out stay valid.
  std::deque<StringName> value_methods;
  StringName empty_name;
  String empty_text;
  StringName ref_counted{"RefCounted"};
};
// Null until fetch_value_type_functions has run. The name accessors below dereference it
// unchecked, so they may be called only after that.
ProcessNames* g_names = nullptr;

// The engine's printers, looked up by name and by the signature hash they all share.
constexpr GDExtensionInt kPrintSignatureHash = 2648703342;
GDExtensionPtrUtilityFunction g_print = nullptr;
GDExtensionPtrUtilityFunction g_push_warning = nullptr;
GDExtensionPtrUtilityFunction g_push_error = nullptr;

GDExtensionPtrUtilityFunction printer(const char* name) {
  const StringName function_name(name);
  return gde.variant_get_ptr_utility_function(function_name._native_ptr(), kPrintSignatureHash);
}

// Init step 9: the functions behind every value type the layer wraps, fetched once.
void fetch_value_type_functions() {
  for (const WrappedType& w : kWrappedTypes) {
    ValueTypeFunctions& f = value_type[w.type];
    f.to_variant = gde.get_variant_from_type_constructor(w.type);
    f.from_variant = gde.get_variant_to_type_constructor(w.type);
    // BOOL, INT, FLOAT and VECTOR3 stop here with their conversions; their constructor and
    // destructor slots stay null.
    if (!w.has_record_functions) continue;
    f.construct_default = gde.variant_get_ptr_constructor(w.type, kDefaultConstructor);
    f.construct_copy = gde.variant_get_ptr_constructor(w.type, kCopyConstructor);
    f.destroy = gde.variant_get_ptr_destructor(w.type);
  }
  string_from_string_name = gde.variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_STRING, kFromOtherTextConstructor);
  string_name_from_string =
      gde.variant_get_ptr_constructor(GDEXTENSION_VARIANT_TYPE_STRING_NAME, kFromOtherTextConstructor);
  string_equals = gde.variant_get_ptr_operator_evaluator(GDEXTENSION_VARIANT_OP_EQUAL, GDEXTENSION_VARIANT_TYPE_STRING,
                                                         GDEXTENSION_VARIANT_TYPE_STRING);
  string_name_equals = gde.variant_get_ptr_operator_evaluator(
      GDEXTENSION_VARIANT_OP_EQUAL, GDEXTENSION_VARIANT_TYPE_STRING_NAME, GDEXTENSION_VARIANT_TYPE_STRING_NAME);
  // The names come after the loop because making and destroying a StringName goes through engine
  // functions that must be in place first. The check keeps a single set, so that pointers handed
  // out earlier are not left behind by a second one.
  if (!g_names) {
    g_names = new ProcessNames;
    for (const char* name : kValueMethodNames) g_names->value_methods.emplace_back(name);
  }
  // Each lookup builds a StringName, so it too has to follow the loop. A printer the engine does
  // not find stays null, and call_printer then does nothing.
  g_print = printer("print");
  g_push_warning = printer("push_warning");
  g_push_error = printer("push_error");
}

// Initial-exec on ELF: the few bytes come from the static TLS block glibc keeps for libraries opened
// later, so the library has no dynamic TLS, whose bookkeeping LeakSanitizer misreads (it crashed
// scanning it at exit in processes that had opened the library).
#if defined(__ELF__)
#define QUILLMERE_STATIC_TLS __attribute__((tls_model("initial-exec")))
#else
#define QUILLMERE_STATIC_TLS
#endif
// Carries the class name and binding callbacks into the Wrapped constructor, which takes no
// arguments. There is one per thread, so instances created at the same time on two threads cannot
// take each other's class. A null class_name means that no creation is under way.
thread_local CreationHandOver t_hand_over QUILLMERE_STATIC_TLS;

}  // namespace

// The method must be below COUNT; there is no range check here or in value_method_name.
const char* value_method_text(ValueMethod method) { return kValueMethodNames[static_cast<size_t>(method)]; }

GDExtensionConstStringNamePtr value_method_name(ValueMethod method) {
  return g_names->value_methods[static_cast<size_t>(method)]._native_ptr();
}
GDExtensionConstStringNamePtr empty_string_name() { return g_names->empty_name._native_ptr(); }
GDExtensionConstStringPtr empty_string() { return g_names->empty_text._native_ptr(); }
GDExtensionConstStringNamePtr ref_counted_name() { return g_names->ref_counted._native_ptr(); }

size_t interface_lookup_count() { return std::size(kLookups); }
const char* interface_lookup_name(size_t index) { return kLookups[index].name; }

void set_creation_hand_over(const CreationHandOver& hand_over) { t_hand_over = hand_over; }

}  // namespace internal

using internal::gde;

// ---- printing ------------------------------------------------------------------------------------

void _err_print_error(const char* function, const char* file, int line, const char* message, bool editor_notify,
                      bool is_warning) {
  const GDExtensionBool notify = editor_notify ? 1 : 0;
  if (is_warning) {
    // A printer's slot is null until init has looked it up, and a message sent before then is
    // dropped.
    if (gde.print_warning) gde.print_warning(message, function, file, line, notify);
  } else if (gde.print_error) {
    gde.print_error(message, function, file, line, notify);
  }
}

void _err_print_error(const char* function, const char* file, int line, const String& message, bool editor_notify,
                      bool is_warning) {
  // The temporary CharString lives until the end of this full expression, so the pointer from
  // get_data() is valid for the whole call. Storing that pointer first and calling afterwards
  // would leave it dangling.
  _err_print_error(function, file, line, message.utf8().get_data(), editor_notify, is_warning);
}

namespace {
// The utility function takes pointers to Variant arguments and a result record (nil for a printer).
void call_printer(GDExtensionPtrUtilityFunction function, const Variant& text) {
  if (!function) return;
  Variant result;
  const GDExtensionConstTypePtr arguments[] = {text._native_ptr()};
  function(result._native_ptr(), arguments, 1);
}
}  // namespace

void UtilityFunctions::print(const Variant& text) { call_printer(internal::g_print, text); }
void UtilityFunctions::push_warning(const Variant& text) { call_printer(internal::g_push_warning, text); }
void UtilityFunctions::push_error(const Variant& text) { call_printer(internal::g_push_error, text); }

// ---- wrappers ------------------------------------------------------------------------------------

Wrapped::Wrapped() {
  internal::CreationHandOver hand_over = internal::t_hand_over;
  if (!hand_over.class_name) {
    // Instances exist only through the engine's create-instance callback.
    std::fprintf(stderr, "FATAL: a script class was constructed outside the engine's create-instance callback\n");
    std::abort();
  }
  // The engine-side object comes first, since the next two calls need it. It is created as a plain
  // RefCounted; object_set_instance then makes it an instance of the registered class, with this
  // as the pointer the engine passes to the class's callbacks.
  _owner = gde.classdb_construct_object2(internal::ref_counted_name());
  gde.object_set_instance(_owner, hand_over.class_name->_native_ptr(), this);
  // Files this object under the layer's token, so a later request for the binding finds it and
  // does not have to ask binding_create, which would return null.
  gde.object_set_instance_binding(_owner, internal::token, this, hand_over.callbacks);
  // Uses the hand-over up: another construction on this thread without a new one runs into the
  // abort above.
  internal::t_hand_over = {};
}

// Leaves _owner alone; the engine object is not released from here.
Wrapped::~Wrapped() = default;

uint64_t Object::get_instance_id() const { return gde.object_get_instance_id(_owner); }

// ---- classes -------------------------------------------------------------------------------------

namespace {

// One registered class. Its engine names live as long as the process (the class name is the class
// userdata and the instances' class); its method records live while it is registered.
struct RegisteredClass {
  // The key find_registered compares, kept as ordinary text beside the engine's name.
  std::string name_text;
  StringName name;
  StringName parent;
  GDExtensionInitializationLevel level;
  // Held by pointer so that a MethodBind keeps its address when the vector grows: the engine
  // stores that address as the method's userdata.
  std::vector<std::unique_ptr<MethodBind>> methods;
  bool methods_bound = false;
};

// classes keeps an entry for every name ever registered, while order lists just the registrations
// now in force. level_counts holds, per level, the initialisations not yet matched by a
// deinitialisation.
struct ClassRegistry {
  std::deque<RegisteredClass> classes;  // stable addresses: names are handed to the engine
  std::vector<RegisteredClass*> order;  // registration order
  GDExtensionInitializationLevel current_level = GDEXTENSION_INITIALIZATION_CORE;
  std::string current_class;
  int level_counts[MODULE_INITIALIZATION_LEVEL_MAX] = {};
};

// Made on first use and never destroyed, for the same reason as the process names.
ClassRegistry& registry() {
  static ClassRegistry* r = new ClassRegistry;
  return *r;
}

RegisteredClass* find_registered(const std::string& name) {
  // Also finds classes that have been unregistered, because entries are never removed from the
  // deque. That is how add_class recognises a returning class.
  for (RegisteredClass& c : registry().classes)
    if (c.name_text == name) return &c;
  return nullptr;
}

// This and the callbacks after it describe a class without properties of its own. Returning 0
// tells the engine that the name was not handled here.
GDExtensionBool no_set(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr, GDExtensionConstVariantPtr) {
  return 0;
}
GDExtensionBool no_get(GDExtensionClassInstancePtr, GDExtensionConstStringNamePtr, GDExtensionVariantPtr) {
  return 0;
}
const GDExtensionPropertyInfo* empty_property_list(GDExtensionClassInstancePtr, uint32_t* r_count) {
  // The count must be written even though the list is null, since the engine reads it to know how
  // many entries follow. Nothing is allocated, so free_property_list has nothing to do.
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

// No wrapper is made on demand, because the Wrapped constructor installs the binding itself.
void* binding_create(void*, void*) { return nullptr; }
void binding_free(void*, void*, void*) {}
// The engine asks this when the reference count changes; 1 means the binding does not hold back
// the object's release at zero.
GDExtensionBool binding_reference(void*, void*, GDExtensionBool) { return 1; }

// The engine's property hint and usage numbers (its class database's, not the interface's): no hint,
// and the default usage (stored and shown in the editor).
constexpr uint32_t kPropertyHintNone = 0;
constexpr uint32_t kPropertyUsageDefault = 6;

// The engine copies what it keeps of these records during the registration call.
GDExtensionPropertyInfo property_info(GDExtensionVariantType type, GDExtensionConstStringNamePtr name) {
  GDExtensionPropertyInfo info{};
  info.type = type;
  info.name = const_cast<GDExtensionStringNamePtr>(name);
  // An empty name and an empty text stand in for "no class" and "no hint", so the engine gets real
  // records to copy and not null pointers.
  info.class_name = const_cast<GDExtensionStringNamePtr>(internal::empty_string_name());
  info.hint = kPropertyHintNone;
  info.hint_string = const_cast<GDExtensionStringPtr>(internal::empty_string());
  info.usage = kPropertyUsageDefault;
  return info;
}

void hand_method_to_engine(const RegisteredClass& cls, const MethodBind& bind) {
  // The record below only points into this vector, the metadata copy and return_info, so all three
  // must live until the registration call returns.
  std::vector<GDExtensionPropertyInfo> arguments;
  for (size_t i = 0; i < bind.argument_types.size(); ++i)
    arguments.push_back(property_info(bind.argument_types[i], bind.engine_argument_names[i]._native_ptr()));
  // A copy, because the engine's record wants a writable pointer and bind is const. It must have
  // one entry per argument type, as the engine reads argument_count of them.
  std::vector<GDExtensionClassMethodArgumentMetadata> metadata = bind.argument_metadata;
  GDExtensionPropertyInfo return_info = property_info(bind.return_type, internal::empty_string_name());

  GDExtensionClassMethodInfo info{};
  info.name = bind.engine_name._native_ptr();
  // The engine keeps this address and passes it back on each call, so the bind must neither move
  // nor be destroyed while its class is registered.
  info.method_userdata = const_cast<MethodBind*>(&bind);
  // Both entries recover the MethodBind from the userdata. call takes Variants with a count and
  // can report an error; ptrcall takes pointers to typed values and has no way to report one.
  info.call_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstVariantPtr* args,
                      GDExtensionInt count, GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) {
    static_cast<const MethodBind*>(userdata)->call(instance, args, count, r_return, r_error);
  };
  info.ptrcall_func = [](void* userdata, GDExtensionClassInstancePtr instance, const GDExtensionConstTypePtr* args,
                         GDExtensionTypePtr r_ret) { static_cast<const MethodBind*>(userdata)->ptrcall(instance, args, r_ret); };
  info.method_flags = GDEXTENSION_METHOD_FLAG_NORMAL | (bind.is_const ? GDEXTENSION_METHOD_FLAG_CONST : 0) |
                      (bind.is_static ? GDEXTENSION_METHOD_FLAG_STATIC : 0);
  info.has_return_value = bind.has_return ? 1 : 0;
  info.return_value_info = bind.has_return ? &return_info : nullptr;
  info.return_value_metadata = bind.return_metadata;
  info.argument_count = static_cast<uint32_t>(arguments.size());
  info.arguments_info = arguments.data();
  info.arguments_metadata = metadata.data();
  // No defaults are offered, so the engine expects a value for every argument.
  info.default_argument_count = 0;
  info.default_arguments = nullptr;
  gde.classdb_register_extension_class_method(internal::library, cls.name._native_ptr(), &info);
}

}  // namespace

const GDExtensionInstanceBindingCallbacks ClassDB::binding_callbacks = {binding_create, binding_free,
                                                                        binding_reference};

// Registers the class with the engine under the current level and returns the address of its
// stored name, which is also the class userdata. r_first_time is true only when the name is new to
// the registry.
const StringName* ClassDB::add_class(const char* name, const char* parent, GDExtensionClassCreateInstance2 create,
                                     GDExtensionClassFreeInstance free, GDExtensionClassToString to_string,
                                     bool& r_first_time) {
  ClassRegistry& r = registry();
  RegisteredClass* cls = find_registered(name);
  r_first_time = cls == nullptr;
  // An entry is made once per name. When a class is registered again after its level was taken
  // down, it keeps its address, name and first parent, and only the level is updated.
  if (!cls) {
    r.classes.push_back(RegisteredClass{name, StringName(name), StringName(parent), r.current_level, {}, false});
    cls = &r.classes.back();
  }
  cls->level = r.current_level;
  r.order.push_back(cls);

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
  info.class_userdata = &cls->name;
  gde.classdb_register_extension_class4(internal::library, cls->name._native_ptr(), cls->parent._native_ptr(), &info);
  return &cls->name;
}

void ClassDB::bind_methodfi(const std::string& class_name, const MethodDefinition& definition, MethodBind* bind_raw) {
  // Takes ownership before any check, so the early returns below free the bind.
  std::unique_ptr<MethodBind> bind(bind_raw);
  RegisteredClass* cls = find_registered(class_name);
  const std::string& c = class_name;
  const std::string& m = definition.name;
  if (!cls) {
    ERR_PRINT(String::utf8(("Class '" + c + "' doesn't exist.").c_str()));
    return;
  }
  // The name alone decides, so two overloads of one C++ method need different names.
  for (const auto& existing : cls->methods)
    if (existing->name == definition.name) {
      ERR_PRINT(String::utf8(("Binding duplicate method: " + c + "::" + m + "().").c_str()));
      return;
    }
  // Too many names is an error, too few is not: with three argument types, four names are refused,
  // while two names pass and the resize below gives the third argument an empty name.
  if (definition.args.size() > bind->argument_types.size()) {
    ERR_PRINT(String::utf8(("Method '" + c + "::" + m + "()' definition has more arguments than the actual method.").c_str()));
    return;
  }
  bind->name = definition.name;
  bind->argument_names = definition.args;
  bind->argument_names.resize(bind->argument_types.size());
  cls->methods_bound = true;
  bind->engine_name = StringName(bind->name.c_str());
  // Makes one engine name per argument type, since hand_method_to_engine reads both lists with the
  // same index.
  for (const std::string& a : bind->argument_names) bind->engine_argument_names.emplace_back(a.c_str());
  cls->methods.push_back(std::move(bind));
  // Goes through the registry's copy because bind is null after the move, and because the engine
  // must be given the object at its lasting owner.
  hand_method_to_engine(*cls, *cls->methods.back());
}

GDExtensionClassCallVirtual ClassDB::get_virtual_func(void*, GDExtensionConstStringNamePtr, uint32_t) {
  return nullptr;  // no class overrides an engine virtual method
}

const std::string& ClassDB::current_class() { return registry().current_class; }
// Null means no current class and becomes an empty text, as a std::string cannot be assigned from
// a null pointer.
void ClassDB::set_current_class(const char* name) { registry().current_class = name ? name : ""; }

// Must run before the level's classes are registered: add_class files each one under this level.
void ClassDB::initialize(GDExtensionInitializationLevel level) { registry().current_level = level; }

void ClassDB::deinitialize(GDExtensionInitializationLevel level) {
  ClassRegistry& r = registry();
  // Runs backwards so that a class registered after its parent is unregistered before it.
  for (auto it = r.order.rbegin(); it != r.order.rend(); ++it) {
    RegisteredClass* cls = *it;
    if (cls->level != level) continue;
    // Comes before the methods are cleared, because until then the engine still holds their
    // addresses.
    gde.classdb_unregister_extension_class(internal::library, cls->name._native_ptr());
    cls->methods.clear();  // the engine calls none of them any more; they are bound once per process
  }
  // Done after the loop, as erasing inside it would invalidate the iterators.
  std::erase_if(r.order, [level](RegisteredClass* c) { return c->level == level; });
}

// ---- start-up ------------------------------------------------------------------------------------

namespace {

// Set only at the very end of init, so a start that failed halfway is run again in full on the
// next attempt.
bool g_initialized = false;

constexpr uint32_t kMinimumMajor = 4, kMinimumMinor = 4, kMinimumPatch = 1;

// The userdata comes back as the first argument of initialize_level and deinitialize_level, so
// init_data must outlive the entry call.
void fill_record(GDExtensionBinding::InitData* init_data, GDExtensionInitialization* r_initialization) {
  r_initialization->userdata = init_data;
  r_initialization->initialize = &GDExtensionBinding::initialize_level;
  r_initialization->deinitialize = &GDExtensionBinding::deinitialize_level;
  r_initialization->minimum_initialization_level =
      static_cast<GDExtensionInitializationLevel>(init_data->minimum_initialization_level);
}

bool engine_too_old(const GDExtensionGodotVersion& v) {
  // The first part that differs decides. 4.3.9 is too old because 3 is below 4, whatever its
  // patch; 5.0.0 passes because its major is not below 4; 4.4.0 fails on the patch alone.
  if (v.major != kMinimumMajor) return v.major < kMinimumMajor;
  if (v.minor != kMinimumMinor) return v.minor < kMinimumMinor;
  return v.patch < kMinimumPatch;
}

// Before the value functions are fetched, messages go to the engine's printer as plain text.
void report(const char* message) { _err_print_error(__FUNCTION__, __FILE__, __LINE__, message); }

void report_missing(const char* name) {
  const std::string message = std::string("Unable to load GDExtension interface function ") + name + "()";
  report(message.c_str());
}

// Returns null for a name outside the table. init dereferences the result directly, so the names
// it asks for must be in interface_functions.inc.
const internal::Lookup* lookup_of(const char* name) {
  for (const internal::Lookup& l : internal::kLookups)
    if (std::string(l.name) == name) return &l;
  return nullptr;
}

// Looks one function of the table up; false when the engine has none by that name.
bool look_up(const internal::Lookup& l, GDExtensionInterfaceGetProcAddress get_proc_address) {
  GDExtensionInterfaceFunctionPtr f = get_proc_address(l.name);
  // Leaves the slot as it was, so null still means that the function was not found.
  if (!f) return false;
  l.store(f);
  return true;
}

void report_level_out_of_range() { report("Condition \"p_level >= MODULE_INITIALIZATION_LEVEL_MAX\" is true."); }

GDExtensionBinding::InitData& library_init_data() {
  // Static, since the engine uses this record long after the InitObject of the entry is gone.
  static GDExtensionBinding::InitData init_data;
  return init_data;
}

}  // namespace

GDExtensionBinding::InitObject::InitObject(GDExtensionInterfaceGetProcAddress get_proc_address,
                                           GDExtensionClassLibraryPtr library,
                                           GDExtensionInitialization* r_initialization)
    : get_proc_address_(get_proc_address),
      library_(library),
      initialization_(r_initialization),
      init_data_(&library_init_data()) {}

// Const although it changes something: the write goes through init_data_ to the library's one
// record. A later call replaces the earlier callback.
void GDExtensionBinding::InitObject::register_initializer(Callback callback) const {
  init_data_->init_callback = callback;
}
void GDExtensionBinding::InitObject::register_terminator(Callback callback) const {
  init_data_->terminate_callback = callback;
}
void GDExtensionBinding::InitObject::set_minimum_library_initialization_level(ModuleInitializationLevel level) const {
  init_data_->minimum_initialization_level = level;
}
GDExtensionBool GDExtensionBinding::InitObject::init() const {
  return GDExtensionBinding::init(get_proc_address_, library_, init_data_, initialization_);
}

GDExtensionBool GDExtensionBinding::init(GDExtensionInterfaceGetProcAddress get_proc_address,
                                         GDExtensionClassLibraryPtr library, InitData* init_data,
                                         GDExtensionInitialization* r_initialization) {
  // Only the initialiser is required; deinitialize_level copes with a missing terminator.
  if (!init_data || !init_data->init_callback) {
    report("Initialization callback must be defined.");
    return 0;
  }
  // A repeated start in the same process only fills in the engine's new record. The functions,
  // library pointer and names from the first start stay in use.
  if (g_initialized) {
    fill_record(init_data, r_initialization);
    return 1;
  }
  // An engine 4.0 hands over its interface table, whose first words are its version numbers.
  const auto* words = reinterpret_cast<const uint32_t*>(reinterpret_cast<const void*>(get_proc_address));
  // From 4.1 on the argument is a real function and these words are the first bytes of its code,
  // so both must match before it is taken for a table.
  if (words[0] == 4 && words[1] == 0) {
    const auto* legacy = reinterpret_cast<const GDExtensionInterface4_0*>(words);
    // Uses the old table's own printer, because gde is still empty at this point.
    legacy->print_error("Cannot load a GDExtension built for Godot 4.1+ in Godot 4.0.", __FUNCTION__, __FILE__,
                        __LINE__);
    return 0;
  }
  // Looked up first so that every later failure can be reported through the engine. If it is
  // missing, only standard output is left.
  if (!look_up(*lookup_of("print_error"), get_proc_address)) {
    std::printf("ERROR: Unable to load GDExtension interface function print_error().\n");
    std::fflush(stdout);
    return 0;
  }
  internal::get_proc_address = get_proc_address;
  internal::library = library;
  // The library pointer doubles as the token under which instance bindings are filed.
  internal::token = library;

  // The version is checked before the rest of the table, so an older engine gets a message about
  // its version and not about the first function it lacks.
  if (!look_up(*lookup_of("get_godot_version"), get_proc_address)) {
    report_missing("get_godot_version");
    return 0;
  }
  GDExtensionGodotVersion version{};
  gde.get_godot_version(&version);
  if (engine_too_old(version)) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "Cannot load a GDExtension built for Godot %d.%d.%d using an older version of Godot (%d.%d.%d).",
                  kMinimumMajor, kMinimumMinor, kMinimumPatch, version.major, version.minor, version.patch);
    report(message);
    return 0;
  }
  // Goes over the whole table, including the two functions already found, and stops at the first
  // one missing.
  for (const internal::Lookup& l : internal::kLookups) {
    if (!look_up(l, get_proc_address)) {
      report_missing(l.name);
      return 0;
    }
  }
  fill_record(init_data, r_initialization);
  // Needs the complete gde table, because it calls through several of its slots without checking
  // them.
  internal::fetch_value_type_functions();
  g_initialized = true;
  return 1;
}

void GDExtensionBinding::initialize_level(void* userdata, GDExtensionInitializationLevel level) {
  // The level indexes level_counts further down, so it has to be in range.
  if (level >= GDEXTENSION_MAX_INITIALIZATION_LEVEL) {
    report_level_out_of_range();
    return;
  }
  auto* init_data = static_cast<InitData*>(userdata);
  // Set before the callback runs, since the classes it registers take their level from here.
  ClassDB::initialize(level);
  if (init_data && init_data->init_callback) init_data->init_callback(static_cast<ModuleInitializationLevel>(level));
  // Counts how often the level was brought up. The callback runs every time, but after two
  // initialisations the first deinitialisation takes the count from 2 to 1 and keeps the classes,
  // and the second reaches 0 and unregisters them.
  ++registry().level_counts[level];
}

void GDExtensionBinding::deinitialize_level(void* userdata, GDExtensionInitializationLevel level) {
  if (level >= GDEXTENSION_MAX_INITIALIZATION_LEVEL) {
    report_level_out_of_range();
    return;
  }
  auto* init_data = static_cast<InitData*>(userdata);
  // The terminator runs while the level's classes are still registered.
  if (init_data && init_data->terminate_callback)
    init_data->terminate_callback(static_cast<ModuleInitializationLevel>(level));
  int& count = registry().level_counts[level];
  // The first test keeps a deinitialisation without a matching initialisation from driving the
  // count below zero.
  if (count > 0 && --count == 0) ClassDB::deinitialize(level);
}

}  // namespace godot
