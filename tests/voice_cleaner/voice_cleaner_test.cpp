// VoiceCleaner as the scripts see it: frames and carry, the gain and voice probability it reports,
// the ceiling, and RNNoise taking noise out of a noisy tone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine_harness.hpp"

using namespace quillmere_test;
using godot::PackedFloat32Array;

namespace {

// Feeds synthetic tones and constant frames to a VoiceCleaner through both call paths and checks
// the output's size, level and noise. One generator makes the noisy tones, and a least-squares
// measurement judges how much noise is left. The cleaner keeps leftover samples and its gain
// between calls, so the order of calls within a test matters. At this rate the tone's period is
// exactly 48 samples.
constexpr double kRate = 48000.0;
constexpr double kToneHz = 1000.0;

// The same seed gives the same noise. The tone starts at phase zero on each call, and no sample
// exceeds tone + noise in size.
PackedFloat32Array noisy_tone(size_t count, float tone, float noise, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  PackedFloat32Array samples;
  samples.resize(static_cast<int64_t>(count));
  for (size_t i = 0; i < count; ++i)
    samples[static_cast<int64_t>(i)] =
        tone * static_cast<float>(std::sin(2.0 * M_PI * kToneHz * static_cast<double>(i) / kRate)) +
        noise * uniform(rng);
  return samples;
}

// Tone-to-rest ratio in dB over [from, end): the least-squares fit of the tone (any phase, so the
// suppressor's delay does not matter) against what is left.
double tone_to_noise_db(const PackedFloat32Array& x, int64_t from) {
  // Sums for the normal equations of x = a*sin + b*cos: a*ss + b*sc = xs and a*sc + b*cc = xc.
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (int64_t i = from; i < x.size(); ++i) {
    const double w = 2.0 * M_PI * kToneHz * static_cast<double>(i) / kRate, s = std::sin(w), c = std::cos(w);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  // Cramer's rule on those two equations. Over n samples of whole periods sc is near 0 and ss and
  // cc are near n/2, so det is about n*n/4, well away from zero.
  const double det = ss * cc - sc * sc, a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double tone = 0, rest = 0;
  for (int64_t i = from; i < x.size(); ++i) {
    const double w = 2.0 * M_PI * kToneHz * static_cast<double>(i) / kRate, fit = a * std::sin(w) + b * std::cos(w);
    tone += fit * fit, rest += (x[i] - fit) * (x[i] - fit);
  }
  // A ratio of powers, hence 10 and not 20. A tone of 0.2 has power 0.02 and uniform noise of 0.1
  // about 0.0033, which gives roughly 7.8 dB.
  return 10.0 * std::log10(tone / rest);
}

class VoiceCleanerTest : public ::testing::TestWithParam<Path> {
 protected:
  PackedFloat32Array clean(const PackedFloat32Array& samples) {
    return call(cleaner, "clean", {Variant(samples)}, GetParam()).to_packed_float32_array();
  }
  float read(const char* method) { return static_cast<float>(call(cleaner, method, {}, GetParam()).to_float()); }
  void set_denoise(bool on) { EXPECT_EQ(call(cleaner, "set_denoise", {Variant(on)}, GetParam()).get_type(), Variant::NIL); }

  // googletest builds a new fixture for each test, so each starts with no carried samples and no
  // gain.
  ObjectRef cleaner = make("VoiceCleaner");
};

TEST_P(VoiceCleanerTest, BeforeAnyFrameTheGainAndProbabilityAreZeroAndTheCeilingIsFixed) {
  EXPECT_EQ(read("gain_db"), 0.0f);
  EXPECT_EQ(read("voice_probability"), 0.0f);
  // The ceiling is a float widened to double, which differs from the double 0.89, so the expected
  // value is widened the same way.
  EXPECT_EQ(call(cleaner, "ceiling", {}, GetParam()).to_float(), static_cast<double>(0.89f));
}

TEST_P(VoiceCleanerTest, CleansWholeFramesAndKeepsTheRestForTheNextCall) {
  struct Step {
    size_t in, out;
  };
  // Frames are 480 samples. 479 waits; 1 more completes a frame; 1000 gives two frames and leaves
  // 40; an empty call gives nothing and keeps the 40; 440 then fills the last frame.
  for (const Step& step : {Step{479, 0}, Step{1, 480}, Step{1000, 960}, Step{0, 0}, Step{440, 480}}) {
    EXPECT_EQ(clean(noisy_tone(step.in, 0.1f, 0.01f, 1)).size(), static_cast<int64_t>(step.out)) << step.in;
  }
}

TEST_P(VoiceCleanerTest, AQuietConstantFrameWithoutSuppressionRaisesTheGainByAFifthOfADecibel) {
  set_denoise(false);
  PackedFloat32Array frame;
  frame.resize(480);
  for (int64_t i = 0; i < 480; ++i) frame[i] = 0.01f;
  const PackedFloat32Array out = clean(frame);
  EXPECT_NEAR(read("gain_db"), 0.2f, 1e-5f);
  EXPECT_EQ(read("voice_probability"), 1.0f);
  // 0.2 dB is a factor of 10^(0.2/20) = 10^0.01, about 1.0233. The last sample is checked because
  // the whole step must be reached by the frame's end.
  EXPECT_NEAR(out[479], 0.01f * std::pow(10.0f, 0.01f), 1e-9f);
  // A silent frame brings the probability down to 0 but must leave the gain where it was.
  for (int64_t i = 0; i < 480; ++i) frame[i] = 0.0f;
  clean(frame);
  EXPECT_EQ(read("voice_probability"), 0.0f);
  EXPECT_NEAR(read("gain_db"), 0.2f, 1e-5f);
}

TEST_P(VoiceCleanerTest, SwitchingSuppressionChangesNothingButTheNextFrames) {
  // Ten whole frames, so nothing is carried over when the switch is flipped.
  clean(noisy_tone(4800, 0.2f, 0.02f, 2));
  const float gain = read("gain_db"), probability = read("voice_probability");
  set_denoise(false);
  set_denoise(true);
  EXPECT_EQ(read("gain_db"), gain);
  EXPECT_EQ(read("voice_probability"), probability);
}

TEST_P(VoiceCleanerTest, LoudInputNeverGoesPastTheCeiling) {
  for (const bool denoise : {true, false}) {
    set_denoise(denoise);
    // Input peaks can come near 6, far above the ceiling. 48000 samples are 100 whole frames, so
    // the output is as long as the input even on the second pass with the same cleaner.
    const PackedFloat32Array out = clean(noisy_tone(48000, 4.0f, 2.0f, 3));
    ASSERT_EQ(out.size(), 48000);
    for (int64_t i = 0; i < out.size(); ++i) ASSERT_LE(std::fabs(out[i]), 0.89f) << i;
  }
}

TEST_P(VoiceCleanerTest, SuppressionTakesNoiseOutOfANoisyTone) {
  const PackedFloat32Array input = noisy_tone(2 * 48000, 0.2f, 0.1f, 4);
  // A second cleaner without suppression gets the same input, which separates the effect of the
  // gain from that of the suppressor.
  ObjectRef plain = make("VoiceCleaner");
  call(plain, "set_denoise", {Variant(false)}, GetParam());
  const PackedFloat32Array denoised = clean(input);
  const PackedFloat32Array untouched = call(plain, "clean", {Variant(input)}, GetParam()).to_packed_float32_array();
  // Measuring starts after the first second, which leaves the gain and the suppressor time to
  // settle.
  const double before = tone_to_noise_db(input, 48000);
  EXPECT_NEAR(tone_to_noise_db(untouched, 48000), before, 0.5);  // gain alone keeps the ratio
  EXPECT_GT(tone_to_noise_db(denoised, 48000), before + 10.0);
  // Reads the fixture's cleaner, the one with suppression; plain is not consulted.
  EXPECT_GT(read("voice_probability"), 0.8f);
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, VoiceCleanerTest, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "Variant" : "Pointer"; });

}  // namespace
