// VoiceListener: one spoken utterance to text with the whisper speech library, loaded at run time from
// a folder the scripts name. The utterance is recorded from a capture device (start, stop) or handed
// over as 16 kHz samples (hear); recognition runs on a thread of the object and the scripts poll state.
#pragma once
#include <memory>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

struct ListenerState;

class VoiceListener : public godot::RefCounted {
  GDCLASS(VoiceListener, godot::RefCounted)

 public:
  VoiceListener();
  ~VoiceListener();  // closes the capture, waits for the loader or transcription, frees the context

  bool open(godot::String folder, godot::String model, int threads);
  void set_device(godot::String name);
  bool is_open() const;
  bool start();
  bool stop(godot::String language, godot::String prompt);
  void cancel();
  bool hear(godot::PackedFloat32Array samples, godot::String language, godot::String prompt);
  int state() const;
  godot::String take_text();
  godot::String last_error() const;
  double heard_s() const;
  int last_ms() const;
  static godot::PackedStringArray processor_features();
  static godot::String processor_lacks(godot::PackedStringArray needs, godot::PackedStringArray has);

 protected:
  static void _bind_methods();

 private:
  std::unique_ptr<ListenerState> state_;
};

}  // namespace quillmere
