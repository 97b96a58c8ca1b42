// VoiceEqualiser: a high-pass and a peaking band in series over 16-bit PCM (typically a voice), then a
// scale back down when filtering raised the clip's peak. Pure; touches no backend.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmere {

struct VoiceEqSettings {
  int rate = 0;
  bool stereo = false;
  float highpass_hz = 0.0f;
  float peak_hz = 0.0f;
  float peak_db = 0.0f;
};

// Frames a clip of `byte_count` bytes holds (2 bytes a mono frame, 4 a stereo one).
size_t voice_eq_frames(size_t byte_count, bool stereo);

// A filtered value in [-1, 1) as a 16-bit sample: clamped to the 16-bit range, nearest integer with
// halves away from zero, 0 for a value that is not a number.
int16_t unit_to_pcm16(double value);

// True when the clip is filtered at all; false means the input comes back unchanged.
bool voice_eq_applies(size_t byte_count, const VoiceEqSettings& settings);

// Filters the whole frames of `in` into `out` (same byte size). Bytes after the last whole frame are
// not written. Only call when voice_eq_applies.
void voice_eq_filter(const uint8_t* in, size_t byte_count, const VoiceEqSettings& settings, uint8_t* out);

}  // namespace quillmere
