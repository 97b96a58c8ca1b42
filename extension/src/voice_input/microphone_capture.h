// Everything VoiceMicrophone keeps: the capture device, and what its capture thread shares with the
// main thread under one mutex (the cleaner, the cleaned output waiting for the scripts, the raw meters).
#pragma once
#include <miniaudio.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "voice_input/cleaner_frames.h"

namespace quillmere {

inline constexpr uint32_t kCaptureSampleRate = 48000;
inline constexpr uint32_t kCaptureChannels = 1;
inline constexpr size_t kOutputCapacity = 48000;  // one second of cleaned voice waiting for the scripts

struct MicrophoneState {
  // Main thread only.
  ma_device device{};
  bool device_open = false;
  ma_context context{};  // made only to find a device by name
  bool context_open = false;
  std::string device_name;  // UTF-8; empty: the system's default capture device

  std::mutex lock;  // guards output, cleaner, cleaned and the raw meters
  std::vector<float> output;
  std::string last_error;  // UTF-8; main thread only
  CleanerState cleaner;
  std::vector<float> cleaned;  // one delivery's cleaned samples before they join output
  double raw_sum_squares = 0.0;
  uint64_t raw_count = 0;
  float raw_peak = 0.0f;
};

// Raw RMS level in dB, raw peak level in dB, and the cleaner's gain in dB.
using RawLevels = std::array<float, 3>;

// Under the lock: drops what was never taken, the cleaner's unframed samples and the meters, and
// makes room for a full second of output so that steady capture never grows it.
void prepare_capture(MicrophoneState& state);

// The capture thread's work for one delivery, under the lock: meter, clean whole frames, keep the
// newest second of cleaned samples.
void capture_samples(MicrophoneState& state, const float* samples, uint32_t count);

// Under the lock: the meters since the last read, which are then reset.
RawLevels read_raw_levels(MicrophoneState& state);

// Appends cleaned to output, first dropping the oldest samples of output that would push it past
// kOutputCapacity (never more than output holds, so one oversized delivery is kept whole).
void append_newest(std::vector<float>& output, const std::vector<float>& cleaned);

}  // namespace quillmere
