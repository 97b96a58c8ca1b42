// The host's keyboard steps: keys struck in a call script reach a started RawKeyboard once the main loop runs.
#include <gtest/gtest.h>

#include "engine_harness.hpp"

using namespace quillmere_test;

namespace {

// Runs a ten-line script in the host and compares its ten answers in order. The struck key reads
// up at first and reads down after wait_ms has let the main loop deliver the record. Once another
// program is in front the same key reads up again, but presses_seen still answers 1, since losing
// the front clears keys and not the count.
TEST(RawKeyboardHost, KeysStruckInAScriptArriveWithTheNextTurnOfTheMainLoop) {
  const HostRun run = run_host({}, R"({"new": "RawKeyboard", "as": "keys"}
{"call": "keys", "method": "start"}
{"simulate": "game_to_front"}
{"simulate": "key_down", "args": [{"int": 65}]}
{"call": "keys", "method": "is_down", "args": [{"int": 65}]}
{"wait_ms": 1}
{"call": "keys", "method": "is_down", "args": [{"int": 65}]}
{"simulate": "other_program_to_front"}
{"call": "keys", "method": "is_down", "args": [{"int": 65}]}
{"call": "keys", "method": "presses_seen"}
)");
  ASSERT_EQ(run.exit_code, 0);
  const std::vector<std::string> expected = {
      R"({"ok":{"String":"<RawKeyboard#1>"}})", R"({"ok":{"bool":true}})",  R"({"ok":{"nil":null}})",
      R"({"ok":{"bool":true}})",                R"({"ok":{"bool":false}})", R"({"ok":{"nil":null}})",
      R"({"ok":{"bool":true}})",                R"({"ok":{"nil":null}})",   R"({"ok":{"bool":false}})",
      R"({"ok":{"int":1}})"};
  EXPECT_EQ(run.lines, expected);
}

}  // namespace
