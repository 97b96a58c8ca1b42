// VoiceOpus: Opus voice packets at 48 kHz mono, with libopus's packet-loss concealment.
#pragma once
#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

struct OpusDecoder;
struct OpusEncoder;

namespace quillmere {

class VoiceOpus : public godot::RefCounted {
  GDCLASS(VoiceOpus, godot::RefCounted)

 public:
  VoiceOpus() = default;
  ~VoiceOpus();

  bool open_decoder();
  godot::PackedFloat32Array decode(godot::PackedByteArray packet);
  // Accepts 1 to 5760 samples and returns nothing outside that; 960 stands for a lost 20 ms
  // packet.
  godot::PackedFloat32Array conceal(int samples);
  // Calling it again keeps the encoder and its history and only asks for the new bit rate.
  bool open_encoder(int bits_per_second);
  godot::PackedByteArray encode(godot::PackedFloat32Array pcm);
  godot::String version() const;

 protected:
  static void _bind_methods();

 private:
  godot::PackedFloat32Array decode_into(const unsigned char* data, int length, int frame_size);

  // Null until open_decoder succeeds, then kept until destruction; decode and conceal return empty
  // arrays while it is null.
  OpusDecoder* decoder_ = nullptr;
  OpusEncoder* encoder_ = nullptr;
};

}  // namespace quillmere
