/*
 * Plays the engine's side of the extension interface: it loads a library, answers its requests for
 * interface functions, records the classes it registers and calls their methods through the stored
 * function pointers. load runs the entry point and then the initialization levels, during which
 * the library can call back into the classdb functions that fill the class list of the Engine
 * singleton. create and the call methods look classes up in that list by name, and invoke turns
 * Variants into records the library can read. ObjectRef counts the references to an engine object
 * and frees it with the last one. shutdown runs the levels in reverse, and unload does so before
 * it closes the library.
 */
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
#include "interface_functions.hpp"
#include "interface_table.hpp"
#include "records.hpp"

namespace godot_engine {

using godot::String;
using godot::Variant;

// One binding attached to an object. The callbacks are kept by pointer and not copied, so the
// struct they point at has to stay valid until the object is freed.
struct InstanceBinding {
  void* token = nullptr;
  void* binding = nullptr;
  const GDExtensionInstanceBindingCallbacks* callbacks = nullptr;
};

// The engine side of an instance: an engine object of class "RefCounted" carrying the extension instance.
struct EngineObject {
  uint64_t id = 0;
  // Starts at zero, so a newly constructed object belongs to nobody until the first ObjectRef
  // raises the count to 1.
  int references = 0;
  std::string base_class;
  std::string extension_class;
  GDExtensionClassInstancePtr instance = nullptr;
  std::vector<InstanceBinding> bindings;
};

namespace {

// Guards g_prints, which record_print, take_prints and prints all touch under this lock.
std::mutex g_print_mutex;
std::vector<PrintRecord> g_prints;
// Objects that have been constructed and not yet freed. Membership is what counts: the value is
// always true and is not read, while erase tells free_engine_object whether a pointer is still
// live.
std::unordered_map<EngineObject*, bool> g_live_objects;
// Counts up from 1, so 0, the default in EngineObject, is not handed out as the id of a
// constructed object.
uint64_t g_next_object_id = 1;

using records::HeldRecord;
using records::name_utf8;

// A name the extension handed over as a StringName record, or nothing for a null pointer.
std::string name_of(GDExtensionConstStringNamePtr name) { return name_utf8(name); }
// A text the extension handed over as a String record.
std::string text_of(GDExtensionConstStringPtr text) {
  return text ? records::utf8_of(records::string_text(text)) : std::string();
}

// Declared early because object_destroy needs it, while the definition comes after the interface
// functions.
void free_engine_object(EngineObject* object);

ArgumentRecord argument_from(const GDExtensionPropertyInfo& info, GDExtensionClassMethodArgumentMetadata metadata) {
  return ArgumentRecord{name_of(info.name), info.type,        metadata, info.usage,
                        name_of(info.class_name), info.hint, text_of(info.hint_string)};
}

}  // namespace

// ---- interface functions on objects and classes ----------------------------------------------------

namespace implementation {

// The new object has no instance and no references yet. The caller attaches its own instance with
// object_set_instance, and the object stays in g_live_objects until free_engine_object removes it.
GDExtensionObjectPtr classdb_construct_object2(GDExtensionConstStringNamePtr p_classname) {
  auto* object = new EngineObject();
  object->id = g_next_object_id++;
  object->base_class = name_of(p_classname);
  g_live_objects[object] = true;
  return object;
}

// Stores the class name as text, not as a pointer to a ClassRecord, so later lookups go through
// the class list and fail cleanly once the class is unregistered.
void object_set_instance(GDExtensionObjectPtr p_o, GDExtensionConstStringNamePtr p_classname,
                         GDExtensionClassInstancePtr p_instance) {
  auto* o = static_cast<EngineObject*>(p_o);
  o->extension_class = name_of(p_classname);
  o->instance = p_instance;
}

void object_set_instance_binding(GDExtensionObjectPtr p_o, void* p_token, void* p_binding,
                                 const GDExtensionInstanceBindingCallbacks* p_callbacks) {
  static_cast<EngineObject*>(p_o)->bindings.push_back({p_token, p_binding, p_callbacks});
}

GDObjectInstanceID object_get_instance_id(GDExtensionConstObjectPtr p_object) {
  return static_cast<const EngineObject*>(p_object)->id;
}

void object_destroy(GDExtensionObjectPtr p_o) { free_engine_object(static_cast<EngineObject*>(p_o)); }

void classdb_register_extension_class4(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr p_class_name,
                                       GDExtensionConstStringNamePtr p_parent_class_name,
                                       const GDExtensionClassCreationInfo4* p_extension_funcs) {
  ClassRecord record;
  record.name = name_of(p_class_name);
  record.parent = name_of(p_parent_class_name);
  // A shallow copy: the callbacks and class_userdata are still the extension's own pointers and
  // must stay valid as long as the class is registered.
  record.info = *p_extension_funcs;
  // The record may be freed once this returns, and so may the icon path it points at.
  record.has_icon_path = p_extension_funcs->icon_path != nullptr;
  record.icon_path = text_of(p_extension_funcs->icon_path);
  // Cleared so that nobody follows the copied pointer later; the text itself is already in
  // record.icon_path.
  record.info.icon_path = nullptr;
  // A second registration under the same name is appended as well. Lookups return the first match,
  // so the later record becomes visible only after the earlier one is unregistered.
  Engine::get().mutable_classes().push_back(std::move(record));
}

// The class has to be registered first. For an unknown class the method is dropped and an error
// goes to the print log, as the interface function has no return value to report it with.
void classdb_register_extension_class_method(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr p_class_name,
                                             const GDExtensionClassMethodInfo* info) {
  ClassRecord* cls = Engine::get().mutable_class(name_of(p_class_name));
  if (!cls) {
    Engine::get().record_print(PrintRecord::ERROR, "Method for unknown class " + name_of(p_class_name));
    return;
  }
  MethodRecord m;
  m.name = name_of(info->name);
  m.userdata = info->method_userdata;
  m.call = info->call_func;
  m.ptrcall = info->ptrcall_func;
  m.flags = info->method_flags;
  m.has_return = info->has_return_value;
  // A method can declare a return value without describing it. Then has_return is still set and
  // return_value keeps its defaults.
  if (info->has_return_value && info->return_value_info)
    m.return_value = argument_from(*info->return_value_info, info->return_value_metadata);
  // Argument info and metadata are parallel arrays. The metadata array may be null, in which case
  // each argument gets the NONE metadata.
  for (uint32_t i = 0; i < info->argument_count; ++i)
    m.arguments.push_back(argument_from(info->arguments_info[i], info->arguments_metadata
                                                                     ? info->arguments_metadata[i]
                                                                     : GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE));
  m.default_argument_count = info->default_argument_count;
  cls->methods.push_back(std::move(m));
}

// Constants are only counted per class. The names are still decoded, so their records are read
// even though the text is thrown away; properties and signals are treated the same way.
void classdb_register_extension_class_integer_constant(GDExtensionClassLibraryPtr,
                                                        GDExtensionConstStringNamePtr p_class_name,
                                                        GDExtensionConstStringNamePtr p_enum_name,
                                                        GDExtensionConstStringNamePtr p_constant_name, GDExtensionInt,
                                                        GDExtensionBool) {
  name_of(p_enum_name);
  name_of(p_constant_name);
  if (ClassRecord* c = Engine::get().mutable_class(name_of(p_class_name))) ++c->constants;
}
void classdb_register_extension_class_property(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr p_class_name,
                                               const GDExtensionPropertyInfo* p_info,
                                               GDExtensionConstStringNamePtr p_setter,
                                               GDExtensionConstStringNamePtr p_getter) {
  argument_from(*p_info, GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE);
  name_of(p_setter);
  name_of(p_getter);
  if (ClassRecord* c = Engine::get().mutable_class(name_of(p_class_name))) ++c->properties;
}
void classdb_register_extension_class_signal(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr p_class_name,
                                             GDExtensionConstStringNamePtr p_signal_name,
                                             const GDExtensionPropertyInfo* p_argument_info,
                                             GDExtensionInt p_argument_count) {
  name_of(p_signal_name);
  for (GDExtensionInt i = 0; i < p_argument_count; ++i)
    argument_from(p_argument_info[i], GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE);
  if (ClassRecord* c = Engine::get().mutable_class(name_of(p_class_name))) ++c->signals;
}
void classdb_unregister_extension_class(GDExtensionClassLibraryPtr, GDExtensionConstStringNamePtr p_class_name) {
  Engine::get().note_unregistered(name_of(p_class_name));
}
void editor_add_plugin(GDExtensionConstStringNamePtr p_class_name) { name_of(p_class_name); }
void editor_remove_plugin(GDExtensionConstStringNamePtr p_class_name) { name_of(p_class_name); }

}  // namespace implementation

namespace {

// A free function because the interface expects a plain function pointer, which cannot carry an
// Engine; the singleton supplies the state.
GDExtensionInterfaceFunctionPtr get_proc_address(const char* name) { return Engine::get().lookup(name); }

// Adapts the four-parameter callback of the old table to print_error, which takes a fifth
// argument, passed here as 0.
void legacy_print_error(const char* description, const char* function, const char* file, int32_t line) {
  implementation::print_error(description, function, file, line, 0);
}

GDExtensionInterface4_0 g_legacy_table{4, 0, 0, "4.0.stable", std::malloc, std::realloc, std::free,
                                       legacy_print_error};

// Erasing from the live set comes first and decides whether anything happens: null, an already
// freed object, or a nested call from one of the callbacks below returns at once. The instance
// goes before the bindings, and the object's memory last, because the binding callbacks still
// receive its pointer.
void free_engine_object(EngineObject* object) {
  if (!object || !g_live_objects.erase(object)) return;
  if (object->instance) {
    // If the class has been unregistered by now, no record is found and free_instance_func is not
    // called; the binding callbacks and the delete still follow.
    const ClassRecord* cls = Engine::get().find_class(object->extension_class);
    if (cls && cls->info.free_instance_func) cls->info.free_instance_func(cls->info.class_userdata, object->instance);
  }
  for (const InstanceBinding& b : object->bindings)
    if (b.callbacks && b.callbacks->free_callback) b.callbacks->free_callback(b.token, object, b.binding);
  delete object;
}

// Tells each binding about the new reference with the flag 1, after the count has been raised.
// What the callback returns is ignored.
void add_reference(EngineObject* object) {
  ++object->references;
  for (const InstanceBinding& b : object->bindings)
    if (b.callbacks && b.callbacks->reference_callback) b.callbacks->reference_callback(b.token, b.binding, 1);
}

// Callbacks get the flag 0 before the count falls, while the object is certain to exist. With two
// references the count goes from 2 to 1 and the object stays; the next drop reaches 0 and frees
// it.
void drop_reference(EngineObject* object) {
  for (const InstanceBinding& b : object->bindings)
    if (b.callbacks && b.callbacks->reference_callback) b.callbacks->reference_callback(b.token, b.binding, 0);
  if (--object->references == 0) free_engine_object(object);
}

// Gives an empty text for success, so a caller can test the text alone. A too-few error with
// expected 2 reads "too few arguments: expected 2", and a code outside the listed ones falls
// through to "call failed".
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

// The pointer refers into methods, so it is good only until that list changes or the ClassRecord
// goes away.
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
// Takes the new reference before giving up the old one: the swap leaves the old object in the
// local copy, whose destructor drops it.
ObjectRef& ObjectRef::operator=(const ObjectRef& other) {
  if (this != &other) {
    ObjectRef copy(other);
    std::swap(object_, copy.object_);
  }
  return *this;
}
// A move hands the reference over without changing the count, so no binding callback runs, and the
// source is left empty.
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
// The member is cleared before the drop, since freeing the object runs extension code that might
// reach this same handle again and must find it empty.
void ObjectRef::reset() {
  if (object_) {
    EngineObject* o = object_;
    object_ = nullptr;
    drop_reference(o);
  }
}
std::string ObjectRef::class_name() const { return object_ ? object_->extension_class : std::string(); }
// Has three outcomes besides the callback's text: "<null>" for an empty handle, a text such as
// "<RefCounted#7>" when the class is gone or has no callback, and an empty string when the
// callback leaves the valid flag at zero.
std::string ObjectRef::to_string() const {
  if (!object_) return "<null>";
  const ClassRecord* cls = Engine::get().find_class(object_->extension_class);
  if (!cls || !cls->info.to_string_func) return "<RefCounted#" + std::to_string(object_->id) + ">";
  GDExtensionBool valid = 0;
  // The callback writes into a String the engine has constructed (empty).
  HeldRecord out(GDEXTENSION_VARIANT_TYPE_STRING);
  cls->info.to_string_func(object_->instance, &valid, out.get());
  return valid ? text_of(out.get()) : std::string();
}

// ---- engine --------------------------------------------------------------------------------------

Engine& Engine::get() {
  static Engine engine;
  return engine;
}

void Engine::configure(const EngineOptions& options) { options_ = options; }

// A name listed in hidden_functions is answered with null, just as a null name is, which lets a
// run present an engine that lacks that function.
GDExtensionInterfaceFunctionPtr Engine::lookup(const char* name) const {
  if (!name || options_.hidden_functions.count(name)) return nullptr;
  return interface_function(name);
}

// Returns false when the library cannot be opened, the entry symbol is missing or the entry point
// itself refuses. No level is run in those cases and loaded_ stays as it was, but an opened
// library stays open until unload.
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
  // With the legacy option the entry point receives the address of a data table in the parameter
  // that normally holds a function. The library has to recognise this before calling it, hence the
  // cast.
  auto lookup_fn = options_.legacy_4_0_table ? reinterpret_cast<GDExtensionInterfaceGetProcAddress>(&g_legacy_table)
                                             : &get_proc_address;
  if (!entry_(lookup_fn, library_, &init_)) return false;
  loaded_ = true;
  // The upper bound is included: with highest_level 2 and CORE being 0, levels 0, 1 and 2 run in
  // that order.
  for (int level = GDEXTENSION_INITIALIZATION_CORE; level <= options_.highest_level; ++level)
    initialize_level(level);
  return true;
}

// Runs the entry point once more into the caller's record, which must not be null. init_ and
// loaded_ are left alone and no level is run; the lookup function is passed even when the legacy
// option is set.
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

// Mirrors load by going down from highest_level to CORE. Clearing loaded_ makes a repeated call do
// nothing, so unload can call this regardless.
void Engine::shutdown() {
  if (!loaded_) return;
  for (int level = options_.highest_level; level >= GDEXTENSION_INITIALIZATION_CORE; --level)
    deinitialize_level(level);
  loaded_ = false;
}

// The deinitialize callbacks live in the library, so shutdown has to come before it is closed.
// ObjectRefs should be released earlier still, because freeing an object calls functions that
// belong to the library.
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
      // Erasing invalidates the iterator, so the loop must end here. Only the first record of that
      // name is removed.
      classes_.erase(it);
      break;
    }
}

