// SteamAudioBackend's device keeper against a real sound server (a private PulseAudio server of this
// test process, with null sinks named like a player's devices), a voice playing all the while: the
// device in use unplugged, the default device changed, a chosen device gone and back, a device added,
// and the whole server killed and started again. What the sinks played is recorded from their monitors.
//
// PulseAudio differs from a Windows device in ways the keeper meets here. When the default sink in use
// goes, or the default sink changes, the server moves the stream to another sink by itself (miniaudio
// counts a reroute) and the sound goes on there; a stream opened on a named sink is ended with it
// instead, without a stop notice. Either way the keeper's device-list check finds the change and
// reopens on the device its own rules name. When the server dies, the device neither stops nor fails:
// its callbacks just end, and the keeper's silence watch finds that; the context the device was opened
// with never reaches the new server, and the keeper makes a new one.
//
// Waits are on conditions (lines printed, levels recorded) with generous limits. Once the voice is heard,
// the keeper runs on the test's clock, moved a little before each poll, so that its 2 s and 3 s
// checks come without waiting for them; a device that plays is given real time for its periods at
// each step, so that the silence watch only sees a device that really stopped.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "keeper_session.hpp"
#include "sound_server_control.hpp"

using namespace steam_tests;
using quillmere_test::text;
using sound_server::Recording;

namespace {

constexpr int kLevelWindowMs = 100;
constexpr double kHeardRms = 0.02;   // the looping voice at -6 dB reads about 0.1
constexpr double kSilentRms = 0.002;

const std::string kOpenedAgainOn = "Audio: the sound card changed - opened again on ";
const std::string kListCheckReopen = "Audio: reopen started (Windows' default or the chosen device changed)";
const std::string kSilenceReopen = "Audio: reopen started (the device asked for no sound for 2 s)";

class RealDeviceKeeper : public KeeperTest {
 protected:
  void SetUp() override {
    KeeperTest::SetUp();
    echo_lines_ = true;
    server_ = std::make_unique<sound_server::PrivateServer>();
    if (!server_->up()) {
      if (sound_server::required()) FAIL() << "CI must have the sound server: " << server_->report();
      GTEST_SKIP() << "no sound server for the real-device tests: " << server_->report();
    }
  }
  void TearDown() override {
    KeeperTest::TearDown();
    EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 0) << "a device object was leaked";
    server_.reset();
  }

  // Initialises (with a device chosen by name, or the default) and plays a looping voice in front.
  void initialise_and_play(const char* chosen) {
    call(backend, "set_output_device", {vs(chosen)});
    initialise();
    const int64_t voice = play(clip(sine16(440, 4800, 0.5)), Vector3(0, 0, -1), -6, 1, true);
    ASSERT_GT(voice, 0);
    voice_ = voice;
  }

  // Polls until the sink's monitor carries the voice (or, with heard false, carries silence).
  bool poll_until_the_sink_plays(const char* sink, bool heard = true) {
    Recording recording(sink);
    return eventually([&] {
      poll();
      const double level = recording.recent_level(kLevelWindowMs).louder();
      return heard ? level > kHeardRms : recording.frames() > sound_server::kRate / 5 && level < kSilentRms;
    }, kLongLimitMs);
  }
  // Polls (on the test's clock) until a reopen starts; true when its line is one of the reasons given.
  bool poll_until_a_reopen_for(const std::vector<std::string>& reasons) {
    if (!poll_on_the_clock_until_line("Audio: reopen started")) return false;
    const auto it = std::find_if(lines_.rbegin(), lines_.rend(),
                                 [](const std::string& l) { return starts_with(l, "Audio: reopen started"); });
    return std::find(reasons.begin(), reasons.end(), *it) != reasons.end();
  }
  void mark(const char* event) {
    std::printf("    %6.2f s  -- %s\n", seconds_since_start(), event);
    std::fflush(stdout);
  }

  std::unique_ptr<sound_server::PrivateServer> server_;
  int64_t voice_ = 0;
};

TEST_F(RealDeviceKeeper, OpensOnTheServersDefaultDeviceAndTheVoiceIsHeardThere) {
  initialise_and_play("");
  EXPECT_EQ(text(status()["audio_backend"]), "PulseAudio");
  EXPECT_EQ(text(call(backend, "output_device_in_use")), sound_server::kSpeakersName);
  const godot::PackedStringArray devices = call(backend, "output_devices");
  EXPECT_EQ(devices.size(), 2);
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers));
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset, false)) << "only the device in use plays";
  const godot::Array reports = call(backend, "take_open_reports");
  ASSERT_EQ(reports.size(), 1);
  const godot::Dictionary report = quillmere_test::dict(reports[0]);
  EXPECT_EQ(report["ok"], Variant(true));
  EXPECT_EQ(text(report["backend"]), "PulseAudio");
  EXPECT_EQ(report["rate"].to_int(), 48000);
}

