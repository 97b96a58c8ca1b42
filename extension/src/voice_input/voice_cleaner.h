// VoiceCleaner: cleans 48 kHz mono voice samples that the scripts hand it, in 10 ms frames.
#pragma once
#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"
#include "voice_input/cleaner_frames.h"

namespace quillmere {

class VoiceCleaner : public godot::RefCounted {
  GDCLASS(VoiceCleaner, godot::RefCounted)

 public:
  godot::PackedFloat32Array clean(godot::PackedFloat32Array samples);
  void set_denoise(bool on);
  float gain_db() const;
  float voice_probability() const;
  float ceiling() const;

 protected:
  static void _bind_methods();

 private:
  CleanerState state_;
};

}  // namespace quillmere