int Engine::live_objects() const { return static_cast<int>(g_live_objects.size()); }

// Gives an empty ObjectRef for an unknown, virtual or abstract class, or one without a create
// function. Otherwise the extension builds the object and returns it, and the ObjectRef takes the
// first reference.
ObjectRef Engine::create(const std::string& class_name) {
  const ClassRecord* cls = find_class(class_name);
  if (!cls || !cls->info.create_instance_func || cls->info.is_virtual || cls->info.is_abstract) return ObjectRef();
  auto* object = static_cast<EngineObject*>(cls->info.create_instance_func(cls->info.class_userdata, 1));
  return ObjectRef(object);
}

// Shared by the instance and static calls; a static call passes a null object, and so a null
// instance. The untyped path passes Variants and lets the extension check them, while the typed
// path checks the count here, because ptrcall has no way to report an error.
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
  // Each value the extension receives is the engine's record of it, in a heap block of its own size.
  std::vector<std::unique_ptr<HeldRecord>> held;
  // Raw addresses into the records in held. Each record sits in its own heap block, so the
  // addresses stay good while held grows, and held outlives the call.
  std::vector<const void*> pointers;
  if (!typed) {
    for (const Variant& a : args) {
      // NIL stands for a whole Variant record here, whatever type the value has; the typed path
      // passes the declared type instead.
      held.push_back(std::make_unique<HeldRecord>(GDEXTENSION_VARIANT_TYPE_NIL, a));
      pointers.push_back(held.back()->get());
    }
    HeldRecord result(GDEXTENSION_VARIANT_TYPE_NIL);
    m->call(m->userdata, instance, pointers.data(), static_cast<GDExtensionInt>(pointers.size()), result.get(),
            &outcome.status);
    outcome.value = result.value();
    outcome.error = call_error_text(outcome.status);
    return outcome;
  }
  // The typed path: the call site knows the signature, so the engine converts each value itself.
  if (args.size() < m->arguments.size()) {
    // Every declared argument must be given, as default values are not filled in on this path: one
    // value for a method with three arguments reports expected 3.
    outcome.status = {GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS, 0, static_cast<int32_t>(m->arguments.size())};
    outcome.error = call_error_text(outcome.status);
    return outcome;
  }
  // Goes by the declared arguments, so surplus values are ignored: three values for a two-argument
  // method convert the first two.
  for (size_t i = 0; i < m->arguments.size(); ++i) {
    held.push_back(std::make_unique<HeldRecord>(m->arguments[i].type, args[i]));
    pointers.push_back(held.back()->get());
  }
  // The result goes into a constructed record of the result's type (a Variant for a Variant result).
  std::unique_ptr<HeldRecord> result;
  if (m->has_return) result = std::make_unique<HeldRecord>(m->return_value.type);
  m->ptrcall(m->userdata, instance, pointers.data(), result ? result->get() : nullptr);
  if (result) outcome.value = result->value();
  return outcome;
}

// An object whose class is no longer registered gets the same "instance is null" outcome as an
// empty handle, because both leave cls null.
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

// A method that exists but is not static is refused before it could run with a null instance. An
// unknown method is let through, since invoke reports it.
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
  // PeekMessageW returns at once when the queue is empty, so this drains what is waiting and never
  // blocks for more. Character messages that TranslateMessage posts are picked up by the same
  // loop.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (main_loop_hook_) main_loop_hook_();
}

// Keeps messages and the hook running while time passes. The test comes last, so even 0
// milliseconds gives one iterate, and a slow hook can stretch the wait past the requested time.
void Engine::wait_ms(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    iterate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
}

void Engine::record_print(PrintRecord::Kind kind, std::string text) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  // Echoed before the text is moved into the log, and under the lock, so the echoed lines keep the
  // order of the records.
  if (echo_prints_) std::fprintf(stderr, "%s%s\n", kind == PrintRecord::ERROR ? "ERROR: " : kind == PrintRecord::WARNING ? "WARNING: " : "", text.c_str());
  g_prints.push_back({kind, std::move(text)});
}

// Swapping with an empty vector hands out the records and clears the log in one locked step, so a
// print arriving meanwhile lands in the next batch; prints copies and leaves the log as it is.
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
