#include "voice_input/cleaner_frames.h"

#include <rnnoise.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmere {

namespace {

constexpr float kToRnnoiseScale = 32768.0f;           // RNNoise works on 16-bit sample values
constexpr float kFromRnnoiseScale = 1.0f / 32768.0f;  // 2^-15, exact
// RNNoise expects 16-bit sample values: far beyond them its energies overflow and leave NaN in its
// memory, which would silence the voice for good. Input within full scale passes unchanged.
constexpr float kRnnoiseLimit = 32768.0f;
constexpr float kLevelFloorDb = -180.0f;
constexpr float kSilentRms = 1e-9f;
constexpr float kGateLevelDb = -50.0f;
constexpr float kGateVoiceProbability = 0.8f;
constexpr float kTrackerRise = 0.6f;
constexpr float kTrackerFall = 0.03f;
constexpr float kTargetSpeechDb = -20.0f;
constexpr float kMinGainDb = -10.0f;
constexpr float kMaxGainDb = 20.0f;
constexpr float kGainFall = 0.18f;
constexpr float kGainRise = 0.01f;
constexpr float kLimiterTimeConstant = 2400.0f;  // samples: 50 ms at 48 kHz

using Frame = std::array<float, kCleanerFrameLength>;

float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }
float gain_to_db(float gain) { return 20.0f * std::log10(gain); }

// A sample that is not a number, or infinite, carries no usable sound; one such value would otherwise
// turn the level tracker and the gain into NaN for the rest of the state's life.
float finite_or_silence(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

// Runs RNNoise on the frame in place and stores its voice probability.
void suppress_noise(CleanerState& state, Frame& frame) {
  if (state.denoiser == nullptr) state.denoiser = rnnoise_create(nullptr);
  Frame scaled;
  for (size_t i = 0; i < kCleanerFrameLength; ++i)
    scaled[i] = std::clamp(frame[i] * kToRnnoiseScale, -kRnnoiseLimit, kRnnoiseLimit);
  state.voice_probability = rnnoise_process_frame(state.denoiser, frame.data(), scaled.data());
  for (float& sample : frame) sample *= kFromRnnoiseScale;
}

float frame_level_db(const Frame& frame) {
  double sum_squares = 0.0;
  for (float sample : frame) sum_squares += static_cast<double>(sample) * static_cast<double>(sample);
  const float rms = static_cast<float>(std::sqrt(sum_squares / static_cast<double>(kCleanerFrameLength)));
  return rms > kSilentRms ? gain_to_db(rms) : kLevelFloorDb;
}

bool gate_open(const CleanerState& state, float level_db) {
  return level_db > kGateLevelDb && state.voice_probability >= kGateVoiceProbability;
}

void track_speech_level(CleanerState& state, float level_db) {
  const float rate = level_db > state.speech_level_db ? kTrackerRise : kTrackerFall;
  state.speech_level_db += (level_db - state.speech_level_db) * rate;
}

// Moves the gain toward the one that brings the tracked level to the target: fast down, slow up.
void steer_gain(CleanerState& state) {
  const float target = std::clamp(kTargetSpeechDb - state.speech_level_db, kMinGainDb, kMaxGainDb);
  const float old_gain = state.gain_db;
  const float rate = old_gain > target ? kGainFall : kGainRise;
  state.gain_db = old_gain + (target - old_gain) * rate;
}

// The last guard against overs. The gain times the largest finite samples can overflow to infinity,
// where the limiter's gain is 0 and their product NaN: such a sample is as loud as it gets, so it sits
// at the ceiling with its own sign (fmin drops the NaN).
float hard_clamp(float limited, float unlimited) {
  return std::copysign(std::fmin(std::fabs(limited), kCleanerCeiling), unlimited);
}

// Ramps the gain from old to new across the frame, then limits with instant attack and a slow release.
void ramp_and_limit(CleanerState& state, const Frame& frame, float old_gain_db, float new_gain_db,
                    std::vector<float>& output) {
  const float a = db_to_gain(old_gain_db);
  const float b = db_to_gain(new_gain_db);
  for (size_t i = 0; i < kCleanerFrameLength; ++i) {
    const float g = (static_cast<float>(i + 1) * (b - a) / static_cast<float>(kCleanerFrameLength) + a) * frame[i];
    const float attack = std::fabs(g) > kCleanerCeiling ? kCleanerCeiling / std::fabs(g) : 1.0f;
    const float release = state.limiter_gain + (1.0f - state.limiter_gain) * state.limiter_release;
    state.limiter_gain = std::min(attack, release);
    output.push_back(hard_clamp(g * state.limiter_gain, g));
  }
}

}  // namespace

CleanerState::CleanerState() : limiter_release(1.0f - std::exp(-1.0f / kLimiterTimeConstant)) {}

CleanerState::~CleanerState() {
  if (denoiser != nullptr) rnnoise_destroy(denoiser);
}

void clean_frame(CleanerState& state, const float* input, std::vector<float>& output) {
  Frame frame;
  std::transform(input, input + kCleanerFrameLength, frame.begin(), finite_or_silence);
  if (state.denoise) suppress_noise(state, frame);
  const float level_db = frame_level_db(frame);
  if (!state.denoise) state.voice_probability = level_db > kGateLevelDb ? 1.0f : 0.0f;

  const float old_gain_db = state.gain_db;
  if (gate_open(state, level_db)) {
    track_speech_level(state, level_db);
    steer_gain(state);
  }
  ramp_and_limit(state, frame, old_gain_db, state.gain_db, output);
}

void run_frames(CleanerState& state, const float* samples, size_t count, std::vector<float>& output) {
  if (count == 0) return;
  state.carry.insert(state.carry.end(), samples, samples + count);
  size_t done = 0;
  while (state.carry.size() - done >= kCleanerFrameLength) {
    clean_frame(state, state.carry.data() + done, output);
    done += kCleanerFrameLength;
  }
  state.carry.erase(state.carry.begin(), state.carry.begin() + static_cast<std::ptrdiff_t>(done));
}

}  // namespace quillmere
