// VoiceMicrophone as the scripts see it, on miniaudio's Null capture device (real timing, silence):
// start and stop, device choice by name, the device list, take and the raw levels.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_harness.hpp"

using namespace quillmere_test;
using godot::PackedFloat32Array;
using godot::PackedStringArray;

namespace {

// Runs the microphone object through the engine's call interface, with each test repeated over
// both call paths. The device delivers in real time on its own thread, so the tests poll take
// until samples arrive instead of expecting them at a fixed moment. The usual order is set_device,
// start, take and stop, with some settings also changed while capture runs. Taking hands over the
// waiting samples and leaves none behind.
const char* const kNullCaptureName = "NULL Capture Device";

class VoiceMicrophoneTest : public ::testing::TestWithParam<Path> {
 protected:
  Variant run(const char* method, const std::vector<Variant>& args = {}) { return call(mic, method, args, GetParam()); }
  PackedFloat32Array take() { return run("take").to_packed_float32_array(); }

  // Waits (without a time limit worth asserting on) until the device has delivered cleaned samples.
  PackedFloat32Array take_some() {
    PackedFloat32Array all;
    // 3000 tries 10 ms apart give the device about 30 seconds. If nothing comes, the result is
    // empty and the caller's size check fails.
    for (int tries = 0; tries < 3000 && all.size() == 0; ++tries) {
      all = take();
      if (all.size() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return all;
  }

  // Each test has its own fixture and so its own microphone; a test that ends while capturing
  // leaves the closing to this reference.
  ObjectRef mic = make("VoiceMicrophone");
};

TEST_P(VoiceMicrophoneTest, AFreshMicrophoneIsOffWithNothingToTake) {
  EXPECT_FALSE(run("is_on").booleanize());
  EXPECT_EQ(text(run("last_error")), "");
  EXPECT_EQ(take().size(), 0);
  EXPECT_EQ(run("raw_levels").to_packed_float32_array(), (PackedFloat32Array{-180.0f, -180.0f, 0.0f}));
}

TEST_P(VoiceMicrophoneTest, CapturesCleanedSilenceFromTheDefaultDeviceUntilStopped) {
  ASSERT_TRUE(run("start").booleanize());
  EXPECT_TRUE(run("is_on").booleanize());
  EXPECT_EQ(text(run("last_error")), "");
  EXPECT_TRUE(run("start").booleanize());  // already on
  EXPECT_TRUE(run("is_on").booleanize());

  const PackedFloat32Array first = take_some();
  ASSERT_GT(first.size(), 0);
  // Samples are cleaned in frames of 480, so a take holds whole frames however the device sizes
  // its deliveries.
  EXPECT_EQ(first.size() % 480, 0);
  for (int64_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], 0.0f);
  EXPECT_EQ(run("raw_levels").to_packed_float32_array(), (PackedFloat32Array{-180.0f, -180.0f, 0.0f}));

  EXPECT_EQ(run("stop").get_type(), Variant::NIL);
  EXPECT_FALSE(run("is_on").booleanize());
  run("stop");  // twice is harmless
  EXPECT_FALSE(run("is_on").booleanize());
}

TEST_P(VoiceMicrophoneTest, WhatWasCapturedBeforeAStopCanStillBeTaken) {
  PackedFloat32Array kept;
  // One 30 ms run may stop before a full frame has arrived, so the whole start, stop and take is
  // repeated until one yields samples.
  for (int tries = 0; tries < 100 && kept.size() == 0; ++tries) {
    ASSERT_TRUE(run("start").booleanize());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    run("stop");
    kept = take();
    EXPECT_EQ(take().size(), 0);  // nothing arrives once stopped
  }
  EXPECT_GT(kept.size(), 0);
  EXPECT_EQ(kept.size() % 480, 0);
}

TEST_P(VoiceMicrophoneTest, ChoosesADeviceByItsNameAndFallsBackToTheDefaultForAnUnknownOne) {
  // Names that match no device must still start and leave last_error empty. Stopping at the end of
  // each round makes the next name apply to a new start.
  for (const char* name : {kNullCaptureName, "no such microphone", "Mikrofon \xc3\xa9\xe2\x82\xac \xf0\x9f\x8e\xa4", ""}) {
    run("set_device", {Variant(godot::String(name))});
    ASSERT_TRUE(run("start").booleanize()) << name;
    EXPECT_EQ(text(run("last_error")), "") << name;
    EXPECT_GT(take_some().size(), 0) << name;
    run("stop");
    EXPECT_FALSE(run("is_on").booleanize());
  }
}

TEST_P(VoiceMicrophoneTest, ListsTheCaptureDevicesWhetherOrNotCaptureRuns) {
  const PackedStringArray expected{godot::String(kNullCaptureName)};
  EXPECT_EQ(run("input_devices").to_packed_string_array(), expected);
  ASSERT_TRUE(run("start").booleanize());
  // Asked again while the device is open, because listing must not depend on capture being off.
  EXPECT_EQ(run("input_devices").to_packed_string_array(), expected);
}

TEST_P(VoiceMicrophoneTest, SwitchingSuppressionAndChangingTheDeviceWhileOnKeepCapturing) {
  ASSERT_TRUE(run("start").booleanize());
  for (const bool on : {false, true, false}) {
    run("set_denoise", {Variant(on)});
    EXPECT_GT(take_some().size(), 0);
  }
  // An unknown name means the default device, so capture must stay on through the change.
  run("set_device", {Variant(godot::String("no such microphone"))});
  EXPECT_TRUE(run("is_on").booleanize());
  EXPECT_GT(take_some().size(), 0);
}

TEST_P(VoiceMicrophoneTest, FreeingARunningMicrophoneClosesItsDevice) {
  ASSERT_TRUE(run("start").booleanize());
  take_some();
  mic.reset();  // the last reference: the capture thread stops before the state goes
  ObjectRef again = make("VoiceMicrophone");
  // Goes through call directly, since run would use the reference that was just reset.
  EXPECT_TRUE(call(again, "start", {}, GetParam()).booleanize());
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, VoiceMicrophoneTest, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "Variant" : "Pointer"; });

}  // namespace
