// ScreenReader with NVDA's client beside the program: speech, priorities through SSML and their
// fallbacks, speaking state, cancelling, JAWS when NVDA does not run, and the system flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <windows.h>

#include "expected_build.h"
#include "godot_engine/dynamic_library.hpp"
#include "nvda_stand_in.hpp"
#include "screen_reader_calls.hpp"
#include "windows_simulation.h"

using namespace quillmere_test;

namespace {

const std::string kSpeakSsml = "nvdaController_speakSsml";
const std::string kSpeakText = "nvdaController_speakText";
const std::string kIsSpeaking = "nvdaController_isSpeaking";

std::string ssml_line(const std::string& document, int priority) {
  return "speakSsml " + document + " symbols=-1 priority=" + std::to_string(priority) + " async=1";
}

bool is_loaded(const char* path) { return godot_engine::library_is_open(path); }

class ScreenReaderTest : public ::testing::Test {
 protected:
  // The body runs after the members below are made, so the reader is constructed before JAWS is
  // marked as installed.
  ScreenReaderTest() { jaws_stand_in_set_installed(1); }
  // Declared before reader so that it exists when the reader loads its client during construction,
  // and is destroyed after the reader, as members go in reverse order.
  nvda_stand_in::Client nvda{QUILLMERE_NVDA_CLIENT};
  Reader reader;
};

TEST_F(ScreenReaderTest, TheClientBesideTheProgramLoadsAtConstructionWithNoMessage) {
  // Found by this build's file name: the client beside the program carries no other.
  ASSERT_EQ(std::filesystem::path(QUILLMERE_NVDA_CLIENT).filename(), kThisBuild.nvda_client_file);
  EXPECT_TRUE(reader.is_available());
  EXPECT_EQ(reader.last_error(), "");
  EXPECT_EQ(reader.which(), "NVDA");
  EXPECT_TRUE(reader.is_running());
}

// With a client loaded, try_path answers true whatever it is given: an empty path, a file in a
// folder that does not exist, or another library. That last one must not be opened, and speech
// must still reach the first client.
TEST_F(ScreenReaderTest, TryPathWhileLoadedAnswersTrueAndLoadsNothing) {
  const std::string other_builds_client = std::string("/no/such/folder/") + kOtherBuild.nvda_client_file;
  for (const std::string& path :
       {std::string(), other_builds_client, std::string(QUILLMERE_NVDA_CLIENT_WITHOUT_SPEAK_TEXT)}) {
    EXPECT_TRUE(reader.try_path(path)) << path;
    EXPECT_EQ(reader.last_error(), "") << path;
  }
  EXPECT_FALSE(is_loaded(QUILLMERE_NVDA_CLIENT_WITHOUT_SPEAK_TEXT));
  EXPECT_TRUE(reader.speak("still here", false));
  EXPECT_EQ(nvda.take_heard(), Lines{"speakText still here"});
}

// An interrupt is a separate cancelSpeech sent before the text. Plain speech goes out unescaped,
// so "<&>" arrives as written, and an empty text is still sent and counts as success.
TEST_F(ScreenReaderTest, SpeakReachesNvdaAndAnInterruptCancelsFirstOnBothCallPaths) {
  const struct {
    std::string text;
    bool interrupt;
    Lines heard;
  } cases[] = {
      {"Over 12, ball 3", false, {"speakText Over 12, ball 3"}},
      {"Wicket!", true, {"cancelSpeech", "speakText Wicket!"}},
      {"Ünïcödé ☕ 𝄞 <&>", false, {"speakText Ünïcödé ☕ 𝄞 <&>"}},
      {"", false, {"speakText "}},
  };
  // Runs the same cases through both ways of calling a script method, with the same expected
  // result.
  for (Path path : {Path::Variant, Path::Pointer}) {
    reader.path = path;
    for (const auto& c : cases) {
      EXPECT_TRUE(reader.speak(c.text, c.interrupt)) << c.text;
      EXPECT_EQ(nvda.take_heard(), c.heard) << c.text;
    }
  }
}

TEST_F(ScreenReaderTest, ARefusedSpeakTextGivesTheSignedStatusAndJawsIsNotTried) {
  // JAWS runs here, so a fallback to it would be possible; only then does its silence below mean
  // something.
  jaws_stand_in_set_running(1);
  const struct {
    // Sent as unsigned but reported as a signed 32-bit number: 0xFFFFFFFF reads -1 and 0x80000000
    // reads -2147483648. From speakText, 1717 is a failure like the others.
    uint32_t status;
    const char* message;
  } cases[] = {
      {5, "nvdaController_speakText returned 5"},
      {1717, "nvdaController_speakText returned 1717"},
      {0xFFFFFFFFu, "nvdaController_speakText returned -1"},
      {0x80000000u, "nvdaController_speakText returned -2147483648"},
  };
  for (const auto& c : cases) {
    nvda.set_answer(kSpeakText, c.status);
    EXPECT_FALSE(reader.speak("no", false)) << c.message;
    EXPECT_EQ(reader.last_error(), c.message);
  }
  EXPECT_TRUE(take_jaws_heard().empty());
  EXPECT_EQ(jaws_stand_in_objects_made(), 0);
  // A later success leaves the last failure's message in place.
  nvda.set_answer(kSpeakText, 0);
  EXPECT_TRUE(reader.speak("yes", false));
  // The message of the last case, since each failure replaces the one before it.
  EXPECT_EQ(reader.last_error(), "nvdaController_speakText returned -2147483648");
}

// The ampersand has to be dealt with first or in the same pass as the others. Were "<" turned into
// "&lt;" before it, the ampersand step would make "&amp;lt;" of that. Text that already looks
// escaped is treated as plain words, so "&amp;" becomes "&amp;amp;".
TEST_F(ScreenReaderTest, SsmlEscapesEveryOccurrenceOfTheFiveCharactersAndNothingElse) {
  const struct {
    std::string text;
    std::string document;
  } cases[] = {
      {"Tom & Jerry & co", "<speak>Tom &amp; Jerry &amp; co</speak>"},
      {"&amp; typed", "<speak>&amp;amp; typed</speak>"},
      {R"(a<b>c"d'e&f)", "<speak>a&lt;b&gt;c&quot;d&apos;e&amp;f</speak>"},
      {R"(<<"''">>)", "<speak>&lt;&lt;&quot;&apos;&apos;&quot;&gt;&gt;</speak>"},
      {"plain words, 4/5 = 80%; café ☕", "<speak>plain words, 4/5 = 80%; café ☕</speak>"},
      {"", "<speak></speak>"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(reader.speak_with_priority(c.text, 1)) << c.text;
    EXPECT_EQ(nvda.take_heard(), Lines{ssml_line(c.document, 1)}) << c.text;
  }
}

TEST_F(ScreenReaderTest, PrioritiesAreClampedToZeroToTwoAndAnAcceptedCallConfirmsThem) {
  // The answer is false until NVDA has accepted an SSML call, even with a client loaded and
  // running.
  EXPECT_FALSE(reader.has_priorities());
  const struct {
    int priority;
    // The priority NVDA receives after clamping: -3 becomes 0 and 9 becomes 2. The two INT32
    // limits check that the extremes are handled like any other value out of range.
    int sent;
  } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {9, 2}, {INT32_MIN, 0}, {INT32_MAX, 2}};
  for (const auto& c : cases) {
    EXPECT_TRUE(reader.speak_with_priority("x", c.priority)) << c.priority;
    EXPECT_EQ(nvda.take_heard(), Lines{ssml_line("<speak>x</speak>", c.sent)}) << c.priority;
  }
  EXPECT_TRUE(reader.has_priorities());
}

TEST_F(ScreenReaderTest, OnlyAClampedPriorityOfTwoInterruptsInTheFallbacks) {
  const struct {
    int priority;
    // True when the clamped priority is 2, so 9 counts as urgent too.
    bool urgent;
  } cases[] = {{-3, false}, {0, false}, {1, false}, {2, true}, {9, true}};
  for (const auto& c : cases) {
    // NVDA without SSML: a fresh reader learns it from the 1717 answer and speaks plainly.
    nvda.set_running(true);
    jaws_stand_in_set_running(0);
    nvda.set_answer(kSpeakSsml, 1717);
    take_jaws_heard();  // the last case's reader has just released its object
    // A reader that has met 1717 sends no more SSML, so each case needs a new one to see the SSML
    // request at all.
    Reader fresh;
    EXPECT_TRUE(fresh.speak_with_priority("Four runs", c.priority));
    // The refused SSML request is still recorded, followed by the plain speech. For -3 the clamp
    // gives 0; both urgent cases give 2.
    Lines expected = {ssml_line("<speak>Four runs</speak>", c.urgent ? 2 : std::clamp(c.priority, 0, 2))};
    // Plain speech carries no priority, so urgency is expressed by cancelling first.
    if (c.urgent) expected.push_back("cancelSpeech");
    expected.push_back("speakText Four runs");
    EXPECT_EQ(nvda.take_heard(), expected) << c.priority;
    // JAWS, while NVDA does not run.
    nvda.set_running(false);
    jaws_stand_in_set_running(1);
    EXPECT_TRUE(fresh.speak_with_priority("Four runs", c.priority));
    // The last word of the line is the interrupt flag handed to SayString; JAWS gets no separate
    // stop before an urgent text.
    EXPECT_EQ(take_jaws_heard(), Lines{std::string("SayString Four runs ") + (c.urgent ? "true" : "false")})
        << c.priority;
  }
}

TEST_F(ScreenReaderTest, NvdaAnswering1717OnceSendsEveryLaterPriorityStraightToSpeak) {
  // An accepted call first, so that has_priorities has to go from true back to false when 1717
  // arrives.
  EXPECT_TRUE(reader.speak_with_priority("first", 0));
  EXPECT_TRUE(reader.has_priorities());
  nvda.take_heard();

  nvda.set_answer(kSpeakSsml, 1717);
  EXPECT_TRUE(reader.speak_with_priority("second", 2));
  EXPECT_EQ(nvda.take_heard(), (Lines{ssml_line("<speak>second</speak>", 2), "cancelSpeech", "speakText second"}));
  EXPECT_EQ(reader.last_error(), "NVDA is older than 2024.1: no speech priorities");
  EXPECT_FALSE(reader.has_priorities());

  // Even an NVDA that would now accept SSML is not asked again.
  nvda.set_answer(kSpeakSsml, 0);
  // No SSML line may appear now, only plain speech, and priority 1 sends no cancel before it.
  EXPECT_TRUE(reader.speak_with_priority("third", 1));
  EXPECT_EQ(nvda.take_heard(), Lines{"speakText third"});
  EXPECT_FALSE(reader.has_priorities());
}

// A successful fallback returns true but leaves the SSML failure as the last error: 5 then 0 keeps
// "speakSsml returned 5". If the fallback fails as well, its message replaces the first, even the
// one about an older NVDA.
TEST_F(ScreenReaderTest, OtherSsmlFailuresFallBackEachTimeAndAFailingFallbackHasTheLastWord) {
  const struct {
    uint32_t ssml_status;
    uint32_t speak_status;
    bool result;
    const char* message;
  } cases[] = {
      {5, 0, true, "nvdaController_speakSsml returned 5"},
      {0xFFFFFFFEu, 0, true, "nvdaController_speakSsml returned -2"},
      {5, 7, false, "nvdaController_speakText returned 7"},
      {1717, 7, false, "nvdaController_speakText returned 7"},
  };
  for (const auto& c : cases) {
    // The 1717 case would keep a shared reader from sending SSML again, so no reader is carried
    // from one case to the next.
    Reader fresh;
    nvda.set_answer(kSpeakSsml, c.ssml_status);
    nvda.set_answer(kSpeakText, c.speak_status);
    EXPECT_EQ(fresh.speak_with_priority("Maiden over", 1), c.result) << c.message;
    EXPECT_EQ(nvda.take_heard(), (Lines{ssml_line("<speak>Maiden over</speak>", 1), "speakText Maiden over"}));
    EXPECT_EQ(fresh.last_error(), c.message);
    EXPECT_FALSE(fresh.has_priorities());
  }
  // A failure other than 1717 does not stop the next call from asking NVDA again.
  nvda.set_answer(kSpeakSsml, 0);
  nvda.set_answer(kSpeakText, 0);
  EXPECT_TRUE(reader.speak_with_priority("again", 1));
  EXPECT_EQ(nvda.take_heard(), Lines{ssml_line("<speak>again</speak>", 1)});
}

TEST_F(ScreenReaderTest, IsSpeakingAnswersFromNvdaAloneAndMinusOneWhenUnknown) {
  const struct {
    bool running;
    uint32_t status;
    // What NVDA would say if the query succeeds. In the third case it is true but the status is 5,
    // so the value is ignored and the answer is -1.
    bool speaking;
    int64_t answer;
  } cases[] = {
      {true, 0, true, 1}, {true, 0, false, 0}, {true, 5, true, -1}, {false, 0, true, -1},
  };
  // JAWS runs throughout to show that it is not consulted, not even while NVDA is stopped.
  jaws_stand_in_set_running(1);
  for (const auto& c : cases) {
    nvda.set_running(c.running);
    nvda.set_answer(kIsSpeaking, c.status);
    nvda.set_speaking(c.speaking);
    EXPECT_EQ(reader.is_speaking(), c.answer) << c.running << " " << c.status << " " << c.speaking;
  }
  EXPECT_TRUE(take_jaws_heard().empty());
  // Not knowing is an ordinary answer here, so it leaves no error message.
  EXPECT_EQ(reader.last_error(), "");
}

TEST_F(ScreenReaderTest, IsSpeakingAnswered1717IsNeverAskedAgain) {
  nvda.set_answer(kIsSpeaking, 1717);
  // With speaking on and the status back at 0, a second query would answer 1. The answer stays -1,
  // and a single recorded isSpeaking shows that NVDA was not called again.
  nvda.set_speaking(true);
  EXPECT_EQ(reader.is_speaking(), -1);
  nvda.set_answer(kIsSpeaking, 0);
  EXPECT_EQ(reader.is_speaking(), -1);
  EXPECT_EQ(nvda.take_heard(), Lines{"isSpeaking"});
}

TEST_F(ScreenReaderTest, NvdaLoadedButNotRunningLeavesSpeechToJawsYetCancelStillReachesNvda) {
  nvda.set_running(false);
  jaws_stand_in_set_running(1);
  EXPECT_TRUE(reader.is_running());
  EXPECT_EQ(reader.which(), "JAWS");
  // For JAWS the interrupt travels inside SayString as its flag, so no StopSpeech comes before the
  // text.
  EXPECT_TRUE(reader.speak("Caught!", true));
  EXPECT_EQ(take_jaws_heard(), Lines{"SayString Caught! true"});
  // JAWS has just been spoken to, yet the answer is still unknown, because only NVDA is ever
  // asked.
  EXPECT_EQ(reader.is_speaking(), -1);
  reader.cancel();
  // The list holds the cancel alone, so neither the speech nor the is_speaking call above left
  // anything with NVDA.
  EXPECT_EQ(nvda.take_heard(), Lines{"cancelSpeech"});
  EXPECT_EQ(take_jaws_heard(), Lines{"StopSpeech"});
  // Cancelling keeps the JAWS object for the next speech.
  EXPECT_EQ(jaws_stand_in_objects_alive(), 1);
  // The strings made for the JAWS calls have been freed again, although the object itself lives
  // on.
  EXPECT_EQ(windows_simulation_live_bstr_count(), 0);
}

TEST_F(ScreenReaderTest, CancelWithoutAJawsObjectStopsNoJawsSpeech) {
  nvda.set_running(false);
  jaws_stand_in_set_running(1);
  // Nothing has been spoken, so the reader holds no JAWS object, and cancelling does not make one
  // just to stop it.
  reader.cancel();
  EXPECT_EQ(nvda.take_heard(), Lines{"cancelSpeech"});
  EXPECT_TRUE(take_jaws_heard().empty());
  EXPECT_EQ(jaws_stand_in_objects_made(), 0);
}

TEST_F(ScreenReaderTest, WithNvdaAndJawsBothRunningEverythingGoesToNvda) {
  jaws_stand_in_set_running(1);
  EXPECT_EQ(reader.which(), "NVDA");
  EXPECT_TRUE(reader.speak("one", false));
  EXPECT_TRUE(reader.speak_with_priority("two", 2));
  nvda.set_speaking(true);
  EXPECT_EQ(reader.is_speaking(), 1);
  reader.cancel();
  // Priority 2 needs no cancel when NVDA accepts the SSML; the one cancelSpeech here comes from
  // the explicit cancel() at the end.
  EXPECT_EQ(nvda.take_heard(),
            (Lines{"speakText one", ssml_line("<speak>two</speak>", 2), "isSpeaking", "cancelSpeech"}));
  EXPECT_TRUE(take_jaws_heard().empty());
  EXPECT_EQ(jaws_stand_in_objects_made(), 0);
}

TEST_F(ScreenReaderTest, WhichAndTheReaderTestsFollowWhatRunsAtThatMoment) {
  const struct {
    bool nvda_runs;
    bool jaws_runs;
    // The screen reader flag Windows keeps for the whole system. It affects a_reader_is_on alone;
    // which, is_running and both ways of speaking ignore it.
    bool system_flag;
    // When the flag cannot be read it counts as off, so the sixth case answers false although the
    // flag is set. A running NVDA settles the question regardless, as in the last case.
    bool flag_query_fails;
    const char* which;
    bool a_reader_is_on;
  } cases[] = {
      {false, false, false, false, "", false},
      {true, false, false, false, "NVDA", true},
      {false, true, false, false, "JAWS", true},
      {true, true, false, false, "NVDA", true},
      {false, false, true, false, "", true},  // another reader: on, yet nothing to speak through
      {false, false, true, true, "", false},
      {true, false, false, true, "NVDA", true},
  };
  // One reader serves the whole loop, so an answer remembered from an earlier case would show up
  // as a mismatch.
  for (const auto& c : cases) {
    nvda.set_running(c.nvda_runs);
    jaws_stand_in_set_running(c.jaws_runs);
    windows_simulation_set_screen_reader_flag(c.system_flag);
    windows_simulation_fail_system_parameters(c.flag_query_fails);
    const bool speaks = c.nvda_runs || c.jaws_runs;
    EXPECT_EQ(reader.which(), c.which);
    EXPECT_EQ(reader.is_running(), speaks) << c.which;
    EXPECT_EQ(reader.a_reader_is_on(), c.a_reader_is_on) << c.which << " flag " << c.system_flag;
    EXPECT_EQ(reader.speak("hello", false), speaks) << c.which << " flag " << c.system_flag;
    EXPECT_EQ(reader.speak_with_priority("hello", 1), speaks) << c.which << " flag " << c.system_flag;
  }
  // Speaking with no reader running returns false without leaving a message, since nothing has
  // failed.
  EXPECT_EQ(reader.last_error(), "");
}

TEST_F(ScreenReaderTest, JawsFailuresLeaveTheirMessages) {
  nvda.set_running(false);
  jaws_stand_in_set_running(1);
  const struct {
    bool installed;
    bool creation_fails;
    bool lacks_say_string;
    const char* message;
    // How many objects one reader makes in its four speech calls. A refused creation counts as
    // none.
    int objects_made;
  } cases[] = {
      {false, false, false, "JAWS is running but FreedomSci.JawsApi is not registered", 0},
      {true, true, false, "could not make JAWS's API object", 0},
      {true, false, true, "JAWS's API has no SayString", 1},
  };
  for (const auto& c : cases) {
    jaws_stand_in_set_installed(c.installed);
    jaws_stand_in_fail_creation(c.creation_fails);
    jaws_stand_in_hide_say_string(c.lacks_say_string);
    const int made_before = jaws_stand_in_objects_made();
    Reader fresh;
    // The second round repeats both calls on the same reader, which shows that the failure gives
    // the same message again and makes no further object.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_FALSE(fresh.speak("Howzat", false)) << c.message;
      EXPECT_FALSE(fresh.speak_with_priority("Howzat", 2)) << c.message;
      EXPECT_EQ(fresh.last_error(), c.message);
    }
    // An object without SayString is kept and asked again, not made anew.
    EXPECT_EQ(jaws_stand_in_objects_made() - made_before, c.objects_made) << c.message;
  }
  // Nothing was said; the one object made went with its reader.
  EXPECT_EQ(take_jaws_heard(), Lines{"Release"});
}

TEST_F(ScreenReaderTest, AFailedSayStringReleasesTheObjectAndTheNextSpeechMakesANewOneWithoutNewCom) {
  nvda.set_running(false);
  jaws_stand_in_set_running(1);
  // Plans a single failure; the speech after it succeeds without the setting being changed.
  jaws_stand_in_fail_say_string(1);
  EXPECT_FALSE(reader.speak("Run out", false));
  EXPECT_EQ(reader.last_error(), "JAWS's SayString failed");
  // The failed call is recorded before the release: the object was asked, failed, and was then
  // given up.
  EXPECT_EQ(take_jaws_heard(), (Lines{"SayString Run out false", "Release"}));
  EXPECT_EQ(jaws_stand_in_objects_alive(), 0);

  EXPECT_TRUE(reader.speak("Not out", true));
  EXPECT_EQ(take_jaws_heard(), Lines{"SayString Not out true"});
  EXPECT_EQ(jaws_stand_in_objects_made(), 2);
  // The second object is made under the COM initialisation the first one needed, so the count
  // stays at 1.
  EXPECT_EQ(windows_simulation_com_initialize_calls(), 1);
  EXPECT_EQ(windows_simulation_live_bstr_count(), 0);
  EXPECT_EQ(reader.last_error(), "JAWS's SayString failed");
}

TEST_F(ScreenReaderTest, AThreadInAnotherApartmentStillGetsJawsAndIsAskedAgainAtTheNextCreation) {
  // Puts the thread into the multithreaded apartment before the reader first needs COM. A later
  // request for a different apartment is refused by COM, and the reader has to carry on in spite
  // of that.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  nvda.set_running(false);
  jaws_stand_in_set_running(1);
  jaws_stand_in_fail_say_string(1);
  EXPECT_FALSE(reader.speak("first", false));
  EXPECT_TRUE(reader.speak("second", false));
  EXPECT_EQ(jaws_stand_in_objects_made(), 2);
  // Unlike in the test before, the reader's initialisation is not remembered as done, so each of
  // the two object creations tries again.
  EXPECT_EQ(windows_simulation_com_initialize_calls(), 3);  // ours, then one per creation
  reader.object.reset();
  // The reader owed no CoUninitialize: the thread's own apartment stands.
  EXPECT_EQ(windows_simulation_com_apartment_depth(), 1);
  // Balances the call at the start of this test.
  CoUninitialize();
}

TEST_F(ScreenReaderTest, DestructionReleasesTheJawsObjectBeforeUninitialisingCom) {
  nvda.set_running(false);
  jaws_stand_in_set_running(1);
  EXPECT_TRUE(reader.speak("Stumps", false));
  // The reader initialised COM on this thread itself, so here, unlike in the test above, it owes
  // the matching CoUninitialize.
  EXPECT_EQ(windows_simulation_com_apartment_depth(), 1);
  // Destroys the ScreenReader while the fixture still lives, so its clean-up can be examined. COM
  // objects have to be released before the thread leaves its apartment, hence both the Release
  // line and a depth of 0 afterwards.
  reader.object.reset();
  EXPECT_EQ(take_jaws_heard(), (Lines{"SayString Stumps false", "Release"}));
  EXPECT_EQ(jaws_stand_in_objects_alive(), 0);
  EXPECT_EQ(windows_simulation_com_apartment_depth(), 0);
}

}  // namespace
