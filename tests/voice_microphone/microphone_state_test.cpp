// What the capture thread does with each delivery: raw meters, framing and cleaning, and the newest
// second of cleaned voice waiting for the scripts. Fed known samples, as a microphone would deliver them.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "voice_input/microphone_capture.h"

using namespace quillmere;

namespace {

// Feeds made-up samples straight into the capture functions, without a device or a thread, and
// checks the state they leave against worked-out numbers or a second cleaner. Each delivery goes
// through capture_samples, which meters the raw samples, cleans whole 480-sample frames, carries
// the remainder over and appends the result to the waiting output. That state lives on between
// calls, so every capture begins with prepare_capture, and the order and size of deliveries
// matter. Reading the levels resets the meters but leaves the cleaner's gain alone.
std::vector<float> tone(size_t count, float amplitude, size_t start = 0) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * static_cast<double>(start + i) / 48000.0));
  return samples;
}

// A microphone state ready to capture, suppression off so that the expected output is easy to make.
struct Capture {
  Capture() {
    state.cleaner.denoise = false;
    reference.denoise = false;
    prepare_capture(state);
  }
  // One delivery, and the same samples through a cleaner of our own for comparison.
  void deliver(const std::vector<float>& samples) {
    capture_samples(state, samples.data(), static_cast<uint32_t>(samples.size()));
    // The reference must get the same samples in the same deliveries, because a cleaner carries
    // samples and gain from one call to the next. Nothing trims this list, so it holds the whole
    // history.
    run_frames(reference, samples.data(), samples.size(), everything);
  }
  // Needs at least count cleaned samples in everything; asking for more would step before its
  // beginning.
  std::vector<float> newest(size_t count) const {
    return std::vector<float>(everything.end() - static_cast<std::ptrdiff_t>(count), everything.end());
  }
  MicrophoneState state;
  CleanerState reference;
  std::vector<float> everything;
};

// Past 48000 samples in total, the old ones make way: 48000 waiting plus 480 delivered keeps 47520
// of them. The list exceeds a second only when the delivery alone does, as with 48960.
TEST(MicrophoneState, AppendingKeepsTheNewestSecondUnlessOneDeliveryIsLonger) {
  struct Case {
    size_t waiting, delivered, kept_waiting;
  };
  const Case cases[] = {
      {0, 480, 0},        {47520, 480, 47520}, {48000, 480, 47520}, {48000, 0, 48000},
      {960, 48000, 0},    {960, 48960, 0},     {100, 47900, 100},
  };
  for (const Case& c : cases) {
    std::vector<float> output(c.waiting), cleaned(c.delivered);
    // Old samples count up from 0 and new ones from 1e6, so the end values tell which were
    // dropped: 48000 waiting with 47520 kept must start at 480. Floats hold these whole numbers
    // exactly.
    std::iota(output.begin(), output.end(), 0.0f);
    std::iota(cleaned.begin(), cleaned.end(), 1e6f);
    append_newest(output, cleaned);
    ASSERT_EQ(output.size(), c.kept_waiting + c.delivered) << c.waiting << " + " << c.delivered;
    if (c.kept_waiting > 0) {
      EXPECT_EQ(output.front(), static_cast<float>(c.waiting - c.kept_waiting));
    }
    if (c.delivered > 0) {
      EXPECT_EQ(output.back(), 1e6f + static_cast<float>(c.delivered - 1));
    }
  }
}

TEST(MicrophoneState, AShortDeliveryWaitsForAFrameButCountsInTheMetersAtOnce) {
  Capture capture;
  capture.deliver(std::vector<float>(300, 0.5f));
  EXPECT_TRUE(capture.state.output.empty());
  EXPECT_EQ(capture.state.cleaner.carry.size(), 300u);
  EXPECT_EQ(capture.state.raw_count, 300u);
  EXPECT_EQ(capture.state.raw_peak, 0.5f);
  // 600 samples in all make one frame of 480 and leave 120 in the carry.
  capture.deliver(std::vector<float>(300, 0.5f));
  EXPECT_EQ(capture.state.output.size(), 480u);
  EXPECT_EQ(capture.state.cleaner.carry.size(), 120u);
}

TEST(MicrophoneState, MoreThanASecondUntakenLeavesOnlyTheNewestSecond) {
  Capture capture;
  // 164 deliveries bring 72324 samples, or 150 whole frames, so 24000 of the 72000 cleaned samples
  // must go. Passing the position as start keeps the tone unbroken between deliveries.
  for (size_t at = 0; at < 48000 * 3 / 2; at += 441) capture.deliver(tone(441, 0.05f, at));
  EXPECT_EQ(capture.state.output.size(), 48000u);
  EXPECT_EQ(capture.state.output, capture.newest(48000));
}

