// {"simulate": "decode_audio", "args": [path, rate]}: a sound file (mp3, wav, flac) decoded with
// miniaudio to mono 32-bit float at the given rate, as a game would hand recorded speech to a class.
// Returns the samples (usually kept with "keep" for a later step), or nil when the file cannot be read.
#include <miniaudio.h>

#include <string>

#include "simulation_steps.hpp"

using godot::Variant;

namespace {

Variant decode_audio(const std::vector<Variant>& args) {
  if (args.size() < 2 || args[1].to_int() <= 0) return Variant();
  const std::string path = args[0].stringify().utf8().data;
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 1, static_cast<ma_uint32>(args[1].to_int()));
  ma_decoder decoder;
  if (ma_decoder_init_file(path.c_str(), &config, &decoder) != MA_SUCCESS) return Variant();
  godot::PackedFloat32Array samples;
  float block[4096];
  ma_uint64 read = 0;
  while (ma_decoder_read_pcm_frames(&decoder, block, 4096, &read) == MA_SUCCESS && read > 0)
    for (ma_uint64 i = 0; i < read; ++i) samples.push_back(block[i]);
  ma_decoder_uninit(&decoder);
  return samples;
}

const godot_host::SimulationStepRegistration kDecodeAudio("decode_audio", decode_audio);

}  // namespace
