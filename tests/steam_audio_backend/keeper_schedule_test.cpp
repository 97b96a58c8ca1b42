// The device keeper's rules driven with a clock the test holds: the back-off after reopens that hung,
// the two-second spacing of reopens, why a device needs reopening (silence included), and when the list
// of playback devices calls for a reopen.
#include <gtest/gtest.h>

#include "sound_output/keeper_schedule.h"

using namespace quillmere;

namespace {

constexpr int64_t kSecond = 1'000'000;

TEST(KeeperSchedule, GiveUpsInARowBackOffFromTenSecondsDoublingToTwoMinutes) {
  const struct {
    int32_t give_ups;
    int64_t backoff_s;
  } table[] = {{0, 0}, {1, 0}, {2, 10}, {3, 20}, {4, 40}, {5, 80}, {6, 120}, {7, 120}, {50, 120}, {1000000, 120}};
  for (const auto& row : table) {
    EXPECT_EQ(backoff_after_give_ups_us(row.give_ups), row.backoff_s * kSecond) << row.give_ups << " give-ups";
  }
}

// A reopen that keeps hanging, walked on a clock of the test's own: each reopen hangs for the 5 s the
// keeper allows, and the next may start when the gate opens. The starts come where the back-off says.
TEST(KeeperSchedule, AReopenThatKeepsHangingIsTriedAgainOnTheBackOffSchedule) {
  int64_t now = 100 * kSecond;  // the first reopen starts here
  int64_t last_open = now;
  int64_t backoff_until = 0;
  std::vector<int64_t> gaps_s;  // from one give-up to the next start
  for (int32_t give_ups = 1; give_ups <= 7; ++give_ups) {
    now += kReopenGiveUpUs + 1;  // the first poll after 5 s gives the reopen up
    const int64_t given_up = now;
    const int64_t backoff = backoff_after_give_ups_us(give_ups);
    if (backoff > 0) {
      last_open = now;
      backoff_until = now + backoff;
    }
    // Polls every 10 ms until the gate lets the next reopen start (a fresh one starts at once).
    if (backoff > 0) {
      while (reopen_gate(now, last_open, backoff_until) != ReopenGate::Open) now += 10'000;
    }
    gaps_s.push_back((now - given_up + kSecond / 2) / kSecond);
    last_open = now;
  }
  EXPECT_EQ(gaps_s, (std::vector<int64_t>{0, 10, 20, 40, 80, 120, 120}));
}

TEST(KeeperSchedule, AReopenWaitsTwoSecondsAfterTheLastOpenAndThroughABackOff) {
  const struct {
    int64_t now, last_open, backoff_until;
    ReopenGate gate;
  } table[] = {
      {10 * kSecond, 10 * kSecond, 0, ReopenGate::TooSoon},
      {12 * kSecond - 1, 10 * kSecond, 0, ReopenGate::TooSoon},
      {12 * kSecond, 10 * kSecond, 0, ReopenGate::Open},
      {13 * kSecond, 10 * kSecond, 20 * kSecond, ReopenGate::BackingOff},
      {11 * kSecond, 10 * kSecond, 20 * kSecond, ReopenGate::TooSoon},  // the spacing is told first
      {20 * kSecond, 10 * kSecond, 20 * kSecond, ReopenGate::Open},
  };
  for (const auto& row : table) {
    EXPECT_EQ(reopen_gate(row.now, row.last_open, row.backoff_until), row.gate) << row.now;
  }
}

TEST(KeeperSchedule, TheFirstDeviceTroubleThatHoldsNamesTheReopen) {
  const int64_t now = 50 * kSecond;
  const struct {
    DeviceSight sight;
    const char* reason;  // nullptr: the device is fine
  } table[] = {
      {{false, true, false, 1}, "no device open"},
      {{true, true, false, 1}, "the device stopped"},
      {{true, false, false, 1}, "the device is not running"},
      {{true, false, true, now - 2 * kSecond - 1}, "the device asked for no sound for 2 s"},
      {{true, false, true, now - 2 * kSecond}, nullptr},  // exactly 2 s: not yet
      {{true, false, true, 0}, nullptr},                  // no callback seen to move yet
      {{true, false, true, now}, nullptr},
  };
  for (const auto& row : table) {
    const char* reason = device_reason(row.sight, now);
    if (row.reason == nullptr) {
      EXPECT_EQ(reason, nullptr) << reason;
    } else {
      ASSERT_NE(reason, nullptr) << row.reason;
      EXPECT_STREQ(reason, row.reason);
    }
  }
}

TEST(KeeperSchedule, EachAskNamesItsReopen) {
  EXPECT_STREQ(ask_reason(1), "the phone says an output came or went");
  EXPECT_STREQ(ask_reason(2), "the chosen device changed");
  EXPECT_STREQ(ask_reason(3), "Windows' default or the chosen device changed");
  EXPECT_STREQ(ask_reason(0), "asked");
  EXPECT_STREQ(ask_reason(99), "asked");
}

TEST(KeeperSchedule, TheDeviceListCallsForAReopenWhenTheDefaultMovesOrTheChosenDeviceComesOrGoes) {
  const std::vector<std::string> speakers_and_phones = {"Speakers", "Headphones"};
  const std::vector<std::string> speakers_only = {"Speakers"};
  const struct {
    const char* name;
    std::vector<std::string> names;
    std::string default_name, chosen, in_use;
    bool fallback, reopen;
  } table[] = {
      {"default unchanged", speakers_and_phones, "Speakers", "", "Speakers", false, false},
      {"default moved", speakers_and_phones, "Headphones", "", "Speakers", false, true},
      {"default of another length", speakers_and_phones, "Speaker", "", "Speakers", false, true},
      {"no default named", speakers_and_phones, "", "", "Speakers", false, false},
      {"nothing in use yet", speakers_and_phones, "Speakers", "", "", false, false},
      {"chosen still there", speakers_and_phones, "Speakers", "Headphones", "Headphones", false, false},
      {"chosen vanished", speakers_only, "Speakers", "Headphones", "Headphones", false, true},
      {"chosen came back after a fallback", speakers_and_phones, "Speakers", "Headphones", "Speakers", true, true},
      {"chosen still missing", speakers_only, "Speakers", "Headphones", "Speakers", true, false},
      {"chosen differs only by case", {"headphones"}, "Speakers", "Headphones", "Speakers", true, false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(device_list_calls_for_reopen(row.names, row.default_name, row.chosen, row.in_use, row.fallback),
              row.reopen)
        << row.name;
  }
}

}  // namespace
