// CommentarySpeaker: the neural commentary voice. Loads ONNX Runtime and the four voice models from a
// folder, keeps the voices, queues lines of text for a synthesis worker thread and hands the scripts
// the finished samples when they poll. The main thread never waits for a synthesis.
#pragma once
#include <memory>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

struct SpeakerEngine;  // the loaded runtime, models, voices and queues (commentary_runtime.h)

class CommentarySpeaker : public godot::RefCounted {
  GDCLASS(CommentarySpeaker, godot::RefCounted)

 public:
  CommentarySpeaker();
  ~CommentarySpeaker();  // stops the worker (a line in progress at its next model run) and unloads the runtime

  bool open(godot::String folder, int threads, int sample_rate, int base_chunk_size, int chunk_compress_factor,
            int latent_dim, godot::PackedInt64Array indexer);
  bool is_open() const;
  int sample_rate() const;
  bool add_voice(godot::String name, godot::PackedFloat32Array ttl, godot::PackedInt64Array ttl_dims,
                 godot::PackedFloat32Array dp, godot::PackedInt64Array dp_dims);
  int say(godot::String text, godot::String voice, double speed, int steps);
  godot::Array take_ready();
  void forget_waiting();
  godot::String get_last_error() const;

 protected:
  static void _bind_methods();

 private:
  std::unique_ptr<SpeakerEngine> engine_;
  godot::String last_error_;
};

}  // namespace quillmere
