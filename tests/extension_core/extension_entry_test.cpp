// The library's entry, the engine's checks on it and the registration of the classes by level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>

#include "engine_harness.hpp"

using namespace quillmere_test;
using godot_engine::PrintRecord;

namespace {

// Every script class, in the order the scripts see them registered: QuillmereAudioNative,
// OpenALBackend, SteamAudioBackend, ScreenReader, RawKeyboard, CommentarySpeaker, VoiceOpus,
// VoiceMicrophone, VoiceCleaner, VoiceListener.
const std::vector<std::string> kRegistrationOrder = {"QuillmereAudioNative", "OpenALBackend", "SteamAudioBackend",
                                                     "ScreenReader", "RawKeyboard", "CommentarySpeaker", "VoiceOpus",
                                                     "VoiceMicrophone", "VoiceCleaner", "VoiceListener"};

// Checks what the engine sees of the library from loading to teardown. Some tests use the engine
// inside the test process through engine(), and so share its class list and printed records; the
// others start a host with run_host, because a refused load, a lower level or a full shutdown
// needs a process of its own. The host answers in lines of text, compared whole or parsed as JSON.
// kRegistrationOrder is the common yardstick: the list in the process must equal it, and the list
// from the shutdown must be its reverse.
std::vector<std::string> registered_names() {
  std::vector<std::string> names;
  for (const auto& c : engine().classes()) names.push_back(c.name);
  return names;
}

TEST(ExtensionEntry, SceneLevelRegistersEveryClassInOrderOnRefCounted) {
  EXPECT_EQ(registered_names(), kRegistrationOrder);
  for (const auto& cls : engine().classes()) {
    EXPECT_EQ(cls.parent, "RefCounted") << cls.name;
    EXPECT_TRUE(cls.info.is_exposed && !cls.info.is_virtual && !cls.info.is_abstract) << cls.name;
    // Counts cannot be negative, so a sum of 0 means that each of the three is 0.
    EXPECT_EQ(cls.properties + cls.signals + cls.constants, 0) << cls.name;
    for (const auto& m : cls.methods) EXPECT_EQ(m.default_argument_count, 0u) << cls.name << "::" << m.name;
    // Shows that the class can be constructed, not only listed. rfind from position 0 is a prefix
    // test, which leaves open what follows the '#'.
    ObjectRef instance = make(cls.name);
    EXPECT_EQ(instance.to_string().rfind("<" + cls.name + "#", 0), 0u) << instance.to_string();
  }
}

TEST(ExtensionEntry, OutOfRangeLevelsPrintTheConditionErrorAndDoNothingElse) {
  // Drops what earlier tests printed, so that the check at the end sees the errors of this test
  // alone.
  forget_printed();
  const size_t before = engine().classes().size();
  // The levels run from 0 (core) to 3 (editor), so 4 is the first value out of range.
  engine().initialize_level(4);
  engine().deinitialize_level(7);
  EXPECT_EQ(engine().classes().size(), before);
  EXPECT_TRUE(engine().unregistered().empty());
  // The same line twice, once for each of the two calls.
  const std::vector<std::string> expected(2, "Condition \"p_level >= MODULE_INITIALIZATION_LEVEL_MAX\" is true.");
  EXPECT_EQ(take_printed(PrintRecord::ERROR), expected);
}

TEST(ExtensionEntry, CallingTheEntryAgainFillsTheRecordAndSucceeds) {
  engine();
  // Zeroed first, so the non-null checks below prove that the entry filled the fields.
  GDExtensionInitialization record{};
  EXPECT_TRUE(engine().call_entry_again(&record));
  EXPECT_EQ(record.minimum_initialization_level, GDEXTENSION_INITIALIZATION_SCENE);
  EXPECT_NE(record.initialize, nullptr);
  EXPECT_NE(record.deinitialize, nullptr);
  EXPECT_NE(record.userdata, nullptr);
}

TEST(ExtensionEntry, TheEngineRefusesTheLibraryWhenTheBindingLayerDoes) {
  // 4.3.9 and 3.9.0 each have a later part higher than in 4.4.1, so comparing the parts without
  // regard to their order would let them through. With print_error itself hidden the message
  // cannot go that way, hence the one plain line among the JSON. The delimiter x is needed where
  // the text holds a bracket followed by a quote, which would end an ordinary raw string.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--engine-version", "4.4.0"},
       R"({"print_error":"Cannot load a GDExtension built for Godot 4.4.1 using an older version of Godot (4.4.0)."})"},
      {{"--engine-version", "4.3.9"},
       R"({"print_error":"Cannot load a GDExtension built for Godot 4.4.1 using an older version of Godot (4.3.9)."})"},
      {{"--engine-version", "3.9.0"},
       R"({"print_error":"Cannot load a GDExtension built for Godot 4.4.1 using an older version of Godot (3.9.0)."})"},
      {{"--hide-interface", "classdb_register_extension_class4"},
       R"x({"print_error":"Unable to load GDExtension interface function classdb_register_extension_class4()"})x"},
      {{"--hide-interface", "print_error"}, "ERROR: Unable to load GDExtension interface function print_error()."},
      {{"--godot-4-0-table"}, R"({"print_error":"Cannot load a GDExtension built for Godot 4.1+ in Godot 4.0."})"},
  };
  for (const auto& c : cases) {
    HostRun run = run_host(c.args, "");
    EXPECT_EQ(run.exit_code, 1) << c.line;
    // Stops the test here on a wrong count, since the next checks index both lines.
    ASSERT_EQ(run.lines.size(), 2u) << c.line;
    EXPECT_EQ(run.lines[0], c.line);
    EXPECT_EQ(run.lines[1], R"({"error":"the extension library was refused"})");
  }
  // The counterpart: with the version the library was built for, the same host loads it.
  EXPECT_EQ(run_host({"--engine-version", "4.4.1"}, "").exit_code, 0);
}

