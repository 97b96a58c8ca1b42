// SteamAudioBackend's device keeper on miniaudio's Null back end, provoked through its probes: a lost
// device comes back by itself while a voice plays on; asks for a reopen name themselves; a reopen stuck
// past 5 s is let go and the card opened afresh, then backed off; shutdown and the destructor leave a
// stuck reopen to end on its own thread; many backends share one count of devices.
//
// Waits are on conditions (lines printed, polls collecting) with generous limits; the only clock
// checks are lower bounds (nothing happens sooner than the keeper allows), which load cannot break.
#include <algorithm>

#include "keeper_session.hpp"

using namespace steam_tests;
using quillmere_test::take_printed;
using quillmere_test::text;

namespace {

constexpr const char* kNullDevice = "NULL Playback Device";


class DeviceKeeper : public KeeperTest {
 protected:
  void hold(int stage, int ms, bool fresh_too) {
    call(backend, "hold_the_reopens_for_a_probe", {v(stage), v(ms), vb(fresh_too)});
  }
  void end_holds() { hold(0, 0, false); }
  int64_t devices_open() { return call(backend, "devices_open_for_a_probe").to_int(); }
};

TEST_F(DeviceKeeper, PollsAndProbesBeforeInitialiseDoNothingAndPrintNothing) {
  call(backend, "lose_the_device_for_a_probe");
  call(backend, "reopen_now");
  call(backend, "slow_reopens_for_a_probe", {v(10)});
  call(backend, "slow_the_close_for_a_probe", {v(10)});
  hold(1, 100, true);
  EXPECT_FALSE(call(backend, "hammer_device_notices_for_a_probe", {vb(true)}).booleanize()) << "no WASAPI device";
  EXPECT_TRUE(call(backend, "hammer_device_notices_for_a_probe", {vb(false)}).booleanize());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(poll());
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(devices_open(), 0);
}

TEST_F(DeviceKeeper, ALostDeviceComesBackByItselfWhileAVoicePlaysOn) {
  initialise();
  const int64_t voice = play(clip(sine16(440, 4800, 0.5)), Vector3(1, 0, 0), 0, 1, true);
  ASSERT_GT(voice, 0);
  hold(0, 30000, false);  // keeps the reopen running until the test has looked at it

  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_line("Audio: reopen started"));
  // Lost within 2 s of the open: told once, however many polls, and the reopen waits for the 2 s.
  ASSERT_EQ(lines_.size(), 2u) << lines_.back();
  EXPECT_TRUE(starts_with(lines_[0], "Audio: a reopen was asked "));
  EXPECT_NE(lines_[0].find(" ms after the last open - it waits for two seconds since that open"), std::string::npos)
      << lines_[0];
  EXPECT_EQ(lines_[1], "Audio: reopen started (the device stopped)");

  const godot::Dictionary during = status();
  EXPECT_EQ(during.size(), 16);
  EXPECT_EQ(text(during["device"]), "reopening the sound card");
  EXPECT_EQ(quillmere_test::keys_of(during).back(), "device");
  EXPECT_TRUE(call(backend, "is_initialised").booleanize());
  EXPECT_TRUE(playing(voice)) << "voices belong to the mix, not to the device";

  end_holds();
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(lines_.back(), std::string("Audio: the sound card changed - opened again on ") + kNullDevice);
  EXPECT_EQ(collections_, 1);
  EXPECT_FALSE(poll()) << "a collected reopen is collected once";

  const godot::Dictionary after = status();
  EXPECT_EQ(after["device_reopens"].to_int(), 1);
  EXPECT_EQ(after["reopens_abandoned"].to_int(), 0);
  EXPECT_EQ(after["reopens_hanging"].to_int(), 0);
  EXPECT_EQ(text(after["device"]), kNullDevice);
  EXPECT_EQ(text(call(backend, "output_device_in_use")), kNullDevice);
  EXPECT_EQ(devices_open(), 1) << "the lost device was closed";
  let_periods_pass(4);
  EXPECT_TRUE(playing(voice));
}

