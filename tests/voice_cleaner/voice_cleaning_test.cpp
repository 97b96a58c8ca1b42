// The frame cleaner's arithmetic: gate, level tracker, gain steering, limiter and the RNNoise state.
#include <gtest/gtest.h>
#include <rnnoise.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "voice_input/cleaner_frames.h"

using namespace quillmere;

namespace {

// Synthetic 48 kHz frames go through clean_frame one at a time, or through run_frames in chunks of
// varying length, and the tests then compare both the output and the CleanerState left behind. The
// state carries gain, tracked level, limiter gain and leftover samples from call to call, so the
// order of frames within a test is part of its expectation. Most tests set denoise to false, which
// leaves RNNoise out and lets the expected numbers be worked out by hand.
std::vector<float> constant_frame(float value) { return std::vector<float>(kCleanerFrameLength, value); }

// The start offset keeps the phase running across calls: a chunk of 479 samples followed by one
// with start 479 forms one unbroken wave.
std::vector<float> sine(size_t count, float amplitude, double hz, size_t start = 0) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(start + i) / 48000.0));
  return samples;
}

// clean_frame appends to its output vector, so a new vector for each call yields exactly one
// frame.
std::vector<float> clean_one(CleanerState& state, const std::vector<float>& frame) {
  std::vector<float> out;
  clean_frame(state, frame.data(), out);
  return out;
}

TEST(VoiceCleaning, AFreshStateStartsFromItsInitialValues) {
  CleanerState state;
  EXPECT_TRUE(state.denoise);
  EXPECT_EQ(state.denoiser, nullptr);
  EXPECT_EQ(state.gain_db, 0.0f);
  EXPECT_EQ(state.speech_level_db, -100.0f);
  EXPECT_EQ(state.voice_probability, 0.0f);
  EXPECT_EQ(state.limiter_gain, 1.0f);
  // The release is a fraction per sample: each sample closes about 1/2400 of the distance from the
  // limiter's gain back to 1.
  EXPECT_NEAR(state.limiter_release, 4.1658e-4f, 1e-7f);
}

TEST(VoiceCleaning, RunFramesCleansWholeFramesOldestFirstAndCarriesTheRest) {
  struct Step {
    size_t in, out, carried;
  };
  // Each step gives samples in, samples out and samples left in carry, for frames of 480. The 479
  // wait until 1 more completes a frame; 1000 make two frames and leave 40; an empty call changes
  // nothing; 440 join the 40 to fill a frame.
  const Step steps[] = {{479, 0, 479}, {1, 480, 0}, {1000, 960, 40}, {0, 0, 40}, {440, 480, 0}, {2400, 2400, 0}};
  CleanerState state;
  state.denoise = false;
  size_t position = 0;
  for (const Step& step : steps) {
    const std::vector<float> samples = sine(step.in, 0.01f, 300.0, position);
    position += step.in;
    std::vector<float> out;
    run_frames(state, samples.data(), samples.size(), out);
    EXPECT_EQ(out.size(), step.out) << "after " << position;
    EXPECT_EQ(state.carry.size(), step.carried) << "after " << position;
  }
  // The same samples cleaned frame by frame give the same output.
  CleanerState framed;
  framed.denoise = false;
  CleanerState chunked;
  chunked.denoise = false;
  const std::vector<float> all = sine(4800, 0.01f, 300.0);
  std::vector<float> by_frame, by_chunk;
  // Exact equality is possible because both paths must do the same float operations on the same
  // samples in the same order. Chunks of 700 straddle the frame boundaries: the first cleans 480
  // and carries 220.
  for (size_t i = 0; i < all.size(); i += kCleanerFrameLength) clean_frame(framed, all.data() + i, by_frame);
  for (size_t i = 0; i < all.size(); i += 700)
    run_frames(chunked, all.data() + i, std::min<size_t>(700, all.size() - i), by_chunk);
  by_chunk.resize(by_frame.size());
  EXPECT_EQ(by_chunk, by_frame);
}

TEST(VoiceCleaning, SilenceKeepsTheGateShut) {
  CleanerState state;
  state.denoise = false;
  // A voiced frame comes first so that gain and level leave their initial values; otherwise a
  // silent frame that reset them would look the same as one that kept them.
  clean_one(state, constant_frame(0.01f));
  const float gain = state.gain_db, tracked = state.speech_level_db;
  ASSERT_EQ(state.voice_probability, 1.0f);
  const std::vector<float> out = clean_one(state, constant_frame(0.0f));
  EXPECT_EQ(state.voice_probability, 0.0f);
  EXPECT_EQ(state.gain_db, gain);
  EXPECT_EQ(state.speech_level_db, tracked);
  EXPECT_EQ(out, constant_frame(0.0f));
}

