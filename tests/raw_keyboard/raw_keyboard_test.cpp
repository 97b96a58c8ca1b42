// RawKeyboard: key records from the simulated keyboard, delivered by the engine's main loop to the
// hidden window, filtered and counted; the foreground tests; the one keyboard registration per process.
#include <gtest/gtest.h>

#include <windows.h>

#include "engine_harness.hpp"
#include "windows_simulation.h"

using namespace quillmere_test;

namespace {

// Posts simulated key records and checks which keys a RawKeyboard reads as down and how many
// presses it has counted. type() queues a record and turns the engine's main loop once to deliver
// it; is_down() and presses() then ask the object. The foreground window and the keyboard
// registration belong to the whole process, so tests that change the foreground put the game back
// in front before they go on typing or judge what was kept. The class name below finds the
// keyboards' hidden windows.
const LPCWSTR kWindowClass = reinterpret_cast<LPCWSTR>(u"QuillmereRawKeyboard");
// An arbitrary value that is not null, which sets it apart from the typed records below.
const HANDLE kKeyboard = reinterpret_cast<HANDLE>(0x2c0045);
const HANDLE kTyped = nullptr;  // records injected by a program carry no device
// RI_KEY_MAKE is 0, so a press is the absence of the break bit, and kDown | RI_KEY_E0 is just the
// E0 bit.
constexpr USHORT kDown = RI_KEY_MAKE, kUp = RI_KEY_BREAK;
constexpr int kA = 65, kShift = 16, kControl = 17, kLeftShift = 160, kRightShift = 161;

// With NumLock on, a grey navigation key (and Pause, PrintScreen) comes with an escaped fake Shift:
// virtual key 255, the left Shift's make code, E0 set. A keyboard that overruns sends make code 0xFF.
constexpr int kFakeShiftKey = 255, kLeft = 37;
constexpr USHORT kLeftShiftMakeCode = 0x2A, kOverrunMakeCode = 0xFF;

// The defaults let a row give just key and flags: {kA, kDown} is a press from the real keyboard
// with make code 0.
struct Record {
  int key;
  USHORT flags;
  HANDLE device = kKeyboard;
  USHORT make_code = 0;
};

class RawKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One window of this process and one that is not, so that the foreground test has both answers
    // to give.
    game = windows_simulation_create_window_of_this_process(reinterpret_cast<LPCWSTR>(u"GameWindow"));
    other_program = windows_simulation_create_window(reinterpret_cast<LPCWSTR>(u"OtherProgram"));
    windows_simulation_set_foreground_window(game);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value.
  static ObjectRef started_keyboard() {
    ObjectRef keyboard = make("RawKeyboard");
    EXPECT_TRUE(call(keyboard, "start").booleanize());
    return keyboard;
  }
  // Records wait in the window's queue until the engine's main loop runs between frames.
  static void type(const std::vector<Record>& records) {
    for (const Record& r : records) {
      windows_simulation_raw_key_with_make_code(static_cast<USHORT>(r.key), r.make_code, r.flags, r.device);
      // Turning the loop after each record means it is judged against the foreground window and
      // settings in force at that moment.
      engine().iterate();
    }
  }
  static bool is_down(const ObjectRef& keyboard, int key, Path path = Path::Variant) {
    return call(keyboard, "is_down", {Variant(key)}, path).booleanize();
  }
  static int64_t presses(const ObjectRef& keyboard, Path path = Path::Variant) {
    return call(keyboard, "presses_seen", {}, path).to_int();
  }

  HWND game = nullptr;
  HWND other_program = nullptr;
};

