// ScreenReader: speech through the screen reader the player already runs, in its own voice and
// settings: NVDA's controller client when NVDA runs, else JAWS's automation object when JAWS runs.
// Speech priorities go through NVDA's SSML call where that NVDA has it. Main thread only.
#pragma once
#include <memory>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

class ScreenReader : public godot::RefCounted {
  GDCLASS(ScreenReader, godot::RefCounted)

 public:
  ScreenReader();
  ~ScreenReader();  // releases the JAWS object, then COM, then the NVDA client

  bool is_available() const;
  bool try_path(godot::String absolute_path);
  bool is_running();
  godot::String which();
  bool a_reader_is_on();
  bool speak(godot::String text, bool interrupt);
  bool speak_with_priority(godot::String text, int priority);
  bool has_priorities() const;
  int is_speaking();
  void cancel();
  godot::String get_last_error() const;

 protected:
  static void _bind_methods();

 private:
  // NVDA's client library and JAWS's object, in the platform's own types (screen_reader.cpp).
  struct Clients;

  bool load_nvda_client(const char16_t* name_or_path);
  void forget_nvda_client();
  bool nvda_is_loaded() const;
  bool nvda_runs() const;
  bool jaws_runs() const;
  bool nvda_speak(const godot::String& text, bool interrupt);
  bool jaws_say(const godot::String& text, bool interrupt);
  bool make_jaws_api();
  void release_jaws_api();

  std::unique_ptr<Clients> clients_;
  bool ssml_refused_ = false;
  bool priorities_confirmed_ = false;
  bool is_speaking_refused_ = false;
  godot::String last_error_;
};

}  // namespace quillmere
