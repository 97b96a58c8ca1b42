// OpenALBackend through OpenAL Soft's PulseAudio back end, on a private sound server of this test
// process: the default device is the server's, and what the sink recorded follows the source's side and
// the gain law, positive gains included. Skipped, with the reason, where no server can run (not in CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "engine_harness.hpp"
#include "openal_test_support.hpp"
#include "sound_server_control.hpp"

using namespace quillmere_test;
using godot::Vector3;

namespace {

constexpr int kRate = 48000;
constexpr int kMeasureMs = 200;
constexpr double kHeardRms = 0.01;

class OpenALOnASoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<sound_server::PrivateServer>();
    if (!server_->up()) {
      if (sound_server::required()) FAIL() << "CI must have the sound server: " << server_->report();
      GTEST_SKIP() << "no sound server for this test: " << server_->report();
    }
    // The test programs render to OpenAL Soft's Null device; this one names the server's back end,
    // before OpenAL's first call reads the setting.
    setenv("ALSOFT_DRIVERS", "pulse", 1);
    ASSERT_TRUE(call(al_, "initialise", {Variant(false)}).booleanize()) << text(call(al_, "get_last_error"));
    tone_ = call(al_, "create_buffer", {Variant(tone_pcm(kRate / 2, kRate, false, 16, 0.1f)), Variant(kRate),
                                        Variant(false), Variant(16)});
  }
  void TearDown() override {
    call(al_, "shutdown");
    server_.reset();
  }

  // Plays the looping tone until the sink has recorded kMeasureMs of it, and returns that level.
  sound_server::Recording::Level level_of(Vector3 at, float gain_db) {
    sound_server::Recording recording(sound_server::kSpeakers);
    const Variant source = call(al_, "play", {tone_, Variant(at), Variant(gain_db), Variant(1.0f), Variant(true)});
    EXPECT_NE(source.to_int(), 0);
    sound_server::Recording::Level level;
    // The sound has come, and a whole window of it is recorded after the first that sounded.
    int64_t sounding_from = -1;
    EXPECT_TRUE(eventually([&] {
      level = recording.recent_level(kMeasureMs / 4);
      if (sounding_from < 0 && level.louder() > kHeardRms) sounding_from = recording.frames();
      if (sounding_from < 0 || recording.frames() < sounding_from + kRate * kMeasureMs / 1000) return false;
      level = recording.recent_level(kMeasureMs);
      return true;
    }));
    call(al_, "stop", {source});
    return level;
  }

  std::unique_ptr<sound_server::PrivateServer> server_;
  ObjectRef al_ = make("OpenALBackend");
  Variant tone_;
};

TEST_F(OpenALOnASoundServer, TheDefaultDeviceIsTheServersAndEachSideIsHeardWhereTheSourceIs) {
  EXPECT_EQ(text(dict(call(al_, "get_status"))["device"]), sound_server::kSpeakersName);
  const auto right = level_of({2, 0, 0}, 0);
  const auto left = level_of({-2, 0, 0}, 0);
  EXPECT_GT(right.right, 2 * right.left);
  EXPECT_GT(left.left, 2 * left.right);
}

TEST_F(OpenALOnASoundServer, PositiveGainsAreHeardAsTheGainLawSays) {
  const double reference = level_of({0, 0, -1}, 0).louder();
  const struct {
    const char* name;
    Vector3 at;
    float gain_db;
    double amplitude_ratio;
  } cases[] = {
      {"+6 dB", {0, 0, -1}, 6.0f, 1.995},
      {"+6 dB at distance 2, where the law takes 6 dB", {0, 0, -2}, 6.0206f, 1.0},
      {"-6 dB", {0, 0, -1}, -6.0f, 0.501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(level_of(c.at, c.gain_db).louder() / reference, c.amplitude_ratio, 0.08 * c.amplitude_ratio);
  }
}

}  // namespace