TEST_F(RawKeyboardTest, RecordsAreFilteredFoldedAndCountedOncePerPress) {
  // Both Shifts are folded into code 16, so the second press finds it down and adds nothing, and
  // releasing one clears it though the other is held: up, 1 press. Code 256 + 65 = 321 must be
  // dropped, as keeping its low byte would give 65, the A key. The E0 flag does not separate the
  // two Controls, so a release from either side clears code 17.
  const struct {
    const char* what;
    bool count_typed;
    std::vector<Record> records;
    int key;
    bool down;
    int64_t presses;
  } cases[] = {
      {"a press", false, {{kA, kDown}}, kA, true, 1},
      {"auto-repeat is no new press", false, {{kA, kDown}, {kA, kDown}, {kA, kDown}}, kA, true, 1},
      {"press and release", false, {{kA, kDown}, {kA, kUp}}, kA, false, 1},
      {"two presses", false, {{kA, kDown}, {kA, kUp}, {kA, kDown}}, kA, true, 2},
      {"a release of a key that is up", false, {{kA, kUp}}, kA, false, 0},
      {"typed without counting typed keys", false, {{kA, kDown, kTyped}}, kA, false, 0},
      {"typed while counting typed keys", true, {{kA, kDown, kTyped}}, kA, true, 1},
      {"code 0", false, {{0, kDown}}, 0, false, 0},
      {"code 256 + 65 is not A", false, {{256 + kA, kDown}}, kA, false, 0},
      {"code 65535", false, {{0xFFFF, kDown}}, kA, false, 0},
      {"left Shift reads as Shift", false, {{kLeftShift, kDown}}, kShift, true, 1},
      {"left Shift is not stored as itself", false, {{kLeftShift, kDown}}, kLeftShift, false, 1},
      {"right Shift reads as Shift", false, {{kRightShift, kDown}}, kShift, true, 1},
      {"right Shift is not stored as itself", false, {{kRightShift, kDown}}, kRightShift, false, 1},
      {"both Shifts, one released", false, {{kLeftShift, kDown}, {kRightShift, kDown}, {kLeftShift, kUp}}, kShift,
       false, 1},
      {"right Control released as left Control", false,
       {{kControl, kDown | RI_KEY_E0}, {kControl, kUp}}, kControl, false, 1},
      {"a release with the E0 prefix", false, {{kControl, kDown}, {kControl, kUp | RI_KEY_E0}}, kControl, false, 1},
  };
  for (const auto& c : cases) {
    // Lives for one case, so it is gone before the next one starts; freeing a keyboard later would
    // end the new one's registration too.
    ObjectRef keyboard = started_keyboard();
    call(keyboard, "count_typed_keys", {Variant(c.count_typed)});
    type(c.records);
    for (Path path : {Path::Variant, Path::Pointer}) {
      EXPECT_EQ(is_down(keyboard, c.key, path), c.down) << c.what;
      EXPECT_EQ(presses(keyboard, path), c.presses) << c.what;
    }
  }
}

// Neither record is a key of its own: each leaves every entry of the table and the count as they were.
TEST_F(RawKeyboardTest, FakeShiftAndOverrunRecordsChangeNothing) {
  const struct {
    const char* what;
    std::vector<Record> records;
  } cases[] = {
      {"a fake Shift press", {{kFakeShiftKey, kDown | RI_KEY_E0, kKeyboard, kLeftShiftMakeCode}}},
      {"a fake Shift press and release",
       {{kFakeShiftKey, kDown | RI_KEY_E0, kKeyboard, kLeftShiftMakeCode},
        {kFakeShiftKey, kUp | RI_KEY_E0, kKeyboard, kLeftShiftMakeCode}}},
      {"virtual key 255 whatever its make code", {{kFakeShiftKey, kDown}}},
      {"an overrun record under a key's code", {{kLeft, kDown, kKeyboard, kOverrunMakeCode}}},
      {"an overrun release of a held key", {{kA, kUp, kKeyboard, kOverrunMakeCode}}},
  };
  for (const auto& c : cases) {
    ObjectRef keyboard = started_keyboard();
    // Holds A first, so a record that wrongly cleared the table would show, and the overrun
    // release has a held key it must leave alone. This is also the 1 press expected at the end.
    type({{kA, kDown}});
    std::vector<bool> before;
    for (int key = 0; key <= 255; ++key) before.push_back(is_down(keyboard, key));
    type(c.records);
    for (int key = 0; key <= 255; ++key) EXPECT_EQ(is_down(keyboard, key), before[key]) << c.what << ", key " << key;
    EXPECT_EQ(presses(keyboard), 1) << c.what;
  }
}

