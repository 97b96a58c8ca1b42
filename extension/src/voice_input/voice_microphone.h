// VoiceMicrophone: records the player's microphone at 48 kHz mono, cleans it on the capture thread and
// keeps the newest second of cleaned voice for the scripts to take.
#pragma once
#include <memory>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

struct MicrophoneState;  // the device and what the capture thread shares (microphone_capture.h)

class VoiceMicrophone : public godot::RefCounted {
  GDCLASS(VoiceMicrophone, godot::RefCounted)

 public:
  VoiceMicrophone();
  ~VoiceMicrophone();  // closes the device before the state it writes into goes

  bool start();
  void stop();
  bool is_on() const;
  godot::PackedFloat32Array take();
  godot::String last_error() const;
  void set_device(godot::String name);
  godot::PackedStringArray input_devices() const;
  void set_denoise(bool on);
  godot::PackedFloat32Array raw_levels();

 protected:
  static void _bind_methods();

 private:
  std::unique_ptr<MicrophoneState> state_;
};

}  // namespace quillmere
