/*
 * Turns a script's raw PCM bytes into the mix's clip in stages: the format check, the frame count,
 * the decode to mono, then the resampling. The functions share no state. The later stages divide
 * by the sample width and rate without testing them, so the format check has to pass first.
 */
#include "sound_output/clip_decoder.h"

#include <algorithm>
#include <stdexcept>

namespace quillmere {

const char* clip_format_problem(size_t byte_count, int mix_rate, int bits_per_sample) {
  if (byte_count == 0) return "create_buffer: no sample data";
  if (bits_per_sample != 8 && bits_per_sample != 16) return "create_buffer: bits_per_sample must be 8 or 16";
  if (mix_rate <= 0) return "create_buffer: mix_rate must be positive";
  return nullptr;
}

// Both divisions truncate: 7 bytes of 16-bit stereo hold 3 samples, hence 1 frame.
int64_t whole_frames(size_t byte_count, int bits_per_sample, bool stereo) {
  const int64_t channels = stereo ? 2 : 1;
  const int64_t bytes_per_sample = bits_per_sample / 8;
  return (static_cast<int64_t>(byte_count) / bytes_per_sample) / channels;
}

namespace {

float sample_at(const uint8_t* p, int bits_per_sample) {
  // Silence is 128: byte 0 gives -1.0 and 255 gives 0.9921875.
  if (bits_per_sample == 8) return (static_cast<float>(p[0]) - 128.0f) * 0.0078125f;
  // Joining the bytes by shifts works at odd addresses; 0x00, 0x80 becomes -32768, hence -1.0.
  const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(p[0]) | (static_cast<uint16_t>(p[1]) << 8));
  return static_cast<float>(s) * (1.0f / 32768.0f);
}

}  // namespace

std::vector<float> decode_to_mono(const uint8_t* bytes, int64_t frames, int bits_per_sample, bool stereo) {
  const int channels = stereo ? 2 : 1;
  const int bytes_per_sample = bits_per_sample / 8;
  std::vector<float> mono(static_cast<size_t>(frames));
  for (int64_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + f * channels * bytes_per_sample;
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) sum += sample_at(frame + c * bytes_per_sample, bits_per_sample);
    mono[static_cast<size_t>(f)] = sum / static_cast<float>(channels);
  }
  return mono;
}

std::vector<float> resample_to_mix_rate(const std::vector<float>& mono, int mix_rate) {
  if (mix_rate == kMixSampleRate) return mono;
  const int64_t frames = static_cast<int64_t>(mono.size());
  const double ratio = static_cast<double>(mix_rate) / kMixSampleRate;
  const double exact_len = static_cast<double>(frames) / ratio;
  // Tested before the cast and allocation: at 1 Hz each sample becomes 48000, so 5593 samples
  // exceed the limit.
  if (!(exact_len <= static_cast<double>(kMaxClipSamples))) throw std::length_error("clip too long");
  const int64_t out_len = static_cast<int64_t>(exact_len);
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(out_len, 1)), 0.0f);
  for (int64_t i = 0; i < out_len; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const int64_t i0 = static_cast<int64_t>(pos);
    const float a = mono[static_cast<size_t>(std::min(i0, frames - 1))];
    // Past the end the last sample is held: two samples at 24000 Hz give four outputs, and output
    // 3, at position 1.5, reads sample 1 twice.
    const float b = mono[static_cast<size_t>(std::min(i0 + 1, frames - 1))];
    const float frac = static_cast<float>(pos - static_cast<double>(i0));
    out[static_cast<size_t>(i)] = (b - a) * frac + a;
  }
  return out;
}

}  // namespace quillmere