TEST_F(RawKeyboardTest, AGreyArrowWithItsFakeShiftsIsOnePress) {
  ObjectRef keyboard = started_keyboard();
  // The order a grey key sends: fake Shift, then the arrow, and on release the reverse. The fake
  // one carries the left Shift's make code, yet must not read as Shift.
  type({{kFakeShiftKey, kDown | RI_KEY_E0, kKeyboard, kLeftShiftMakeCode}, {kLeft, kDown | RI_KEY_E0}});
  EXPECT_TRUE(is_down(keyboard, kLeft));
  EXPECT_FALSE(is_down(keyboard, kFakeShiftKey));
  EXPECT_FALSE(is_down(keyboard, kShift));
  type({{kLeft, kUp | RI_KEY_E0}, {kFakeShiftKey, kUp | RI_KEY_E0, kKeyboard, kLeftShiftMakeCode}});
  EXPECT_FALSE(is_down(keyboard, kLeft));
  EXPECT_EQ(presses(keyboard), 1);
}

TEST_F(RawKeyboardTest, CountingTypedKeysActsOnTheNextRecord) {
  ObjectRef keyboard = started_keyboard();
  type({{kA, kDown, kTyped}});
  EXPECT_FALSE(is_down(keyboard, kA));
  call(keyboard, "count_typed_keys", {Variant(true)});
  type({{kA, kDown, kTyped}});
  EXPECT_TRUE(is_down(keyboard, kA));
  call(keyboard, "count_typed_keys", {Variant(false)});
  // With counting off again, an injected release is ignored just like an injected press, so A
  // stays down.
  type({{kA, kUp, kTyped}});
  EXPECT_TRUE(is_down(keyboard, kA));
  EXPECT_EQ(presses(keyboard), 1);
}

TEST_F(RawKeyboardTest, RecordsThatArriveWhileAnotherProgramIsInFrontAreDropped) {
  ObjectRef keyboard = started_keyboard();
  // The foreground window can be null on Windows, for instance while focus is changing, and that
  // must not pass for the game.
  for (HWND front : {other_program, static_cast<HWND>(nullptr)}) {
    windows_simulation_set_foreground_window(front);
    type({{kA, kDown}});
    // Comes before the reading, because reading with another program in front clears the keys and
    // would hide a press that had been stored.
    windows_simulation_set_foreground_window(game);
    EXPECT_FALSE(is_down(keyboard, kA));
    EXPECT_EQ(presses(keyboard), 0);
  }
  // The test is made when the main loop delivers the record, not when the key was struck.
  windows_simulation_raw_key(kA, kDown, kKeyboard);
  windows_simulation_set_foreground_window(other_program);
  engine().iterate();
  windows_simulation_set_foreground_window(game);
  EXPECT_EQ(presses(keyboard), 0);
}

TEST_F(RawKeyboardTest, ReadingWhileAnotherProgramIsInFrontClearsEveryKey) {
  ObjectRef keyboard = started_keyboard();
  type({{kA, kDown}, {kShift, kDown}});
  windows_simulation_set_foreground_window(other_program);
  // This read does the clearing. The keys stay up after the game returns, while the two presses
  // remain counted.
  EXPECT_FALSE(is_down(keyboard, kA));
  windows_simulation_set_foreground_window(game);
  EXPECT_FALSE(is_down(keyboard, kA));
  EXPECT_FALSE(is_down(keyboard, kShift));
  EXPECT_EQ(presses(keyboard), 2);
}

// The release is dropped because the other program is in front, and nothing reads the keyboard
// meanwhile, so no read clears A either.
TEST_F(RawKeyboardTest, AKeyReleasedBehindAnotherProgramReadsDownUntilItsNextRelease) {
  ObjectRef keyboard = started_keyboard();
  type({{kA, kDown}});
  windows_simulation_set_foreground_window(other_program);
  type({{kA, kUp}});
  windows_simulation_set_foreground_window(game);
  EXPECT_TRUE(is_down(keyboard, kA));
  type({{kA, kUp}});
  EXPECT_FALSE(is_down(keyboard, kA));
}

