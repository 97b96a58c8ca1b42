/*
 * Lets the scripts clean their own samples through the shared frame step, keeping one state per
 * object so that gain and leftover samples carry over between calls.
 */
#include "voice_input/voice_cleaner.h"

#include <algorithm>
#include <vector>

using namespace godot;

namespace quillmere {

void VoiceCleaner::_bind_methods() {
  ClassDB::bind_method(D_METHOD("clean", "samples"), &VoiceCleaner::clean);
  ClassDB::bind_method(D_METHOD("set_denoise", "on"), &VoiceCleaner::set_denoise);
  ClassDB::bind_method(D_METHOD("gain_db"), &VoiceCleaner::gain_db);
  ClassDB::bind_method(D_METHOD("voice_probability"), &VoiceCleaner::voice_probability);
  ClassDB::bind_method(D_METHOD("ceiling"), &VoiceCleaner::ceiling);
}

// Returns whole frames only: a first call with 1000 samples gives 960 and keeps 40 for the next
// call.
PackedFloat32Array VoiceCleaner::clean(PackedFloat32Array samples) {
  std::vector<float> cleaned;
  run_frames(state_, samples.ptr(), static_cast<size_t>(samples.size()), cleaned);
  PackedFloat32Array result;
  result.resize(static_cast<int64_t>(cleaned.size()));
  std::copy(cleaned.begin(), cleaned.end(), result.ptrw());
  return result;
}

// Takes effect from the next frame; an RNNoise state already made is kept as it is.
void VoiceCleaner::set_denoise(bool on) { state_.denoise = on; }

float VoiceCleaner::gain_db() const { return state_.gain_db; }

// With denoise off this is 1 or 0, by whether the last frame's level was above the gate.
float VoiceCleaner::voice_probability() const { return state_.voice_probability; }

float VoiceCleaner::ceiling() const { return kCleanerCeiling; }

}  // namespace quillmere
