// The library's entry and the registration of its script classes at the scene level.
#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/godot.hpp"
#include "speech_output/commentary_speaker.h"
#include "sound_output/openal_backend.h"
#include "core/quillmere_audio.h"
#include "sound_output/steam_audio_backend.h"
#include "speech_output/screen_reader.h"
#include "core/raw_keyboard.h"
#include "voice_input/voice_opus.h"
#include "voice_input/voice_cleaner.h"
#include "voice_input/voice_microphone.h"
#include "voice_input/voice_listener.h"

using namespace godot;

namespace {

void initialize_module(ModuleInitializationLevel level) {
  // The engine calls this once for each initialization level from the minimum up, so in the editor
  // it comes again for the editor level; without this check the classes would be registered twice.
  if (level != MODULE_INITIALIZATION_LEVEL_SCENE) return;
  // The scripts see the classes in this order; teardown unregisters them in reverse.
  ClassDB::register_class<quillmere::QuillmereAudioNative>();
  ClassDB::register_class<quillmere::OpenALBackend>();
  ClassDB::register_class<quillmere::SteamAudioBackend>();
  ClassDB::register_class<quillmere::ScreenReader>();
  ClassDB::register_class<quillmere::RawKeyboard>();
  ClassDB::register_class<quillmere::CommentarySpeaker>();
  ClassDB::register_class<quillmere::VoiceOpus>();
  ClassDB::register_class<quillmere::VoiceMicrophone>();
  ClassDB::register_class<quillmere::VoiceCleaner>();
  ClassDB::register_class<quillmere::VoiceListener>();
}

// Nothing to undo by hand: godot-cpp unregisters the classes of a level itself after this
// callback.
void uninitialize_module(ModuleInitializationLevel) {}

}  // namespace

// The engine finds this entry by its name in the loaded library, so it needs C linkage and default
// visibility.
extern "C" __attribute__((visibility("default"))) GDExtensionBool quillmere_audio_library_init(
    GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* r_initialization) {
  GDExtensionBinding::InitObject init(get_proc_address, library, r_initialization);
  init.register_initializer(initialize_module);
  init.register_terminator(uninitialize_module);
  init.set_minimum_library_initialization_level(MODULE_INITIALIZATION_LEVEL_SCENE);
  // The calls above only record the callbacks and the level; init() hands them to the engine,
  // which runs them later, so no class is registered yet on return.
  return init.init();
}