TEST_F(RawKeyboardTest, OutOfRangeCodesAndAKeyboardNotStartedReadUp) {
  ObjectRef keyboard = make("RawKeyboard");
  EXPECT_FALSE(call(keyboard, "is_running").booleanize());
  EXPECT_EQ(windows_simulation_raw_key(kA, kDown, kKeyboard), 0) << "nothing is registered yet";
  EXPECT_FALSE(is_down(keyboard, kA));
  ASSERT_TRUE(call(keyboard, "start").booleanize());
  EXPECT_TRUE(call(keyboard, "is_running").booleanize());
  type({{kA, kDown}});
  // A is held, so 65 + 256 would read down if the code were cut to a byte. The odd subtraction
  // spells the smallest int, whose digits do not fit an int before the minus sign applies.
  for (int key : {-1, 256, 0, -2147483647 - 1, 65 + 256}) EXPECT_FALSE(is_down(keyboard, key)) << key;
  EXPECT_TRUE(is_down(keyboard, kA));
}

// Starting a running keyboard answers true but must keep its window and registration as they are.
TEST_F(RawKeyboardTest, ASecondStartCreatesNothing) {
  ObjectRef keyboard = started_keyboard();
  const HWND target = windows_simulation_raw_keyboard_target();
  EXPECT_TRUE(call(keyboard, "start").booleanize());
  EXPECT_EQ(windows_simulation_count_windows_of_class(kWindowClass), 1);
  EXPECT_EQ(windows_simulation_raw_keyboard_target(), target);
}

// Windows keeps one target window for the keyboard in a process, so the second start takes the
// records from the first.
TEST_F(RawKeyboardTest, TheLastStartedKeyboardGetsTheRecordsAndFreeingEitherStopsBoth) {
  for (const bool free_the_first : {true, false}) {
    ObjectRef first = started_keyboard(), second = started_keyboard();
    EXPECT_TRUE(windows_simulation_class_is_registered(kWindowClass));
    EXPECT_EQ(windows_simulation_count_windows_of_class(kWindowClass), 2);
    type({{kA, kDown}});
    EXPECT_FALSE(is_down(first, kA));
    EXPECT_TRUE(is_down(second, kA));

    ObjectRef& freed = free_the_first ? first : second;
    ObjectRef& kept = free_the_first ? second : first;
    // Dropping the last reference frees the object and its window, and the registration goes with
    // it, even when the other keyboard held it.
    freed = ObjectRef();
    EXPECT_EQ(windows_simulation_raw_keyboard_target(), nullptr);
    EXPECT_EQ(windows_simulation_count_windows_of_class(kWindowClass), 1);
    // Shift was up in both keyboards, so a delivered press would show. A would prove nothing, as
    // the second keyboard may still hold it down.
    type({{kA, kUp}, {kShift, kDown}});
    // So is_running does not tell whether records still arrive: the kept keyboard answers true and
    // receives none.
    EXPECT_TRUE(call(kept, "is_running").booleanize());
    EXPECT_FALSE(is_down(kept, kShift));
    kept = ObjectRef();
    EXPECT_EQ(windows_simulation_count_windows_of_class(kWindowClass), 0);
  }
}

// The window has to be removed again when registration fails, or each further try would add
// another one.
TEST_F(RawKeyboardTest, ARefusedRegistrationLeavesNoWindowAndStartMayBeTriedAgain) {
  ObjectRef keyboard = make("RawKeyboard");
  windows_simulation_fail_raw_input_registration(1);
  EXPECT_FALSE(call(keyboard, "start").booleanize());
  EXPECT_FALSE(call(keyboard, "is_running").booleanize());
  EXPECT_EQ(windows_simulation_count_windows_of_class(kWindowClass), 0);
  // The switch stays on until it is reset, so the retry depends on this line.
  windows_simulation_fail_raw_input_registration(0);
  EXPECT_TRUE(call(keyboard, "start").booleanize());
  type({{kA, kDown}});
  EXPECT_TRUE(is_down(keyboard, kA));
}

TEST_F(RawKeyboardTest, ARecordThatCannotBeReadIsDropped) {
  ObjectRef keyboard = started_keyboard();
  // Must be on while type() turns the main loop, since the record's data is fetched at delivery.
  windows_simulation_fail_raw_input_data(1);
  type({{kA, kDown}});
  windows_simulation_fail_raw_input_data(0);
  EXPECT_FALSE(is_down(keyboard, kA));
  type({{kA, kDown}});
  EXPECT_TRUE(is_down(keyboard, kA));
}

}  // namespace