TEST(ExtensionEntry, CoreAndServersLevelsRegisterNothing) {
  for (const char* level : {"0", "1"}) {
    // The level is part of the name, so the second run cannot be judged by the first one's dump.
    const std::string dump = testing::TempDir() + "/api_level_" + level + ".json";
    HostRun run = run_host({"--highest-level", level, "--dump-extension-api", dump}, "");
    ASSERT_EQ(run.exit_code, 0);
    std::ifstream in(dump);
    EXPECT_TRUE(nlohmann::json::parse(in).at("classes").empty()) << "level " << level;
  }
}

TEST(ExtensionEntry, TeardownUnregistersInReverseAtTheSceneStepOnly) {
  HostRun run = run_host({}, R"({"new": "QuillmereAudioNative", "as": "q"})"
                             "\n"
                             R"({"shutdown": true})");
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  nlohmann::json expected = nlohmann::json::array();
  // Each name is wrapped as the host writes a String value; VoiceListener comes first and
  // QuillmereAudioNative last.
  for (auto it = kRegistrationOrder.rbegin(); it != kRegistrationOrder.rend(); ++it)
    expected.push_back({{"String", *it}});
  EXPECT_EQ(nlohmann::json::parse(run.lines[1]).at("ok").at("Array"), expected);
}

TEST(ExtensionEntry, TheApiDumpListsEveryMethodWithArgumentNamesTypesAndMarks) {
  const std::string dump = testing::TempDir() + "/api.json";
  ASSERT_EQ(run_host({"--dump-extension-api", dump}, "").exit_code, 0);
  std::ifstream in(dump);
  const auto api = nlohmann::json::parse(in);
  const auto& first = api.at("classes").at(0);
  EXPECT_EQ(first.at("name"), "QuillmereAudioNative");
  EXPECT_EQ(first.at("parent"), "RefCounted");
  // Methods are listed by position here, so binding another method ahead of echo_vector breaks
  // this check.
  const auto& echo = first.at("methods").at(1);
  EXPECT_EQ(echo.at("name"), "echo_vector");
  EXPECT_EQ(echo.at("arguments").at(0).at("name"), "value");
  EXPECT_EQ(echo.at("arguments").at(0).at("type"), "Vector3");
  EXPECT_EQ(echo.at("is_const"), true);
}

}  // namespace
