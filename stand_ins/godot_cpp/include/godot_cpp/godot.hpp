// Start-up of the binding layer: the entry hands the engine's arguments here.
#pragma once
#include "godot_engine/engine_interface.h"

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

  static GDExtensionBool init(GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
                              InitData* init_data, GDExtensionInitialization* r_initialization);
  static void initialize_level(void* userdata, GDExtensionInitializationLevel level);
  static void deinitialize_level(void* userdata, GDExtensionInitializationLevel level);
};

}  // namespace godot