TEST_F(RealDeviceKeeper, TheDeviceInUseUnpluggedReopensOnTheDefaultAndTheVoiceIsHeardAgain) {
  const struct {
    const char* name;
    const char* chosen;      // the device the backend opens first
    const char* unplugged;   // its sink
    const char* remaining;   // the sink left, which becomes the default
    const char* remaining_name;
    bool fallback;           // the reopen did not find the chosen device
    // Whether the server moved the stream by itself (a reroute) before the keeper reopened: a stream
    // opened on a named device is bound to it, and the server ends it with its sink instead.
    // The silence watch notices a stream the server ended (whichever of the two checks comes first);
    // a stream the server moved plays on, and only the device-list check notices.
    bool moved_by_the_server;
  } cases[] = {
      {"a device chosen by name", sound_server::kHeadsetName, sound_server::kHeadset, sound_server::kSpeakers,
       sound_server::kSpeakersName, true, false},
      {"the default device", "", sound_server::kSpeakers, sound_server::kHeadset, sound_server::kHeadsetName, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.chosen[0] == 0) {  // after the first case: a fresh backend, and the headset plugged in again
      call(backend, "shutdown");
      backend = quillmere_test::make("SteamAudioBackend");
      ASSERT_TRUE(server_->add_sink(sound_server::kHeadset, sound_server::kHeadsetName));
      ASSERT_TRUE(server_->set_default_sink(sound_server::kSpeakers));
    }
    initialise_and_play(c.chosen);
    ASSERT_TRUE(poll_until_the_sink_plays(c.unplugged));
    const int64_t reroutes_before = status()["device_reroutes"].to_int();
    take_the_clock();

    mark("the device in use is unplugged");
    const auto unplugged = Clock::now();
    ASSERT_TRUE(server_->remove_sink(c.unplugged));
    const std::vector<std::string> reasons = c.moved_by_the_server ? std::vector<std::string>{kListCheckReopen}
                                                                   : std::vector<std::string>{kListCheckReopen, kSilenceReopen};
    ASSERT_TRUE(poll_until_a_reopen_for(reasons)) << lines_.back();
    const double noticed_s = seconds_since(unplugged);
    ASSERT_TRUE(poll_until_collected());
    EXPECT_EQ(lines_.back(), kOpenedAgainOn + c.remaining_name);
    ASSERT_TRUE(poll_until_the_sink_plays(c.remaining)) << "the voice is heard again on the device left";
    std::printf("    noticed after %.2f s, heard again after %.2f s\n", noticed_s, seconds_since(unplugged));

    const godot::Dictionary s = status();
    EXPECT_EQ(s["device_reopens"].to_int(), 1);
    EXPECT_EQ(s["device_fallback"], Variant(c.fallback));
    EXPECT_EQ(s["device_reroutes"].to_int() > reroutes_before, c.moved_by_the_server);
    EXPECT_EQ(text(call(backend, "output_device_in_use")), c.remaining_name);
    EXPECT_EQ(text(call(backend, "output_device")), c.chosen) << "the choice stays for when it comes back";
    EXPECT_TRUE(playing(voice_));
    EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 1);
    // The open report of the reopen, as of any open.
    const godot::Array reports = call(backend, "take_open_reports");
    ASSERT_GE(reports.size(), 1);
    const godot::Dictionary last = quillmere_test::dict(reports[reports.size() - 1]);
    EXPECT_EQ(text(last["kind"]), "open");
    EXPECT_EQ(last["ok"], Variant(true));
    EXPECT_EQ(text(last["backend"]), "PulseAudio");
  }
}

TEST_F(RealDeviceKeeper, TheDefaultDeviceChangedIsFoundByTheDeviceListCheck) {
  initialise_and_play("");
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers));
  const int64_t reroutes_before = status()["device_reroutes"].to_int();

  take_the_clock();

  mark("the default device changes");
  ASSERT_TRUE(server_->set_default_sink(sound_server::kHeadset));
  advance(3001);  // the device-list check is due
  ASSERT_TRUE(poll_until_line(kListCheckReopen));
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(lines_.back(), kOpenedAgainOn + sound_server::kHeadsetName);
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset));
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers, false));
  const godot::Dictionary s = status();
  EXPECT_EQ(s["device_reopens"].to_int(), 1);
  EXPECT_GT(s["device_reroutes"].to_int(), reroutes_before) << "the server moved the stream to the new default itself";
  EXPECT_EQ(text(s["device"]), sound_server::kHeadsetName);
}

