// SteamAudioBackend's device keeper on miniaudio's Null back end, provoked through its probes: a lost
// device comes back by itself while a voice plays on; asks for a reopen name themselves; a reopen stuck
// past 5 s is let go and the card opened afresh, then backed off; shutdown and the destructor leave a
// stuck reopen to end on its own thread; many backends share one count of devices.
//
// The keeper's times are asserted on a clock the test moves (move_the_clock_for_a_probe): the 2 s
// between reopens, the 5 s give-up, the back-offs, the 3 s device-list check and shutdown's 3 s wait
// are each stepped up to and past, without sleeping. The reopen threads are stepped through their
// holds and delays on that clock. One test keeps the steady clock, and two let the clock run by
// itself once their backend is gone, as smoke tests of the threads against real time.
#include <algorithm>

#include "keeper_session.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <ole2.h>
#endif

using namespace steam_tests;
using quillmere_test::take_printed;
using quillmere_test::text;

namespace {

constexpr const char* kNullDevice = "NULL Playback Device";
constexpr int kJustPast2s = 2001;
constexpr int kJustPast5s = 5001;
constexpr int kLongHoldMs = 1'000'000;

class DeviceKeeper : public KeeperTest {
 protected:
  void hold(int stage, int ms, bool fresh_too) {
    call(backend, "hold_the_reopens_for_a_probe", {v(stage), v(ms), vb(fresh_too)});
  }
  void end_holds() { hold(0, 0, false); }
  int64_t devices_open() { return call(backend, "devices_open_for_a_probe").to_int(); }
  int64_t hanging() { return status()["reopens_hanging"].to_int(); }
  // Initialises, then takes the keeper's clock.
  void initialise_on_the_test_clock() {
    initialise();
    take_the_clock();
  }
  // The device lost just after the open: the reopen starts once the clock is 2 s past the open.
  void lose_and_start_a_reopen(const std::string& started) {
    call(backend, "lose_the_device_for_a_probe");
    advance(kJustPast2s, backend, false);
    ASSERT_TRUE(poll_until_line("Audio: reopen started"));
    EXPECT_EQ(lines_.back(), started);
  }
  // Moves the clock in small steps until no given-up reopen is left running.
  bool until_no_reopen_hangs() {
    return eventually([&] {
      call(backend, "move_the_clock_for_a_probe", {v(100)});
      return hanging() == 0;
    }, kLongLimitMs);
  }
};

TEST_F(DeviceKeeper, PollsAndProbesBeforeInitialiseDoNothingAndPrintNothing) {
  call(backend, "lose_the_device_for_a_probe");
  call(backend, "reopen_now");
  call(backend, "slow_reopens_for_a_probe", {v(10)});
  call(backend, "slow_the_close_for_a_probe", {v(10)});
  hold(1, 100, true);
  EXPECT_FALSE(call(backend, "hammer_device_notices_for_a_probe", {vb(true)}).booleanize()) << "no WASAPI device";
  EXPECT_TRUE(call(backend, "hammer_device_notices_for_a_probe", {vb(false)}).booleanize());
  EXPECT_EQ(call(backend, "move_the_clock_for_a_probe", {v(60000)}).to_int(), 0) << "no thread waits on it";
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(poll());
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(devices_open(), 0);
}

// On the steady clock: the reopen waits out the real 2 s and its thread runs against real time.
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

TEST_F(DeviceKeeper, AnAskWaitsTwoSecondsAfterTheOpenAndNamesWhoAsked) {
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
    take_the_clock(b);
    lines_.clear();
    c.ask(b);
    advance(1999, b);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(poll_of(b));
    ASSERT_EQ(lines_.size(), 1u) << "told once, however many polls";
    EXPECT_EQ(lines_[0], "Audio: a reopen was asked 1999 ms after the last open - it waits for two seconds since "
                         "that open");
    advance(1, b);
    EXPECT_FALSE(poll_of(b));
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[1], c.started) << "exactly 2 s after the open";
    ASSERT_TRUE(eventually([&] { return poll_of(b); }, kLongLimitMs));
    EXPECT_EQ(quillmere_test::dict(call(b, "get_status"))["device_reopens"].to_int(), 1);
    call(b, "shutdown");
  }
}

