// ClipDecoder: turns script PCM (8-bit unsigned or 16-bit signed little-endian, mono or stereo, any
// rate) into the mono 48 kHz float clip the binaural mix plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound_output/mix_format.h"

namespace quillmere {

// The longest clip held: 2^28 samples, about 93 minutes at 48 kHz (1 GiB of floats). A very low rate
// would otherwise ask a short input for more memory than any machine has.
inline constexpr int64_t kMaxClipSamples = int64_t{1} << 28;

// The checks both sound backends make of a script's clip before either decodes it: the message to report
// ("create_buffer: ..."), or nullptr when the bytes, rate and sample width can be taken.
const char* clip_format_problem(size_t byte_count, int mix_rate, int bits_per_sample);

// Whole frames in `byte_count` bytes; bytes after the last whole frame are ignored.
int64_t whole_frames(size_t byte_count, int bits_per_sample, bool stereo);

// One mono float per frame: the channels' values added in order and divided by the channel count.
std::vector<float> decode_to_mono(const uint8_t* bytes, int64_t frames, int bits_per_sample, bool stereo);

// Linear-interpolation resampling from mix_rate to kMixSampleRate. Never reads past the last input sample;
// fewer input samples than one output sample's worth give a single 0. Throws std::length_error for a
// clip longer than kMaxClipSamples (std::bad_alloc when memory runs out).
std::vector<float> resample_to_mix_rate(const std::vector<float>& mono, int mix_rate);

}  // namespace quillmere
