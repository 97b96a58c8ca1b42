#include "voice_input/voice_opus.h"

#include <opus.h>

#include <cstdint>

using namespace godot;

namespace quillmere {

namespace {

constexpr opus_int32 kSampleRate = 48000;
constexpr int kChannels = 1;
constexpr int kLargestFrame = 5760;   // 120 ms, the longest Opus frame at 48 kHz
constexpr int kLargestPacket = 1275;  // the longest single Opus frame in bytes
constexpr int kNoForwardErrorCorrection = 0;

}  // namespace

void VoiceOpus::_bind_methods() {
  ClassDB::bind_method(D_METHOD("open_decoder"), &VoiceOpus::open_decoder);
  ClassDB::bind_method(D_METHOD("decode", "packet"), &VoiceOpus::decode);
  ClassDB::bind_method(D_METHOD("conceal", "samples"), &VoiceOpus::conceal);
  ClassDB::bind_method(D_METHOD("open_encoder", "bits_per_second"), &VoiceOpus::open_encoder);
  ClassDB::bind_method(D_METHOD("encode", "pcm"), &VoiceOpus::encode);
  ClassDB::bind_method(D_METHOD("version"), &VoiceOpus::version);
}

VoiceOpus::~VoiceOpus() {
  if (decoder_) opus_decoder_destroy(decoder_);
  if (encoder_) opus_encoder_destroy(encoder_);
}

bool VoiceOpus::open_decoder() {
  if (decoder_) return true;
  int error = OPUS_OK;
  OpusDecoder* made = opus_decoder_create(kSampleRate, kChannels, &error);
  if (error != OPUS_OK || !made) {
    if (made) opus_decoder_destroy(made);
    return false;
  }
  decoder_ = made;
  return true;
}

// Decodes one packet, or conceals a lost one when data is null, into at most frame_size samples.
// libopus answers with a sample count or a negative error; only a count becomes a length.
PackedFloat32Array VoiceOpus::decode_into(const unsigned char* data, int length, int frame_size) {
  PackedFloat32Array out;
  out.resize(frame_size);
  const int decoded = opus_decode_float(decoder_, data, length, out.ptrw(), frame_size, kNoForwardErrorCorrection);
  out.resize(decoded > 0 ? decoded : 0);
  return out;
}

PackedFloat32Array VoiceOpus::decode(PackedByteArray packet) {
  // An empty packet is not a loss: concealing is the caller's choice, through conceal.
  if (!decoder_ || packet.size() == 0) return {};
  // libopus takes a 32-bit length; anything longer is no Opus packet at all.
  if (packet.size() > INT32_MAX) return {};
  return decode_into(packet.ptr(), static_cast<int>(packet.size()), kLargestFrame);
}

PackedFloat32Array VoiceOpus::conceal(int samples) {
  if (!decoder_ || samples < 1 || samples > kLargestFrame) return {};
  return decode_into(nullptr, 0, samples);
}

bool VoiceOpus::open_encoder(int bits_per_second) {
  if (!encoder_) {
    int error = OPUS_OK;
    OpusEncoder* made = opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || !made) {
      if (made) opus_encoder_destroy(made);
      return false;
    }
    encoder_ = made;
  }
  // A rate libopus refuses leaves the encoder at its previous one; the call still counts as done.
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bits_per_second));
  return true;
}

PackedByteArray VoiceOpus::encode(PackedFloat32Array pcm) {
  // No Opus frame is longer than 120 ms; a longer input could not be one frame anyway.
  if (!encoder_ || pcm.size() == 0 || pcm.size() > kLargestFrame) return {};
  PackedByteArray packet;
  packet.resize(kLargestPacket);
  const opus_int32 bytes =
      opus_encode_float(encoder_, pcm.ptr(), static_cast<int>(pcm.size()), packet.ptrw(), kLargestPacket);
  packet.resize(bytes > 0 ? bytes : 0);
  return packet;
}

String VoiceOpus::version() const {
  const char* text = opus_get_version_string();
  if (!text) text = "libopus unknown";
  // One character per byte, as the text is plain ASCII in every libopus release.
  std::u16string units;
  for (const char* c = text; *c; ++c) units.push_back(static_cast<unsigned char>(*c));
  return String::utf16(units.data(), static_cast<int64_t>(units.size()));
}

}  // namespace quillmere
