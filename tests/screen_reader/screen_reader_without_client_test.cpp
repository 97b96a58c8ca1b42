// ScreenReader where no NVDA client is beside the program: the constructor's message, JAWS alone,
// and loading a client by path with try_path.
#include <gtest/gtest.h>

#include "expected_build.h"
#include "godot_engine/dynamic_library.hpp"
#include "non_ascii_folder.hpp"
#include "nvda_stand_in.hpp"
#include "screen_reader_calls.hpp"
#include "windows_simulation.h"

using namespace quillmere_test;

namespace {

// The messages name this build's client file, whatever path was tried.
const std::string kNotFound = std::string(kThisBuild.nvda_client_file) + " was not found";
// Expected when a library does open at the path but lacks what the reader needs, as with the
// client without speakText in the table below.
const std::string kMissingFunctions = std::string(kThisBuild.nvda_client_file) + " loaded but is missing its functions";
// Neither the folder nor the file name fits this build, so a kNotFound answer shows that the
// message does not echo the path tried.
const std::string kOtherBuildsClient = std::string("/no/such/folder/") + kOtherBuild.nvda_client_file;

bool is_loaded(const char* path) { return godot_engine::library_is_open(path); }

class ScreenReaderWithoutClientTest : public ::testing::Test {
 protected:
  // The reader member is constructed before this body runs, so JAWS is marked installed only
  // afterwards. Installed is not running: which() stays empty until a test also calls
  // jaws_stand_in_set_running(1).
  ScreenReaderWithoutClientTest() { jaws_stand_in_set_installed(1); }
  Reader reader;
};

TEST_F(ScreenReaderWithoutClientTest, AFreshReaderSaysTheClientWasNotFoundAndSpeaksNowhere) {
  EXPECT_FALSE(reader.is_available());
  EXPECT_EQ(reader.last_error(), kNotFound);
  EXPECT_FALSE(reader.is_running());
  EXPECT_EQ(reader.which(), "");
  EXPECT_FALSE(reader.a_reader_is_on());
  EXPECT_FALSE(reader.speak("anyone?", true));
  EXPECT_FALSE(reader.speak_with_priority("anyone?", 2));
  // -1 is neither yes nor no. It also comes back with JAWS alone and with a client without
  // priorities, so callers must not treat the result as a plain truth value.
  EXPECT_EQ(reader.is_speaking(), -1);
  reader.cancel();
  EXPECT_FALSE(reader.has_priorities());
  // Silence is not a failure of its own: the older message stays.
  EXPECT_EQ(reader.last_error(), kNotFound);
}

TEST_F(ScreenReaderWithoutClientTest, JawsAloneSpeaksAndLeavesTheLoadingMessage) {
  // JAWS starts after the reader was made, so the reader has to notice it at call time rather than
  // once in its constructor.
  jaws_stand_in_set_running(1);
  EXPECT_EQ(reader.which(), "JAWS");
  EXPECT_TRUE(reader.speak("Lunch is taken", false));
  EXPECT_TRUE(reader.speak_with_priority("Play resumes", 2));
  EXPECT_EQ(reader.is_speaking(), -1);
  // The last word is the interrupt flag: speak passes its own false through, while priority 2
  // turns into true.
  EXPECT_EQ(take_jaws_heard(), (Lines{"SayString Lunch is taken false", "SayString Play resumes true"}));
  EXPECT_EQ(reader.last_error(), kNotFound);
}

TEST_F(ScreenReaderWithoutClientTest, TryPathReportsEachOutcomeAndOnceLoadedKeepsTheClient) {
  // The rows share one reader and their order matters: kOtherBuildsClient fails in the first row,
  // yet returns true with an empty message in the fifth, because the fourth has loaded a client by
  // then.
  const struct {
    std::string path;
    bool result;
    std::string message;
  } cases[] = {
      {kOtherBuildsClient, false, kNotFound},
      {"", false, kNotFound},
      {QUILLMERE_NVDA_CLIENT_WITHOUT_SPEAK_TEXT, false, kMissingFunctions},
      {QUILLMERE_NVDA_CLIENT, true, ""},
      {kOtherBuildsClient, true, ""},
      {QUILLMERE_NVDA_CLIENT_WITHOUT_PRIORITIES, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader.try_path(c.path), c.result) << c.path;
    EXPECT_EQ(reader.last_error(), c.message) << c.path;
    EXPECT_EQ(reader.is_available(), c.result) << c.path;
  }
  // The incomplete client was given back; the later one was never loaded.
  EXPECT_FALSE(is_loaded(QUILLMERE_NVDA_CLIENT_WITHOUT_SPEAK_TEXT));
  EXPECT_FALSE(is_loaded(QUILLMERE_NVDA_CLIENT_WITHOUT_PRIORITIES));
  EXPECT_EQ(reader.which(), "NVDA");
}

// NVDA is often installed for the player alone, under a user folder whose name is not ASCII.
TEST_F(ScreenReaderWithoutClientTest, AClientUnderAFolderNamedInAnyScriptLoads) {
  // This local is destroyed before the fixture's reader, which is why the test must reset the
  // reader itself at the end.
  const NonAsciiCopy folder(QUILLMERE_NVDA_CLIENT, "nvda");
  const std::string client = folder.path() + "/" + utf8_of(path_of_utf8(QUILLMERE_NVDA_CLIENT).filename());
  EXPECT_TRUE(call(reader.object, "try_path", {godot::String::utf8(client.c_str())}).booleanize()) << client;
  EXPECT_EQ(reader.last_error(), "");
  EXPECT_TRUE(reader.is_available());
  reader.object.reset();  // gives the client back, so that its copy can go
}

TEST_F(ScreenReaderWithoutClientTest, AClientWithoutPrioritiesSpeaksPlainlyAndInterruptsOnlyWhenUrgent) {
  ASSERT_TRUE(reader.try_path(QUILLMERE_NVDA_CLIENT_WITHOUT_PRIORITIES));
  const nvda_stand_in::Client nvda(QUILLMERE_NVDA_CLIENT_WITHOUT_PRIORITIES);
  EXPECT_TRUE(reader.speak_with_priority("Drinks", 1));
  EXPECT_TRUE(reader.speak_with_priority("Rain stops play", 2));
  // Priority 1 is spoken without cancelling anything; priority 2 sends cancelSpeech first, and the
  // order of these two calls is what makes it interrupt.
  EXPECT_EQ(nvda.take_heard(), (Lines{"speakText Drinks", "cancelSpeech", "speakText Rain stops play"}));
  EXPECT_FALSE(reader.has_priorities());
  EXPECT_EQ(reader.is_speaking(), -1);
  EXPECT_EQ(reader.last_error(), "");
}

TEST_F(ScreenReaderWithoutClientTest, DestructionReleasesJawsThenComThenFreesTheClient) {
  ASSERT_TRUE(reader.try_path(QUILLMERE_NVDA_CLIENT));
  {
    const nvda_stand_in::Client nvda(QUILLMERE_NVDA_CLIENT);
    // With the client loaded but NVDA not running, the speech below goes to JAWS, which gives the
    // destructor a JAWS object to release.
    nvda.set_running(false);
  }
  jaws_stand_in_set_running(1);
  EXPECT_TRUE(reader.speak("Close of play", false));
  EXPECT_TRUE(is_loaded(QUILLMERE_NVDA_CLIENT));
  reader.object.reset();
  EXPECT_EQ(take_jaws_heard(), (Lines{"SayString Close of play false", "Release"}));
  // Zero means that every COM apartment entry has been matched by a leave.
  EXPECT_EQ(windows_simulation_com_apartment_depth(), 0);
  EXPECT_FALSE(is_loaded(QUILLMERE_NVDA_CLIENT));
}

}  // namespace
