// SteamAudioBackend's output device on miniaudio's Null back end: device names and fallback, the
// open reports (every key, numbering, the 32 kept), the fast-lane refusal and the route, and the
// process-wide count of device objects.
#include "backend_session.hpp"

using namespace steam_tests;
using quillmere_test::dict;
using quillmere_test::keys_of;
using quillmere_test::text;

namespace {

using OutputDevice = BackendTest;

// The name that miniaudio's Null back end gives its single playback device.
constexpr const char* kNullDevice = "NULL Playback Device";

// Taking the reports also empties the backend's list, so each call returns only what was added
// since the one before. Tests also call it just to clear the list.
std::vector<godot::Dictionary> reports_of(const ObjectRef& backend) {
  std::vector<godot::Dictionary> out;
  const godot::Array a = call(backend, "take_open_reports").to_array();
  for (int64_t i = 0; i < a.size(); ++i) out.push_back(dict(a[i]));
  return out;
}

// What distinguishes one report from another in these tests.
struct Seen {
  std::string kind;
  int64_t open, attempt, performance, burst, tries_left;
  bool ok;
  // Equality over the whole struct lets a test compare complete report lists, order and length
  // included, with a single EXPECT_EQ.
  bool operator==(const Seen&) const = default;
};
// GoogleTest uses this operator to print a mismatch as readable fields instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "{" << s.kind << " open " << s.open << " attempt " << s.attempt << " perf " << s.performance
           << " burst " << s.burst << " tries_left " << s.tries_left << " ok " << s.ok << "}";
}
std::vector<Seen> seen(const std::vector<godot::Dictionary>& reports) {
  std::vector<Seen> out;
  for (const auto& r : reports) {
    // The values are placed by position, in the order of Seen's members. Five neighbours share one
    // type, so swapping two of them would still compile and compare the wrong things.
    out.push_back({text(r["kind"]), r["open"].to_int(), r["attempt"].to_int(), r["performance"].to_int(),
                   r["burst"].to_int(), r["tries_left"].to_int(), r["ok"].booleanize()});
  }
  return out;
}

TEST_F(OutputDevice, AnOpenReportCarriesEveryKeyInOrder) {
  EXPECT_EQ(call(backend, "take_open_reports").to_array().size(), 0);
  initialise();
  const auto reports = reports_of(backend);
  ASSERT_EQ(reports.size(), 1u);
  const godot::Dictionary& r = reports[0];
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"kind", "mode", "ok", "open", "attempt", "backend", "detail", "rate",
                                                  "period", "performance", "burst", "buffer", "capacity", "sharing",
                                                  "mmap", "device_id", "hardware_rate", "tries_left", "tries"}));
  const struct {
    const char* key;
    // The Null device supplies no performance mode, burst, buffer sizes, sharing or ids, so these
    // keys are present with -1 or "unknown" instead of being left out. The period is not in the
    // table because its size is not fixed here; it is compared with the status below.
    Variant value;
  } expected[] = {{"kind", vs("open")},   {"mode", vs("auto")},     {"ok", Variant(true)},  {"open", v(1)},
                  {"attempt", v(1)},      {"backend", vs("Null")},  {"detail", vs("")},     {"rate", v(48000)},
                  {"performance", v(-1)}, {"burst", v(-1)},         {"buffer", v(-1)},      {"capacity", v(-1)},
                  {"sharing", v(-1)},     {"mmap", vs("unknown")},  {"device_id", v(-1)},   {"hardware_rate", v(-1)},
                  {"tries_left", v(0)},   {"tries", v(2)}};
  for (const auto& e : expected) EXPECT_EQ(r[e.key], e.value) << e.key;
  EXPECT_EQ(r["period"].to_int(), status()["device_period_frames"].to_int());
  EXPECT_EQ(call(backend, "take_open_reports").to_array().size(), 0) << "taken reports are gone";
}

TEST_F(OutputDevice, ChosenNamesOpenTheirDeviceOrFallBackToTheDefault) {
  const godot::PackedStringArray before = call(backend, "output_devices").to_packed_string_array();
  EXPECT_EQ(before.size(), 0) << "no list before initialise";
  // The empty name stands for the default device and is no fallback. A name that is not in the
  // device list opens the default as well, but sets the flag and adds a note to the name shown,
  // while the chosen name is kept as it was given.
  const struct {
    const char* chosen;
    bool fallback;
    const char* device_shown;
    const char* chosen_shown;
  } cases[] = {
      {"", false, kNullDevice, "default"},
      {kNullDevice, false, kNullDevice, kNullDevice},
      {"Kopfhörer – Bluetooth", true, "NULL Playback Device (your chosen device was not found)",
       "Kopfhörer – Bluetooth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    call(backend, "set_output_device", {vs(c.chosen)});
    EXPECT_EQ(text(call(backend, "output_device")), c.chosen);
    // The choice is made before the open so that this open uses it; the shutdown at the end of
    // each round lets the next name get an open of its own.
    initialise();
    const godot::Dictionary d = status();
    EXPECT_EQ(d["device_fallback"], Variant(c.fallback));
    EXPECT_EQ(text(d["device"]), c.device_shown);
    EXPECT_EQ(text(d["device_chosen"]), c.chosen_shown);
    // This is the bare device name, without the fallback note that the status adds.
    EXPECT_EQ(text(call(backend, "output_device_in_use")), kNullDevice);
    const auto reports = reports_of(backend);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0]["ok"].booleanize());
    const godot::PackedStringArray names = call(backend, "output_devices").to_packed_string_array();
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(text(Variant(names[0])), kNullDevice);
    call(backend, "shutdown");
    EXPECT_EQ(text(call(backend, "output_device_in_use")), kNullDevice) << "the last name stays";
  }
}