TEST(VoiceCleaning, AQuietFirstFrameMovesTheTrackerMostOfTheWayAndTheGainAFewHundredths) {
  CleanerState state;
  state.denoise = false;
  const std::vector<float> out = clean_one(state, constant_frame(0.01f));
  EXPECT_NEAR(state.speech_level_db, -64.0f, 1e-4f);  // -100 + (-40 - -100) * 0.6
  EXPECT_NEAR(state.gain_db, 0.2f, 1e-5f);            // target 44 dB held at +20, 0.01 of the way
  EXPECT_EQ(state.voice_probability, 1.0f);
  // The gain ramps from 0 dB to the new gain across the frame.
  EXPECT_NEAR(out.front(), 0.01f * (1.0f + (std::pow(10.0f, 0.01f) - 1.0f) / 480.0f), 1e-9f);
  // By the last sample the ramp has reached the full new gain: 0.2 dB is a factor of 10^(0.2/20) =
  // 10^0.01, about 1.023. The first sample stands 1/480 of the way there.
  EXPECT_NEAR(out.back(), 0.01f * std::pow(10.0f, 0.01f), 1e-9f);
}

TEST(VoiceCleaning, TheGainFallsFastAndRisesSlowlyWithinItsLimits) {
  CleanerState state;
  state.denoise = false;
  for (int i = 0; i < 2000; ++i) clean_one(state, constant_frame(0.001f));  // -60 dB: gate shut
  EXPECT_EQ(state.gain_db, 0.0f);
  // The gain closes 1% of the remaining distance per frame, so 2000 frames leave far less than the
  // 1e-3 tolerance between it and the +20 dB limit.
  for (int i = 0; i < 2000; ++i) clean_one(state, constant_frame(0.004f));  // -48 dB: wants +28 dB
  EXPECT_NEAR(state.gain_db, 20.0f, 1e-3f);
  const float quiet_db = 20.0f * std::log10(0.004f), loud_db = 20.0f * std::log10(0.5f);
  EXPECT_NEAR(state.speech_level_db, quiet_db, 1e-3f);
  clean_one(state, constant_frame(0.5f));  // the tracker jumps 0.6 of the way, the gain falls 0.18 of the way
  // Here the tracker goes from about -47.96 to -22.80 dB. The wanted gain becomes -20 + 22.80 =
  // 2.80 dB, and 0.18 of the way down from 20 dB gives about 16.90 dB.
  const float tracked = quiet_db + (loud_db - quiet_db) * 0.6f;
  EXPECT_NEAR(state.speech_level_db, tracked, 1e-3f);
  EXPECT_NEAR(state.gain_db, 20.0f + ((-20.0f - tracked) - 20.0f) * 0.18f, 1e-3f);
  for (int i = 0; i < 200; ++i) clean_one(state, constant_frame(0.9f));  // wants -19 dB: held at -10
  EXPECT_NEAR(state.gain_db, -10.0f, 1e-3f);
}

TEST(VoiceCleaning, NoOutputSampleExceedsTheCeilingWhateverTheInput) {
  const float inf = std::numeric_limits<float>::infinity();
  // The list reaches both ends of the float range: squaring 1e30 overflows, FLT_MAX overflows
  // under any gain above 1, and FLT_TRUE_MIN is the smallest subnormal.
  const float extremes[] = {1.0f, 0.9f, 10.0f, 1e10f, 1e30f, FLT_MAX, FLT_MIN, FLT_TRUE_MIN, inf};
  for (const bool denoise : {false, true}) {
    for (const float extreme : extremes) {
      CleanerState state;
      state.denoise = denoise;
      std::vector<float> out;
      // Quiet speech first, so the gain stands high when the extreme arrives.
      const std::vector<float> quiet = sine(48000 * 4, 0.01f, 1000.0);
      run_frames(state, quiet.data(), quiet.size(), out);
      std::vector<float> burst(3 * kCleanerFrameLength);
      // Every third sample is negative, so the limit is tried in both directions.
      for (size_t i = 0; i < burst.size(); ++i) burst[i] = (i % 3 == 0 ? -extreme : extreme);
      run_frames(state, burst.data(), burst.size(), out);
      const std::vector<float> after = sine(48000, 0.1f, 1000.0);
      // All three inputs are whole numbers of frames (400, 3 and 100), so nothing is carried over
      // and this index is exactly where the later voice begins.
      const size_t after_start = out.size();
      run_frames(state, after.data(), after.size(), out);
      // The comparison is also false for a NaN, so an output that stopped being a number fails
      // here too.
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_LE(std::fabs(out[i]), kCleanerCeiling) << "denoise " << denoise << " input " << extreme << " at " << i;
      // And the voice that follows comes through again.
      float loudest = 0.0f;
      // The first half second is left out to give the gain and the limiter time to recover from
      // the burst.
      for (size_t i = after_start + 24000; i < out.size(); ++i) loudest = std::max(loudest, std::fabs(out[i]));
      EXPECT_GT(loudest, 0.01f) << "denoise " << denoise << " input " << extreme;
    }
  }
}

