// The distance law both sound backends share: how much quieter a sound gets with distance
// from the listener, and the floor below which a gain is silence.
#pragma once

#include <algorithm>
#include <cmath>

namespace quillmere {

// Within this distance of the listener a sound keeps its full level.
inline constexpr float kFullLevelDistance = 1.0f;
// Gains at or below this many dB are silence.
inline constexpr float kSilenceDb = -60.0f;

// The distance term in dB: 0 up to kFullLevelDistance, then 20 * log10(1 / distance)
// (-6 dB per doubling), in 32-bit float arithmetic.
inline float attenuation_db_at(float distance) {
  if (distance <= kFullLevelDistance) return 0.0f;
  return 20.0f * std::log10(1.0f / distance);
}

// A gain in dB raised to the silence floor when lower.
inline float floor_at_silence_db(float db) { return std::max(db, kSilenceDb); }

// The linear factor of a gain in dB; 0 at or below the silence floor. A gain that is not a finite
// number (a script's NaN, or a NaN position reaching the distance term) is silence too: it would
// otherwise turn every sample of the mix into NaN on its way to the device.
inline float linear_gain_from_db(float db) {
  if (!std::isfinite(db) || db <= kSilenceDb) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

}  // namespace quillmere