TEST_F(DeviceKeeper, AnAskForAReopenOnAHealthyDeviceNamesWhoAsked) {
  const struct {
    const char* name;
    std::function<void(const ObjectRef&)> ask;
    const char* started;
  } cases[] = {
      {"reopen_now", [](const ObjectRef& b) { call(b, "reopen_now"); },
       "Audio: reopen started (the phone says an output came or went)"},
      {"a chosen device", [](const ObjectRef& b) { call(b, "set_output_device", {vs(kNullDevice)}); },
       "Audio: reopen started (the chosen device changed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef b = quillmere_test::make("SteamAudioBackend");
    ASSERT_TRUE(call(b, "initialise", {vb(true)}).booleanize());
    lines_.clear();
    c.ask(b);
    ASSERT_TRUE(eventually([&] { return poll_of(b); }, kLongLimitMs));
    const auto started = std::find(lines_.begin(), lines_.end(), std::string(c.started));
    EXPECT_NE(started, lines_.end()) << lines_.size();
    EXPECT_EQ(quillmere_test::dict(call(b, "get_status"))["device_reopens"].to_int(), 1);
    call(b, "shutdown");
  }
}

TEST_F(DeviceKeeper, AnAskMadeBeforeAReopenCopiedTheNameIsMetByItAndOneAfterBringsAnother) {
  initialise();
  // Before the copy: the reopen is still closing the old device when the name changes.
  call(backend, "slow_the_close_for_a_probe", {v(3000)});
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_line("Audio: reopen started (the device stopped)"));
  call(backend, "set_output_device", {vs(kNullDevice)});
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(count_lines("Audio: an ask made before this open began is met by it - no second reopen"), 1);
  EXPECT_EQ(status()["device_fallback"], Variant(false)) << "the reopen opened the chosen device";
  EXPECT_FALSE(poll_until_line("Audio: reopen started", 3000)) << "no second reopen";

  // After the copy: the reopen is held past the point where it copied the name.
  call(backend, "slow_the_close_for_a_probe", {v(0)});
  hold(0, 30000, false);
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_line("Audio: reopen started (the device stopped)"));
  ASSERT_TRUE(eventually([&] { return devices_open() == 0; })) << "the old device is closed before the copy";
  quillmere_test::engine().wait_ms(1000);  // the copy follows the close at once
  call(backend, "set_output_device", {vs("")});
  end_holds();
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(count_lines("Audio: an ask made before this open began is met by it - no second reopen"), 1);
  const auto collected = Clock::now();
  ASSERT_TRUE(poll_until_line("Audio: reopen started (the chosen device changed)"));
  EXPECT_GE(seconds_since(collected), 1.9) << "the second reopen waits 2 s after the first was collected";
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(status()["device_reopens"].to_int(), 3);
}

