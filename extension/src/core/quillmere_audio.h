// QuillmereAudioNative: tells the scripts the library is loaded, and the build's and machine's facts.
#pragma once
#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

class QuillmereAudioNative : public godot::RefCounted {
  GDCLASS(QuillmereAudioNative, godot::RefCounted)

 public:
  godot::String hello() const;
  godot::Vector3 echo_vector(godot::Vector3 value) const;
  godot::Dictionary build_info() const;
  godot::Dictionary compatibility_facts() const;

 protected:
  static void _bind_methods();
};

}  // namespace quillmere
