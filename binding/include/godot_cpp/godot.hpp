// Start-up of the binding layer: the entry hands the engine's arguments here.
#pragma once
#include "gdextension/interface.h"

namespace godot {

enum ModuleInitializationLevel {
  MODULE_INITIALIZATION_LEVEL_CORE = GDEXTENSION_INITIALIZATION_CORE,
  MODULE_INITIALIZATION_LEVEL_SERVERS = GDEXTENSION_INITIALIZATION_SERVERS,
  MODULE_INITIALIZATION_LEVEL_SCENE = GDEXTENSION_INITIALIZATION_SCENE,
  MODULE_INITIALIZATION_LEVEL_EDITOR = GDEXTENSION_INITIALIZATION_EDITOR,
  MODULE_INITIALIZATION_LEVEL_MAX
};

class GDExtensionBinding {
 public:
  using Callback = void (*)(ModuleInitializationLevel level);

  // The library's init record: initialiser, terminator and minimum level.
  struct InitData {
    Callback init_callback = nullptr;
    Callback terminate_callback = nullptr;
    ModuleInitializationLevel minimum_initialization_level = MODULE_INITIALIZATION_LEVEL_CORE;
  };

  // What the entry fills and hands on: the library's one init record and the engine's arguments.
  class InitObject {
   public:
    InitObject(GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
               GDExtensionInitialization* r_initialization);
    void register_initializer(Callback callback) const;
    void register_terminator(Callback callback) const;
    void set_minimum_library_initialization_level(ModuleInitializationLevel level) const;
    GDExtensionBool init() const;

   private:
    GDExtensionInterfaceGetProcAddress get_proc_address_;
    GDExtensionClassLibraryPtr library_;
    GDExtensionInitialization* initialization_;
    InitData* init_data_;
  };

  static GDExtensionBool init(GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
                              InitData* init_data, GDExtensionInitialization* r_initialization);
  static void initialize_level(void* userdata, GDExtensionInitializationLevel level);
  static void deinitialize_level(void* userdata, GDExtensionInitializationLevel level);
};

}  // namespace godot
