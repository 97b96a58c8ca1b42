// The engine stand-in: opens an extension library as the engine does, keeps the class and method
// records it registers, makes reference-counted instances and calls their methods on both call paths.
// Tests and the host program drive the extension through it, the way the game's scripts would: they
// pass and receive the stand-in's own values (values.hpp), which it turns into the engine's records
// at the boundary; the extension sees only those records, through the interface functions.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gdextension/interface.h"
#include "godot_engine/values.hpp"

namespace godot_engine {

struct ArgumentRecord {
  std::string name;
  GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_NIL;
  GDExtensionClassMethodArgumentMetadata metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
  uint32_t usage = 0;
  std::string class_name;
  uint32_t hint = 0;
  std::string hint_string;
};

struct MethodRecord {
  std::string name;
  void* userdata = nullptr;
  GDExtensionClassMethodCall call = nullptr;
  GDExtensionClassMethodPtrCall ptrcall = nullptr;
  uint32_t flags = 0;
  bool has_return = false;
  ArgumentRecord return_value;
  std::vector<ArgumentRecord> arguments;
  uint32_t default_argument_count = 0;
  bool is_const() const { return flags & GDEXTENSION_METHOD_FLAG_CONST; }
  bool is_static() const { return flags & GDEXTENSION_METHOD_FLAG_STATIC; }
};

struct ClassRecord {
  std::string name;
  std::string parent;
  GDExtensionClassCreationInfo4 info{};  // icon_path cleared: the extension's record may be gone
  bool has_icon_path = false;
  std::string icon_path;
  std::vector<MethodRecord> methods;
  int properties = 0;  // counted registrations of properties, signals and constants
  int signals = 0;
  int constants = 0;
  const MethodRecord* find(const std::string& method) const;
};

// One printed line, in the order the extension printed it.
struct PrintRecord {
  enum Kind { LINE, WARNING, ERROR } kind;
  std::string text;
};

struct CallOutcome {
  GDExtensionCallError status{GDEXTENSION_CALL_OK, 0, 0};
  godot::Variant value;
  std::string error;  // empty when the call ran
  bool ok() const { return error.empty(); }
};

struct EngineObject;

// A script's reference to an instance; copying adds a reference, destruction drops one.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(EngineObject* object);
  ObjectRef(const ObjectRef& other);
  ObjectRef& operator=(const ObjectRef& other);
  ObjectRef(ObjectRef&& other) noexcept;
  ObjectRef& operator=(ObjectRef&& other) noexcept;
  ~ObjectRef();
  void reset();
  explicit operator bool() const { return object_ != nullptr; }
  EngineObject* get() const { return object_; }
  std::string class_name() const;
  std::string to_string() const;  // through the class's to-string callback

 private:
  EngineObject* object_ = nullptr;
};

struct EngineOptions {
  GDExtensionGodotVersion version{4, 7, 1, "4.7.1.stable"};
  std::set<std::string> hidden_functions;  // interface functions the lookup pretends not to have
  bool legacy_4_0_table = false;           // hand the extension a 4.0 interface table instead
  int highest_level = GDEXTENSION_INITIALIZATION_SCENE;  // the release engine stops at the scene level
};

class Engine {
 public:
  // The one engine of the process; the binding layer keeps its state per process, as in the engine.
  static Engine& get();

  void configure(const EngineOptions& options);
  // Opens the library, calls its entry and initialises levels 0, 1 and 2. False (with errors()) on refusal.
  bool load(const std::string& library_path, const std::string& entry = "quillmere_audio_library_init");
  bool loaded() const { return loaded_; }
  // Calls the entry again in the same process; returns its result and the record it filled.
  bool call_entry_again(GDExtensionInitialization* record);
  void initialize_level(int level);
  void deinitialize_level(int level);
  // Deinitialises levels 2, 1 and 0.
  void shutdown();
  // Shuts down, then closes the library, as the engine does at exit.
  void unload();

  const std::vector<ClassRecord>& classes() const { return classes_; }
  const ClassRecord* find_class(const std::string& name) const;
  const std::vector<std::string>& unregistered() const { return unregistered_; }
  int live_objects() const;

  ObjectRef create(const std::string& class_name);
  CallOutcome call(const ObjectRef& object, const std::string& method, const std::vector<godot::Variant>& args);
  CallOutcome ptrcall(const ObjectRef& object, const std::string& method, const std::vector<godot::Variant>& args);
  CallOutcome call_static(const std::string& class_name, const std::string& method,
                          const std::vector<godot::Variant>& args, bool typed = false);

  // One turn of the main loop between frames: dispatches what the platform queued for the main thread.
  void iterate();
  void set_main_loop_hook(std::function<void()> hook) { main_loop_hook_ = std::move(hook); }
  // Lets device and worker threads run for a while, turning the main loop meanwhile.
  void wait_ms(int milliseconds);

  // Printed lines, oldest first; take_prints empties the list. Safe from any thread.
  std::vector<PrintRecord> take_prints();
  std::vector<PrintRecord> prints() const;
  void record_print(PrintRecord::Kind kind, std::string text);
  void set_echo_prints(bool echo) { echo_prints_ = echo; }

  // Engine internals reached from the interface functions.
  GDExtensionInterfaceFunctionPtr lookup(const char* name) const;
  const EngineOptions& options() const { return options_; }
  ClassRecord* mutable_class(const std::string& name);
  void note_unregistered(const std::string& name);
  std::vector<ClassRecord>& mutable_classes() { return classes_; }

 private:
  Engine() = default;
  CallOutcome invoke(EngineObject* object, const ClassRecord& cls, const std::string& method,
                     const std::vector<godot::Variant>& args, bool typed);

  EngineOptions options_;
  void* library_ = nullptr;
  GDExtensionInitializationFunction entry_ = nullptr;
  GDExtensionInitialization init_{};
  bool loaded_ = false;
  std::vector<ClassRecord> classes_;
  std::vector<std::string> unregistered_;
  std::function<void()> main_loop_hook_;
  bool echo_prints_ = false;
};

}  // namespace godot_engine