TEST_F(DeviceKeeper, AnAskMadeBeforeAReopenCopiedTheNameIsMetByItAndOneAfterBringsAnother) {
  initialise_on_the_test_clock();
  // Before the copy: the reopen is still closing the old device when the name changes.
  call(backend, "slow_the_close_for_a_probe", {v(3000)});
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
  ASSERT_TRUE(threads_wait_on_the_clock(1)) << "the reopen waits where it closes the old device";
  call(backend, "set_output_device", {vs(kNullDevice)});
  advance(3000);
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(count_lines("Audio: an ask made before this open began is met by it - no second reopen"), 1);
  EXPECT_EQ(status()["device_fallback"], Variant(false)) << "the reopen opened the chosen device";
  advance(kJustPast2s);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(poll());
  EXPECT_EQ(count_lines("Audio: reopen started"), 1) << "no second reopen";

  // After the copy: the reopen is held past the point where it copied the name.
  call(backend, "slow_the_close_for_a_probe", {v(0)});
  hold(0, kLongHoldMs, false);
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
  ASSERT_TRUE(threads_wait_on_the_clock(1)) << "held before its first attempt, after the copy";
  advance(1);
  call(backend, "set_output_device", {vs("")});
  end_holds();
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(count_lines("Audio: an ask made before this open began is met by it - no second reopen"), 1);
  advance(1999);
  EXPECT_FALSE(poll());
  EXPECT_EQ(count_lines("Audio: reopen started"), 2) << "the second reopen waits 2 s after the first was collected";
  advance(1);
  EXPECT_FALSE(poll());
  EXPECT_EQ(lines_.back(), "Audio: reopen started (the chosen device changed)");
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(status()["device_reopens"].to_int(), 3);
}

