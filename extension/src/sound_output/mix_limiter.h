// MixLimiter: the output stage of the binaural mix. A peak limiter with an instant attack holds every
// finite sample at or below the ceiling (about -1 dBFS); a hard clip at full scale stands behind it as
// a last guard. Pure functions of their state so they can be checked sample by sample.
#pragma once

#include <cmath>
#include <cstdint>

namespace quillmere {

inline constexpr float kLimiterCeiling = 0.891f;
// The envelope above which the release slows down: (0.8 x ceiling) squared.
inline constexpr float kSlowReleaseEnvelope = 0.50808382f;
// A frame whose gain is below this counts as limited.
inline constexpr float kLimitedMark = 0.999f;

struct MixLimiterCoefficients {
  float slow_release = 1.0f - std::exp(-1.0f / 5760.0f);  // 120 ms at 48000 Hz
  float fast_release = 1.0f - std::exp(-1.0f / 960.0f);   // 20 ms
  float envelope = 1.0f - std::exp(-1.0f / 480.0f);       // 10 ms mean-square envelope
};

struct MixLimiter {
  float gain = 1.0f;
  float envelope = 0.0f;  // smoothed mean square of the frame peak

  void restart() {
    gain = 1.0f;
    envelope = 0.0f;
  }

  // Whether a frame whose peak stays within the ceiling leaves the gain where it is, whichever
  // release applies: true at 1.0, and at the values just below it where a release step is too
  // small to change a float. Quiet frames then need only the envelope (follow_quiet).
  bool steady_when_quiet(const MixLimiterCoefficients& c) const {
    return gain + (1.0f - gain) * c.slow_release == gain && gain + (1.0f - gain) * c.fast_release == gain;
  }

  // The envelope over frames whose peaks all stay within the ceiling, while steady_when_quiet holds:
  // what limit_frame would do to it frame by frame; the gain does not move.
  void follow_quiet(const MixLimiterCoefficients& c, const float* peaks, int frames) {
    float e = envelope;
    for (int f = 0; f < frames; ++f) e += (peaks[f] * peaks[f] - e) * c.envelope;
    envelope = e;
  }

  // Limits one stereo frame in place and returns the gain it applied.
  float limit_frame(const MixLimiterCoefficients& c, float& left, float& right) {
    const float peak = std::fmax(std::fabs(left), std::fabs(right));
    envelope += (peak * peak - envelope) * c.envelope;
    const float release = envelope > kSlowReleaseEnvelope ? c.slow_release : c.fast_release;
    const float target = peak > kLimiterCeiling ? kLimiterCeiling / peak : 1.0f;
    if (gain > target) {
      gain = target;  // instant attack: no sample ever passes above the ceiling
    } else {
      gain += (target - gain) * release;
    }
    left = at_most_ceiling(left * gain);
    right = at_most_ceiling(right * gain);
    return gain;
  }

 private:
  // ceiling / peak x peak can round one step above the ceiling; the ceiling is a promise.
  static float at_most_ceiling(float x) {
    if (x > kLimiterCeiling) return kLimiterCeiling;
    if (x < -kLimiterCeiling) return -kLimiterCeiling;
    return x;
  }
};

// Clips one sample to full scale; returns 1 when it had to.
inline int hard_clip(float& sample) {
  if (std::fabs(sample) > 1.0f) {
    sample = std::copysign(1.0f, sample);
    return 1;
  }
  return 0;
}

// A gain factor as a reduction in thousandths of a dB (positive), as the status reports it.
inline int32_t reduction_millidb(float min_gain) {
  return static_cast<int32_t>(-20000.0f * std::log10(std::fmax(min_gain, 1e-9f)));
}

}  // namespace quillmere