TEST_F(OutputDevice, OnlyTheNewestThirtyTwoReportsAreKeptAndOpensCountWhatWasTaken) {
  for (int i = 0; i < 40; ++i) {
    initialise();
    call(backend, "shutdown");
  }
  const auto reports = reports_of(backend);
  ASSERT_EQ(reports.size(), 32u);
  // Forty opens leave 32 reports, numbered 1 to 32 and not 9 to 40. The numbers follow the opens
  // already taken, so dropped reports leave no gap, and once these 32 are taken the next open is
  // 33.
  for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i]["open"].to_int(), static_cast<int64_t>(i + 1));
  initialise();
  const auto next = reports_of(backend);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]["open"].to_int(), 33);
}

TEST_F(OutputDevice, ARefusedFastLaneRetriesWhileTriesAreLeftThenGivesUp) {
  struct Case {
    const char* name;
    const char* route;
    bool bluetooth;
    // How many opens in a row the probe makes the fast lane refuse.
    int refusals;
    std::vector<Seen> expected;
  };
  // A refusal with a try left closes the device and opens another, so both the open number and the
  // attempt go up. With three refusals the two tries are spent after the second, and the third
  // ends in "gave_up" with that device kept. On a Bluetooth route, the first refusal already keeps
  // the device, so there is no second open.
  const Case cases[] = {
      {"one refusal, two tries", "", false, 1,
       {{"open", 1, 1, 10, 960, 0, true}, {"refused", 1, 1, 10, 960, 1, true}, {"open", 2, 2, -1, -1, 0, true}}},
      {"three refusals, two tries", "", false, 3,
       {{"open", 1, 1, 10, 960, 0, true},
        {"refused", 1, 1, 10, 960, 1, true},
        {"open", 2, 2, 10, 960, 0, true},
        {"refused", 2, 2, 10, 960, 0, true},
        {"open", 3, 3, 10, 960, 0, true},
        {"gave_up", 3, 3, 10, 960, 0, true}}},
      {"a bluetooth route keeps the device", "car kit", true, 1,
       {{"open", 1, 1, 10, 960, 0, true}, {"bluetooth", 1, 1, 10, 960, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case starts with its full tries and with its open numbers at 1.
    ObjectRef fresh = quillmere_test::make("SteamAudioBackend");
    // The route and the refusals are set before initialise because the open itself, with its
    // retries, makes use of them.
    call(fresh, "set_output_route", {vs(c.route), vb(c.bluetooth)});
    call(fresh, "refuse_the_fast_lane_for_a_probe", {v(c.refusals)});
    ASSERT_TRUE(call(fresh, "initialise", {vb(true)}).booleanize());
    EXPECT_EQ(seen(reports_of(fresh)), c.expected);
    // The count covers the whole process. The fixture's own backend is never initialised in this
    // test, so the single device belongs to the backend under test.
    EXPECT_EQ(call(fresh, "devices_open_for_a_probe").to_int(), 1) << "every refused device was closed";
    EXPECT_TRUE(call(fresh, "is_initialised").booleanize()) << "the kept device is open";
    call(fresh, "shutdown");
  }
}

TEST_F(OutputDevice, TriesRunOutAcrossOpensAndANewRouteRestoresThem) {
  // Three refusals use opens 1 to 3: two retries spend the tries and the third gives up. That is
  // why the next open below has number 4.
  call(backend, "refuse_the_fast_lane_for_a_probe", {v(3)});
  initialise();  // uses both tries
  call(backend, "shutdown");
  // The reports are thrown away here so that the later comparisons see only their own opens.
  reports_of(backend);
  call(backend, "set_output_route", {vs(""), vb(false)});  // the same route: tries stay at 0
  call(backend, "refuse_the_fast_lane_for_a_probe", {v(1)});
  initialise();
  call(backend, "shutdown");
  // The attempt starts again at 1 with the new initialise, but the tries do not come back, so a
  // single refusal ends at once in "no_tries_left".
  EXPECT_EQ(seen(reports_of(backend)),
            (std::vector<Seen>{{"open", 4, 1, 10, 960, 0, true}, {"no_tries_left", 4, 1, 10, 960, 0, true}}));
  // Only the route's name changes, and that is enough to restore both tries. The refusal then
  // leaves 1, and open 6 follows as attempt 2.
  call(backend, "set_output_route", {vs("speakers"), vb(false)});
  call(backend, "refuse_the_fast_lane_for_a_probe", {v(1)});
  initialise();
  EXPECT_EQ(seen(reports_of(backend)), (std::vector<Seen>{{"open", 5, 1, 10, 960, 0, true},
                                                          {"refused", 5, 1, 10, 960, 1, true},
                                                          {"open", 6, 2, -1, -1, 0, true}}));
}

TEST_F(OutputDevice, DeviceObjectsAreCountedAcrossEveryBackendOfTheProcess) {
  ObjectRef other = quillmere_test::make("SteamAudioBackend");
  // The question goes to a backend that has opened nothing, and later the same backend also counts
  // the other's device, so the number is not kept per object.
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 0);
  initialise();
  ASSERT_TRUE(call(other, "initialise", {vb(true)}).booleanize());
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 2);
  // The other backend is let go without a shutdown, so its destruction has to close the device for
  // the count to fall from 2 to 1.
  other.reset();
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 1);
}

}  // namespace
