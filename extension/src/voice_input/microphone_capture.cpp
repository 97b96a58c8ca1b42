/*
 * Meters and cleans each delivery of raw microphone samples, with all shared fields touched under
 * the state's one mutex. capture_samples measures the raw input, passes it through the cleaner's
 * frames and joins the result to the waiting output, which keeps the newest second.
 * prepare_capture empties this before a capture, and read_raw_levels reports the meters and resets
 * them.
 */
#include "voice_input/microphone_capture.h"

#include <algorithm>
#include <cmath>

namespace quillmere {

namespace {

constexpr float kMeterFloorDb = -180.0f;
constexpr double kMeterThreshold = 1e-9;

void meter_raw(MicrophoneState& state, const float* samples, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    state.raw_sum_squares += static_cast<double>(x) * static_cast<double>(x);
    if (std::fabs(x) > state.raw_peak) state.raw_peak = std::fabs(x);
  }
  state.raw_count += count;
}

// A count of 0 gives the floor without dividing by zero. An RMS of 0.1 gives -20 dB.
float rms_level_db(double sum_squares, uint64_t count) {
  if (count == 0) return kMeterFloorDb;
  const double rms = std::sqrt(sum_squares / static_cast<double>(count));
  return rms > kMeterThreshold ? static_cast<float>(20.0 * std::log10(rms)) : kMeterFloorDb;
}

float peak_level_db(float peak) {
  return peak > static_cast<float>(kMeterThreshold) ? 20.0f * std::log10(peak) : kMeterFloorDb;
}

}  // namespace

void prepare_capture(MicrophoneState& state) {
  std::lock_guard guard(state.lock);
  state.output.clear();
  if (state.output.capacity() < kOutputCapacity) state.output.reserve(kOutputCapacity);
  state.last_error.clear();
  // Left in place, the last capture's unframed samples would open the new one. The cleaner's gain
  // and tracked level are kept.
  state.cleaner.carry.clear();
  state.raw_sum_squares = 0.0;
  state.raw_count = 0;
  state.raw_peak = 0.0f;
}

void append_newest(std::vector<float>& output, const std::vector<float>& cleaned) {
  if (cleaned.empty()) return;
  const size_t total = output.size() + cleaned.size();
  if (total > kOutputCapacity) {
    // With 47900 samples waiting and 480 arriving, the total is 48380 and the oldest 380 go.
    const size_t drop = std::min(total - kOutputCapacity, output.size());
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  output.insert(output.end(), cleaned.begin(), cleaned.end());
}

void capture_samples(MicrophoneState& state, const float* samples, uint32_t count) {
  if (samples == nullptr || count == 0) return;
  std::lock_guard guard(state.lock);
  meter_raw(state, samples, count);
  state.cleaned.clear();
  run_frames(state.cleaner, samples, count, state.cleaned);
  append_newest(state.output, state.cleaned);
}

RawLevels read_raw_levels(MicrophoneState& state) {
  std::lock_guard guard(state.lock);
  const RawLevels levels = {rms_level_db(state.raw_sum_squares, state.raw_count), peak_level_db(state.raw_peak),
                            state.cleaner.gain_db};
  state.raw_sum_squares = 0.0;
  state.raw_count = 0;
  state.raw_peak = 0.0f;
  return levels;
}

}  // namespace quillmere