TEST_F(DeviceKeeper, AReopenStuckPastFiveSecondsIsLetGoAndTheCardOpenedAfresh) {
  const struct {
    const char* name;
    std::function<void()> provoke;
  } cases[] = {
      {"held after the device was made", [this] { hold(1, 30000, false); }},
      {"slowed before the first attempt", [this] { call(backend, "slow_reopens_for_a_probe", {v(8000)}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = quillmere_test::make("SteamAudioBackend");
    lines_.clear();
    collections_ = 0;
    initialise();
    c.provoke();
    call(backend, "lose_the_device_for_a_probe");
    ASSERT_TRUE(poll_until_line("Audio: reopen started"));
    const auto started = Clock::now();
    ASSERT_TRUE(poll_until_line("Audio: the reopen ("));
    EXPECT_GE(seconds_since(started), 4.9);
    EXPECT_EQ(lines_after("Audio: the reopen ("),
              (std::vector<std::string>{
                  "Audio: the reopen (the device stopped) has not finished after 5 s - it is left to end on its own "
                  "thread, and the sound card is opened afresh",
                  "Audio: reopen started (the device stopped, opened afresh after 5 s)"}));
    EXPECT_EQ(status()["reopens_abandoned"].to_int(), 1);
    EXPECT_EQ(status()["reopens_hanging"].to_int(), 1);

    ASSERT_TRUE(poll_until_collected()) << "the fresh reopen is neither held nor slowed";
    EXPECT_EQ(lines_.back(), std::string("Audio: the sound card changed - opened again on ") + kNullDevice);
    EXPECT_EQ(status()["device_reopens"].to_int(), 1) << "the given-up reopen is never collected";
    EXPECT_EQ(status()["reopens_hanging"].to_int(), 1);

    end_holds();
    ASSERT_TRUE(eventually([&] { return status()["reopens_hanging"].to_int() == 0; }, kLongLimitMs));
    EXPECT_EQ(devices_open(), 1) << "the given-up reopen closed what it made";
    EXPECT_EQ(status()["reopens_abandoned"].to_int(), 1);
    call(backend, "shutdown");
    EXPECT_EQ(devices_open(), 0);
  }
}

TEST_F(DeviceKeeper, ReopensThatKeepHangingBackOffAndTheNextOpensAfresh) {
  initialise();
  hold(1, 60000, true);  // the fresh reopen is held too
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_line("Audio: reopen started (the device stopped, opened afresh after 5 s)"));
  ASSERT_TRUE(poll_until_line("Audio: the reopen (the device stopped, opened afresh after 5 s) has not finished"));
  const auto backed_off = Clock::now();
  EXPECT_EQ(lines_.back(),
            "Audio: the reopen (the device stopped, opened afresh after 5 s) has not finished after 5 s either - 2 let "
            "go in a row; the sound card is tried again in 10 s");
  EXPECT_FALSE(call(backend, "is_initialised").booleanize()) << "no device and no reopen during the back-off";
  EXPECT_FALSE(call(backend, "initialise", {vb(true)}).booleanize());
  EXPECT_EQ(error(), "already initialised");

  // Holds only reopens that are not opened afresh; the one after the back-off opens afresh.
  hold(0, 60000, false);
  ASSERT_TRUE(poll_until_line("Audio: reopen started (no device open)"));
  EXPECT_GE(seconds_since(backed_off), 9.9) << "no reopen during the back-off";
  ASSERT_TRUE(poll_until_collected()) << "opened afresh, so not held";
  const godot::Dictionary s = status();
  EXPECT_EQ(s["reopens_abandoned"].to_int(), 2);
  EXPECT_EQ(s["device_reopens"].to_int(), 1);
  EXPECT_EQ(text(s["device"]), kNullDevice);
  end_holds();
  ASSERT_TRUE(eventually([&] { return status()["reopens_hanging"].to_int() == 0; }, kLongLimitMs));
  EXPECT_EQ(devices_open(), 1);
}

TEST_F(DeviceKeeper, ShutdownLeavesAStuckReopenRunningAndALaterShutdownReleasesEverything) {
  initialise();
  hold(0, 60000, false);
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_line("Audio: reopen started"));
  const auto asked = Clock::now();
  call(backend, "shutdown");
  EXPECT_GE(seconds_since(asked), 2.9) << "shutdown waits about 3 s for the reopen";
  EXPECT_FALSE(poll());
  EXPECT_FALSE(call(backend, "initialise", {vb(true)}).booleanize());
  EXPECT_EQ(error(), "already initialised");
  EXPECT_GT(phonon_test_live_objects(), 0) << "Steam Audio objects stay while the reopen may come back";
  EXPECT_EQ(devices_open(), 0);

  end_holds();
  ASSERT_TRUE(eventually([&] {
    call(backend, "shutdown");  // skips the wait while hanging; releases once the thread has ended
    return phonon_test_live_objects() == 0;
  }, kLongLimitMs));
  call(backend, "clear_error");
  initialise();
  EXPECT_EQ(text(status()["device"]), kNullDevice);
  call(backend, "shutdown");
  EXPECT_EQ(phonon_test_live_objects(), 0);
}

TEST_F(DeviceKeeper, DestroyingABackendWithAStuckReopenReturnsAndTheReopenEndsSafely) {
  initialise();
  hold(2, 6000, false);  // the reopen's device runs, held, while the backend goes
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_line("Audio: reopen started"));
  ObjectRef watcher = quillmere_test::make("SteamAudioBackend");
  ASSERT_TRUE(eventually([&] { return call(watcher, "devices_open_for_a_probe").to_int() == 1; }));
  backend.reset();  // waits about 3 s, then leaves the held reopen running
  // The held reopen wakes after its hold, finds itself given up and closes its device 2 s later.
  EXPECT_TRUE(eventually([&] { return call(watcher, "devices_open_for_a_probe").to_int() == 0; }, kLongLimitMs));
  backend = watcher;
}