TEST(VoiceCleaning, SamplesThatAreNotNumbersCountAsSilence) {
  CleanerState with_nan, with_zero;
  with_nan.denoise = with_zero.denoise = false;
  // The two frames differ only at samples 7 and 9, so equal output and equal state show that a NaN
  // or an infinity is treated as 0 before it can reach the level or the gain.
  std::vector<float> frame = sine(kCleanerFrameLength, 0.1f, 1000.0), zeroed = frame;
  frame[7] = std::nanf("");
  frame[9] = -std::numeric_limits<float>::infinity();
  zeroed[7] = zeroed[9] = 0.0f;
  EXPECT_EQ(clean_one(with_nan, frame), clean_one(with_zero, zeroed));
  EXPECT_EQ(with_nan.gain_db, with_zero.gain_db);
  EXPECT_EQ(with_nan.speech_level_db, with_zero.speech_level_db);
}

TEST(VoiceCleaning, TheLimiterCatchesAnOverAtOnceAndRecoversSlowly) {
  CleanerState state;
  state.denoise = false;
  // The zeros after the first sample need no limiting, so the rest of the frame shows the release
  // alone.
  std::vector<float> frame(kCleanerFrameLength, 0.0f);
  frame[0] = 1.78f;  // twice the ceiling at unity gain
  const std::vector<float> out = clean_one(state, frame);
  EXPECT_FLOAT_EQ(out[0], 0.89f);
  // 479 samples of release toward 1 from 0.5.
  const float expected = 1.0f - 0.5f * std::pow(1.0f - state.limiter_release, 479.0f);
  EXPECT_NEAR(state.limiter_gain, expected, 1e-4f);
  EXPECT_LT(state.limiter_gain, 0.6f);
}

TEST(VoiceCleaning, SwitchingTheSuppressorOffAndOnKeepsItsStateAndTheGain) {
  const std::vector<float> voice = sine(10 * kCleanerFrameLength, 0.2f, 300.0);
  CleanerState state;
  std::vector<float> out;
  run_frames(state, voice.data(), 5 * kCleanerFrameLength, out);
  DenoiseState* const made = state.denoiser;
  ASSERT_NE(made, nullptr);
  const float gain = state.gain_db, tracked = state.speech_level_db;
  // Flipping the flag with no frame in between must not touch gain or level.
  state.denoise = false;
  state.denoise = true;
  EXPECT_EQ(state.gain_db, gain);
  EXPECT_EQ(state.speech_level_db, tracked);
  state.denoise = false;
  run_frames(state, voice.data() + 5 * kCleanerFrameLength, kCleanerFrameLength, out);
  state.denoise = true;
  run_frames(state, voice.data() + 6 * kCleanerFrameLength, kCleanerFrameLength, out);
  // The same pointer shows that the suppressor was kept, not destroyed and made again, while
  // denoise was off.
  EXPECT_EQ(state.denoiser, made);

  // The suppressor went on from the five frames it had seen, skipping the one cleaned without it.
  DenoiseState* reference = rnnoise_create(nullptr);
  float in[kCleanerFrameLength], suppressed[kCleanerFrameLength];
  float probability = 0.0f;
  for (const size_t frame : {0, 1, 2, 3, 4, 6}) {
    // RNNoise expects floats on the scale of 16-bit samples, so the -1 to 1 voice is multiplied by
    // 32768.
    for (size_t i = 0; i < kCleanerFrameLength; ++i) in[i] = voice[frame * kCleanerFrameLength + i] * 32768.0f;
    probability = rnnoise_process_frame(reference, suppressed, in);
  }
  rnnoise_destroy(reference);
  // RNNoise carries memory from frame to frame, so an exact match needs the same frames in the
  // same order: 0 to 4, then 6.
  EXPECT_EQ(state.voice_probability, probability);
}

}  // namespace