TEST_F(RealDeviceKeeper, ADeviceAddedBesideTheChosenOneChangesNothing) {
  initialise_and_play(sound_server::kHeadsetName);
  EXPECT_EQ(status()["device_fallback"], Variant(false));
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset));
  take_the_clock();

  mark("another device is plugged in");
  ASSERT_TRUE(server_->add_sink("headphones", "Headphones"));
  // Two device-list checks (at most every 3 s, on the test's clock): neither finds a reason to reopen.
  for (int check = 0; check < 2; ++check) {
    advance(3001);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(poll());
  }
  EXPECT_EQ(count_lines("Audio: reopen started"), 0);
  EXPECT_EQ(call(backend, "output_devices").to_packed_string_array().size(), 3);
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset));
}

TEST_F(RealDeviceKeeper, TheChosenDeviceGoneAndBackIsFollowedBothWays) {
  initialise_and_play(sound_server::kHeadsetName);
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset));
  take_the_clock();

  mark("the chosen device is unplugged");
  ASSERT_TRUE(server_->remove_sink(sound_server::kHeadset));
  ASSERT_TRUE(poll_until_a_reopen_for({kListCheckReopen, kSilenceReopen})) << lines_.back();
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(lines_.back(), kOpenedAgainOn + sound_server::kSpeakersName);
  EXPECT_EQ(status()["device_fallback"], Variant(true));
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers));

  mark("the chosen device is plugged in again");
  const auto back = Clock::now();
  ASSERT_TRUE(server_->add_sink(sound_server::kHeadset, sound_server::kHeadsetName));
  advance(3001);  // the device-list check is due
  ASSERT_TRUE(poll_until_line(kListCheckReopen));
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(lines_.back(), kOpenedAgainOn + sound_server::kHeadsetName);
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset)) << "the voice follows the chosen device back";
  std::printf("    back on the chosen device after %.2f s\n", seconds_since(back));
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers, false));
  const godot::Dictionary s = status();
  EXPECT_EQ(s["device_fallback"], Variant(false));
  EXPECT_EQ(s["device_reopens"].to_int(), 2);
}

TEST_F(RealDeviceKeeper, TheServerKilledAndStartedAgainTakesEveryDeviceAwayThenBack) {
  initialise_and_play("");
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers));

  take_the_clock();

  mark("the sound server is killed");
  ASSERT_TRUE(server_->kill_server());
  ASSERT_TRUE(poll_on_the_clock_until_line("Audio: reopen started (the device asked for no sound for 2 s)"));
  ASSERT_TRUE(poll_until_line("Audio: the sound card changed and no device opened yet; trying again"));
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 0) << "the dead server's device was closed";
  EXPECT_TRUE(playing(voice_)) << "voices belong to the mix, not to the device";
  // It keeps trying, every 2 s, while no server answers.
  ASSERT_TRUE(poll_on_the_clock_until_line("Audio: reopen started (no device open)"));

  mark("the sound server starts again");
  ASSERT_TRUE(server_->start_again()) << server_->report();
  const auto restarted = Clock::now();
  ASSERT_TRUE(poll_on_the_clock_until_line(kOpenedAgainOn));
  EXPECT_EQ(lines_.back(), kOpenedAgainOn + sound_server::kSpeakersName);
  ASSERT_TRUE(poll_until_the_sink_plays(sound_server::kSpeakers)) << "the voice is heard again";
  std::printf("    heard again %.2f s after the server came back\n", seconds_since(restarted));
  const godot::Dictionary s = status();
  EXPECT_EQ(s["reopens_hanging"].to_int(), 0);
  EXPECT_EQ(s["reopens_abandoned"].to_int(), 0) << "no reopen got stuck on the dead server";
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 1);

  // The keeper reaches the new server's devices, not only its default one: a change of the default
  // is found by the device-list check again.
  EXPECT_EQ(call(backend, "output_devices").to_packed_string_array().size(), 2);
  mark("the default device changes on the new server");
  ASSERT_TRUE(server_->set_default_sink(sound_server::kHeadset));
  ASSERT_TRUE(poll_on_the_clock_until_line(kListCheckReopen));
  ASSERT_TRUE(poll_until_line(kOpenedAgainOn));
  EXPECT_EQ(lines_.back(), kOpenedAgainOn + sound_server::kHeadsetName);
  EXPECT_TRUE(poll_until_the_sink_plays(sound_server::kHeadset));
}

}  // namespace