TEST(MicrophoneState, OneDeliveryOfMoreThanASecondIsKeptWhole) {
  Capture capture;
  capture.deliver(tone(960, 0.05f));
  // 48480 is exactly 101 frames, so nothing stays in the carry and the 960 older samples give way
  // entirely.
  capture.deliver(tone(48480, 0.05f, 960));
  EXPECT_EQ(capture.state.output.size(), 48480u);
  EXPECT_EQ(capture.state.output, capture.newest(48480));
}

TEST(MicrophoneState, RawLevelsReadTheMetersAndResetThem) {
  struct Case {
    std::vector<float> samples;
    float rms_db, peak_db;
  };
  // For 0, 0, 0, -1 the mean square is 0.25, so the rms is 0.5 or -6.0206 dB, while the peak
  // ignores the sign and reads 0 dB. 1e-10 would be -200 dB but stops at the floor of -180.
  const Case cases[] = {
      {{}, -180.0f, -180.0f},
      {std::vector<float>(10, 0.0f), -180.0f, -180.0f},
      {{1.0f}, 0.0f, 0.0f},
      {{0.5f, -0.5f, 0.5f, -0.5f}, -6.0206f, -6.0206f},
      {{0.0f, 0.0f, 0.0f, -1.0f}, -6.0206f, 0.0f},
      {{1e-10f, -1e-10f}, -180.0f, -180.0f},
  };
  for (const Case& c : cases) {
    MicrophoneState state;
    prepare_capture(state);
    capture_samples(state, c.samples.data(), static_cast<uint32_t>(c.samples.size()));
    const RawLevels levels = read_raw_levels(state);
    EXPECT_NEAR(levels[0], c.rms_db, 1e-3f) << c.samples.size();
    EXPECT_NEAR(levels[1], c.peak_db, 1e-3f) << c.samples.size();
    // No case fills a 480-sample frame, so the gain has had no cleaned frame to move it.
    EXPECT_EQ(levels[2], 0.0f);
    EXPECT_EQ(read_raw_levels(state), (RawLevels{-180.0f, -180.0f, 0.0f}));
  }
}

TEST(MicrophoneState, TheGainReadWithTheLevelsIsTheCleanersOwn) {
  Capture capture;
  capture.deliver(std::vector<float>(480, 0.01f));
  EXPECT_EQ(read_raw_levels(capture.state)[2], capture.state.cleaner.gain_db);
  EXPECT_NEAR(capture.state.cleaner.gain_db, 0.2f, 1e-5f);
}

TEST(MicrophoneState, PreparingACaptureDropsWhatWasLeftButKeepsTheCleanersGain) {
  Capture capture;
  // 100 frames go to the output and 100 samples stay in the carry, so both have something to drop.
  capture.deliver(tone(48000 + 100, 0.05f));
  const float gain = capture.state.cleaner.gain_db;
  ASSERT_NE(gain, 0.0f);
  capture.state.last_error = "earlier";
  prepare_capture(capture.state);
  EXPECT_TRUE(capture.state.output.empty());
  EXPECT_GE(capture.state.output.capacity(), kOutputCapacity);
  EXPECT_TRUE(capture.state.cleaner.carry.empty());
  EXPECT_TRUE(capture.state.last_error.empty());
  EXPECT_EQ(read_raw_levels(capture.state), (RawLevels{-180.0f, -180.0f, gain}));
}

TEST(MicrophoneState, SteadyCaptureNeverGrowsItsLists) {
  MicrophoneState state;  // suppression on, as a real capture runs
  prepare_capture(state);
  const std::vector<float> delivery = tone(441, 0.1f);
  for (int i = 0; i < 50; ++i) capture_samples(state, delivery.data(), 441);  // every carry length seen
  // An unchanged address and capacity show that a list was not reallocated. These are noted after
  // 22050 samples, before the output is full, so the 132300 that follow cover both filling and
  // trimming it.
  const float* output = state.output.data();
  const float* carry = state.cleaner.carry.data();
  const float* cleaned = state.cleaned.data();
  const size_t cleaned_room = state.cleaned.capacity(), carry_room = state.cleaner.carry.capacity();
  for (int i = 0; i < 300; ++i) capture_samples(state, delivery.data(), 441);  // well past one second
  EXPECT_EQ(state.output.size(), kOutputCapacity);
  EXPECT_EQ(state.output.data(), output);
  EXPECT_EQ(state.output.capacity(), kOutputCapacity);
  EXPECT_EQ(state.cleaner.carry.data(), carry);
  EXPECT_EQ(state.cleaner.carry.capacity(), carry_room);
  EXPECT_EQ(state.cleaned.data(), cleaned);
  EXPECT_EQ(state.cleaned.capacity(), cleaned_room);
}

TEST(MicrophoneState, ADeliveryWithoutSamplesIsIgnored) {
  Capture capture;
  capture_samples(capture.state, nullptr, 480);
  capture_samples(capture.state, capture.everything.data(), 0);
  EXPECT_EQ(capture.state.raw_count, 0u);
  EXPECT_TRUE(capture.state.cleaner.carry.empty());
}

}  // namespace