TEST_F(DeviceKeeper, AReopenStuckPastFiveSecondsIsLetGoAndTheCardOpenedAfresh) {
  const struct {
    const char* name;
    std::function<void()> provoke;
  } cases[] = {
      {"held after the device was made", [this] { hold(1, kLongHoldMs, false); }},
      {"slowed before the first attempt", [this] { call(backend, "slow_reopens_for_a_probe", {v(8000)}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = quillmere_test::make("SteamAudioBackend");
    lines_.clear();
    collections_ = 0;
    initialise_on_the_test_clock();
    c.provoke();
    lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
    ASSERT_TRUE(threads_wait_on_the_clock(1));
    advance(5000);
    EXPECT_FALSE(poll());
    EXPECT_EQ(count_lines("Audio: the reopen ("), 0) << "exactly 5 s: not yet given up";
    advance(1);
    EXPECT_FALSE(poll());
    EXPECT_EQ(lines_after("Audio: the reopen ("),
              (std::vector<std::string>{
                  "Audio: the reopen (the device stopped) has not finished after 5 s - it is left to end on its own "
                  "thread, and the sound card is opened afresh",
                  "Audio: reopen started (the device stopped, opened afresh after 5 s)"}));
    EXPECT_EQ(status()["reopens_abandoned"].to_int(), 1);
    EXPECT_EQ(hanging(), 1);

    ASSERT_TRUE(poll_until_collected()) << "the fresh reopen is neither held nor slowed";
    EXPECT_EQ(lines_.back(), std::string("Audio: the sound card changed - opened again on ") + kNullDevice);
    EXPECT_EQ(status()["device_reopens"].to_int(), 1) << "the given-up reopen is never collected";
    EXPECT_EQ(hanging(), 1);

    end_holds();
    ASSERT_TRUE(until_no_reopen_hangs());
    EXPECT_EQ(devices_open(), 1) << "the given-up reopen closed what it made";
    EXPECT_EQ(status()["reopens_abandoned"].to_int(), 1);
    call(backend, "shutdown");
    EXPECT_EQ(devices_open(), 0);
  }
}

// Every reopen opened afresh is held too: the give-ups in a row back off 10 s, then 20, 40, 80 and
// 120 s, and 120 s after that; each next reopen starts exactly when its back-off ends.
TEST_F(DeviceKeeper, ReopensThatKeepHangingBackOffDoublingToTwoMinutesAndTheNextOpensAfresh) {
  initialise_on_the_test_clock();
  hold(1, kLongHoldMs, true);
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
  ASSERT_TRUE(threads_wait_on_the_clock(1));
  advance(kJustPast5s);
  EXPECT_FALSE(poll());
  EXPECT_EQ(lines_.back(), "Audio: reopen started (the device stopped, opened afresh after 5 s)");
  ASSERT_TRUE(threads_wait_on_the_clock(2)) << "the fresh reopen is held too";
  advance(kJustPast5s);
  EXPECT_FALSE(poll());
  EXPECT_EQ(lines_.back(),
            "Audio: the reopen (the device stopped, opened afresh after 5 s) has not finished after 5 s either - 2 let "
            "go in a row; the sound card is tried again in 10 s");
  EXPECT_FALSE(call(backend, "is_initialised").booleanize()) << "no device and no reopen during the back-off";
  EXPECT_FALSE(call(backend, "initialise", {vb(true)}).booleanize());
  EXPECT_EQ(error(), "already initialised");

  const int backoffs_s[] = {10, 20, 40, 80, 120, 120};
  for (size_t i = 0; i < std::size(backoffs_s); ++i) {
    SCOPED_TRACE(backoffs_s[i]);
    advance(backoffs_s[i] * 1000 - 1);
    EXPECT_FALSE(poll());
    EXPECT_FALSE(starts_with(lines_.back(), "Audio: reopen started")) << "no reopen during the back-off";
    const bool last = i + 1 == std::size(backoffs_s);
    if (last) hold(0, kLongHoldMs, false);  // holds no reopen opened afresh (and ends the holds in progress)
    advance(1);
    EXPECT_FALSE(poll());
    EXPECT_EQ(lines_.back(), "Audio: reopen started (no device open)");
    if (last) break;
    ASSERT_TRUE(threads_wait_on_the_clock(static_cast<int64_t>(i) + 3)) << "opened afresh, and held";
    advance(kJustPast5s);
    EXPECT_FALSE(poll());
    EXPECT_EQ(lines_.back(), "Audio: the reopen (no device open) has not finished after 5 s either - " +
                                 std::to_string(i + 3) + " let go in a row; the sound card is tried again in " +
                                 std::to_string(backoffs_s[i + 1]) + " s");
  }
  // The last one, opened afresh and not held, opens the card.
  ASSERT_TRUE(poll_until_collected());
  const godot::Dictionary s = status();
  EXPECT_EQ(s["reopens_abandoned"].to_int(), 7);
  EXPECT_EQ(s["device_reopens"].to_int(), 1);
  EXPECT_EQ(text(s["device"]), kNullDevice);
  end_holds();
  ASSERT_TRUE(until_no_reopen_hangs());
  EXPECT_EQ(devices_open(), 1);
}

// shutdown waits 3 s (of the keeper's clock, which the wait moves itself) for a running reopen: one
// that ends within them is released with the rest; one that does not is left running, and a later
// shutdown releases everything once it has ended.
TEST_F(DeviceKeeper, ShutdownWaitsThreeSecondsForAReopenThenLeavesItRunningAndALaterShutdownReleasesEverything) {
  const struct {
    int hold_ms;
    bool left_running;
  } cases[] = {{2900, false}, {3100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold_ms);
    initialise_on_the_test_clock();
    hold(0, c.hold_ms, false);
    lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
    ASSERT_TRUE(threads_wait_on_the_clock(1)) << "held before its first attempt";
    call(backend, "shutdown");
    EXPECT_FALSE(poll());
    if (!c.left_running) {
      EXPECT_EQ(phonon_test_live_objects(), 0) << "the reopen ended within the wait";
      EXPECT_EQ(hanging(), 0);
      continue;
    }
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
}

// Once the backend is gone no one is left to move its clock: the reopen it left waiting goes on in
// real time, and its late close too.
TEST_F(DeviceKeeper, DestroyingABackendWithAStuckReopenReturnsAndTheReopenEndsSafely) {
  initialise_on_the_test_clock();
  hold(2, 3100, false);  // the reopen's device runs, held past shutdown's 3 s, while the backend goes
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
  ASSERT_TRUE(threads_wait_on_the_clock(1)) << "held with its device started";
  ObjectRef watcher = quillmere_test::make("SteamAudioBackend");
  ASSERT_EQ(call(watcher, "devices_open_for_a_probe").to_int(), 1);
  backend.reset();  // waits about 3 s, then leaves the held reopen running
  // The held reopen wakes after its hold, finds itself given up and closes its device 2 s later.
  EXPECT_EQ(call(watcher, "devices_open_for_a_probe").to_int(), 1) << "the reopen's device runs on";
  EXPECT_TRUE(eventually([&] { return call(watcher, "devices_open_for_a_probe").to_int() == 0; }, kLongLimitMs));
  backend = watcher;
}

// The engine's main thread lives in COM's single-threaded apartment, which speech through the screen
// reader needs. A reopen opened afresh makes its context on the reopen thread, where miniaudio takes a
// count of that thread's COM; releasing that context must give the count back there, not take one off
// the main thread's.
TEST_F(DeviceKeeper, AContextMadeByAReopenIsReleasedWithoutClosingTheMainThreadsCom) {
#if !defined(_WIN32)
  GTEST_SKIP() << "miniaudio takes COM only on Windows";
#else
  const HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(entered == S_OK || entered == S_FALSE) << entered;
  initialise_on_the_test_clock();
  hold(1, kLongHoldMs, false);
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
  ASSERT_TRUE(threads_wait_on_the_clock(1));
  advance(kJustPast5s, backend, false);
  EXPECT_FALSE(poll());
  EXPECT_EQ(lines_.back(), "Audio: reopen started (the device stopped, opened afresh after 5 s)");
  ASSERT_TRUE(poll_until_collected()) << "the fresh reopen opened the card on a context of its own";
  end_holds();
  ASSERT_TRUE(until_no_reopen_hangs());
  call(backend, "shutdown");
  initialise();
  call(backend, "shutdown");
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE) << "the main thread's COM was closed";
  CoUninitialize();
  CoUninitialize();
#endif
}

// The engine frees the library when it exits. A reopen left running past the backend's end, stuck in
// the driver with its device started, comes back into the library's code when the driver lets it go
// (and its device's thread calls into the library all the while): the library stays mapped for them,
// and the host, which unloads the library and then lets the reopen run on, exits cleanly.
TEST_F(DeviceKeeper, ALibraryUnloadedWhileAReopenIsStuckStaysMappedForItAndTheHostExitsCleanly) {
  const quillmere_test::HostRun run = quillmere_test::run_host({}, R"({"new": "SteamAudioBackend", "as": "b"}
{"call": "b", "method": "initialise", "args": [{"bool": true}]}
{"call": "b", "method": "move_the_clock_for_a_probe", "args": [{"int": 0}]}
{"call": "b", "method": "hold_the_reopens_for_a_probe", "args": [{"int": 2}, {"int": 3300}, {"bool": false}]}
{"call": "b", "method": "lose_the_device_for_a_probe"}
{"call": "b", "method": "move_the_clock_for_a_probe", "args": [{"int": 2001}]}
{"call": "b", "method": "keep_the_device", "expect": {"bool": false}}
{"call": "b", "method": "move_the_clock_for_a_probe", "args": [{"int": 0}], "expect": {"int": 1}, "within_ms": 30000}
{"free": "b"}
{"unload": true}
{"wait_ms": 2500}
)");
  EXPECT_EQ(run.exit_code, 0) << "the reopen woke into a library that was gone";
  ASSERT_EQ(run.lines.size(), 12u);
  EXPECT_EQ(run.lines[6], R"x({"print":"Audio: reopen started (the device stopped)"})x");
  EXPECT_EQ(run.lines[8], R"({"ok":{"int":1}})") << "the reopen was held with its device started";
  EXPECT_EQ(run.lines[11], R"({"ok":{"nil":null}})") << "the host ran on after the unload";
}

TEST_F(DeviceKeeper, AfterAReopenShutdownReleasesEverythingAndInitialiseWorksAgain) {
  initialise_on_the_test_clock();
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
  ASSERT_TRUE(poll_until_collected());
  call(backend, "shutdown");
  EXPECT_EQ(phonon_test_live_objects(), 0);
  EXPECT_EQ(devices_open(), 0);
  EXPECT_FALSE(poll());
  initialise();
  EXPECT_EQ(status()["device_reopens"].to_int(), 1) << "the counter runs from construction";
  EXPECT_FALSE(poll());
  call(backend, "reopen_now");
  advance(kJustPast2s);
  ASSERT_TRUE(poll_until_collected());
  EXPECT_EQ(status()["device_reopens"].to_int(), 2);
}

TEST_F(DeviceKeeper, ManyBackendsKeepTheirDevicesAndCountThemTogether) {
  constexpr int kBackends = 4;
  std::vector<ObjectRef> backends;
  for (int i = 0; i < kBackends; ++i) {
    backends.push_back(quillmere_test::make("SteamAudioBackend"));
    ASSERT_TRUE(call(backends.back(), "initialise", {vb(true)}).booleanize());
    take_the_clock(backends.back());
  }
  for (const auto& b : backends) EXPECT_EQ(call(b, "devices_open_for_a_probe").to_int(), kBackends);
  call(backends[0], "lose_the_device_for_a_probe");
  call(backends[1], "reopen_now");
  advance(kJustPast2s, backends[0], false);
  advance(kJustPast2s, backends[1]);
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
  initialise_on_the_test_clock();
  call(backend, "take_open_reports");
  call(backend, "refuse_the_fast_lane_for_a_probe", {v(1)});
  lose_and_start_a_reopen("Audio: reopen started (the device stopped)");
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
    take_the_clock(b);
    EXPECT_EQ(quillmere_test::dict(call(b, "get_status"))["device_fallback"], Variant(c.fallback));
    lines_.clear();
    // Two list checks (at most every 3 s): neither finds a change.
    for (int check = 0; check < 2; ++check) {
      advance(3001, b);
      for (int i = 0; i < 3; ++i) EXPECT_FALSE(poll_of(b));
    }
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