TEST_F(DeviceKeeper, AfterAReopenShutdownReleasesEverythingAndInitialiseWorksAgain) {
  initialise();
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_collected());
  call(backend, "shutdown");
  EXPECT_EQ(phonon_test_live_objects(), 0);
  EXPECT_EQ(devices_open(), 0);
  EXPECT_FALSE(poll());
  initialise();
  EXPECT_EQ(status()["device_reopens"].to_int(), 1) << "the counter runs from construction";
  EXPECT_FALSE(poll());
  call(backend, "reopen_now");
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(status()["device_reopens"].to_int(), 2);
}

TEST_F(DeviceKeeper, ManyBackendsKeepTheirDevicesAndCountThemTogether) {
  constexpr int kBackends = 4;
  std::vector<ObjectRef> backends;
  for (int i = 0; i < kBackends; ++i) {
    backends.push_back(quillmere_test::make("SteamAudioBackend"));
    ASSERT_TRUE(call(backends.back(), "initialise", {vb(true)}).booleanize());
  }
  for (const auto& b : backends) EXPECT_EQ(call(b, "devices_open_for_a_probe").to_int(), kBackends);
  call(backends[0], "lose_the_device_for_a_probe");
  call(backends[1], "reopen_now");
  ASSERT_TRUE(eventually([&] {
    poll_of(backends[0]);
    poll_of(backends[1]);
    return quillmere_test::dict(call(backends[0], "get_status"))["device_reopens"].to_int() == 1 &&
           quillmere_test::dict(call(backends[1], "get_status"))["device_reopens"].to_int() == 1;
  }, kLongLimitMs));
  EXPECT_EQ(call(backends[2], "devices_open_for_a_probe").to_int(), kBackends);
  call(backends[0], "shutdown");
  call(backends[3], "shutdown");
  EXPECT_EQ(call(backends[1], "devices_open_for_a_probe").to_int(), kBackends - 2);
  backends.clear();
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 0);
}

TEST_F(DeviceKeeper, AReopenWhoseFastLaneIsRefusedRetriesOnItsThreadAndReports) {
  initialise();
  call(backend, "take_open_reports");
  call(backend, "refuse_the_fast_lane_for_a_probe", {v(1)});
  call(backend, "lose_the_device_for_a_probe");
  ASSERT_TRUE(poll_until_collected());
  const godot::Array reports = call(backend, "take_open_reports").to_array();
  std::vector<std::string> seen;
  for (int64_t i = 0; i < reports.size(); ++i) {
    const godot::Dictionary r = quillmere_test::dict(reports[i]);
    seen.push_back(text(r["kind"]) + " " + std::to_string(r["attempt"].to_int()) + " " +
                   std::to_string(r["tries_left"].to_int()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"open 1 0", "refused 1 1", "open 2 0"}));
  EXPECT_EQ(devices_open(), 1) << "the refused device was closed";
  EXPECT_EQ(status()["device_reopens"].to_int(), 1);
}

TEST_F(DeviceKeeper, TheDeviceListCheckLeavesASteadyDeviceAlone) {
  const struct {
    const char* chosen;
    bool fallback;
  } cases[] = {{"", false}, {kNullDevice, false}, {"Kopfhörer – Bluetooth", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    ObjectRef b = quillmere_test::make("SteamAudioBackend");
    call(b, "set_output_device", {vs(c.chosen)});  // asked before the open began: met by it
    ASSERT_TRUE(call(b, "initialise", {vb(true)}).booleanize());
    EXPECT_EQ(quillmere_test::dict(call(b, "get_status"))["device_fallback"], Variant(c.fallback));
    lines_.clear();
    // Long enough for two list checks (every 3 s): neither finds a change.
    const auto start = Clock::now();
    while (seconds_since(start) < 6.5) {
      EXPECT_FALSE(poll_of(b));
      quillmere_test::engine().wait_ms(5);
    }
    EXPECT_EQ(count_lines("Audio: reopen started"), 0);
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    call(b, "shutdown");
  }
}

TEST_F(DeviceKeeper, TheNoticeProbeNeedsAWasapiDevice) {
  initialise();
  EXPECT_FALSE(call(backend, "hammer_device_notices_for_a_probe", {vb(true)}).booleanize()) << "Null is not WASAPI";
  EXPECT_TRUE(call(backend, "hammer_device_notices_for_a_probe", {vb(false)}).booleanize());
  EXPECT_EQ(status()["notice_rounds"].to_int(), 0);
}

}  // namespace
