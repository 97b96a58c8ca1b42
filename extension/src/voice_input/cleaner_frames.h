// The voice cleaner's frame step: noise suppression, voice gate, automatic gain and limiter over
// 480-sample frames of 48 kHz mono speech. Shared by VoiceCleaner and VoiceMicrophone; pure apart from
// the RNNoise state it makes on first use.
#pragma once
#include <cstddef>
#include <vector>

struct DenoiseState;

namespace quillmere {

inline constexpr size_t kCleanerFrameLength = 480;  // 10 ms at 48 kHz, RNNoise's frame
inline constexpr float kCleanerCeiling = 0.89f;     // limiter ceiling and hard clamp

// The whole state of one cleaner. Nothing resets between frames; a fresh state is a fresh record.
struct CleanerState {
  CleanerState();
  ~CleanerState();
  CleanerState(const CleanerState&) = delete;
  CleanerState& operator=(const CleanerState&) = delete;

  bool denoise = true;
  DenoiseState* denoiser = nullptr;  // made on the first frame cleaned with denoise on
  std::vector<float> carry;          // samples handed in and not yet cleaned (fewer than a frame)
  float gain_db = 0.0f;
  float speech_level_db = -100.0f;
  float voice_probability = 0.0f;
  float limiter_gain = 1.0f;
  float limiter_release;  // per-sample recovery toward 1, from a 2400-sample time constant
};

// Cleans one frame of kCleanerFrameLength samples and appends exactly that many to output.
void clean_frame(CleanerState& state, const float* frame, std::vector<float>& output);

// Adds samples to the carry and cleans every whole frame in it, oldest first, into output.
void run_frames(CleanerState& state, const float* samples, size_t count, std::vector<float>& output);

}  // namespace quillmere
