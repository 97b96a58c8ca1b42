// VoiceListener with a recording whisper.dll: folder rules, what reaches whisper, the state machine,
// capture on miniaudio's Null device, and destruction while a transcription runs.
#include <gtest/gtest.h>

#include <whisper.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <thread>

#include "listener_test_support.hpp"
#include "windows_simulation.h"

using namespace voice_listener_test;

namespace {

// Each test drives a VoiceListener through open, hear or start and stop, then waits for its
// transcription thread before it reads text, error and state. Most open the recording whisper.dll,
// whose log shows what reached the library and whose controls can hold a transcription or make it
// fail. The states seen are 0 idle, 1 recording, 2 transcribing, 3 text ready and -1 failed. The
// library's log and controls outlast a single listener, so counts are compared with earlier ones
// and a control has to be put back after use.
TEST(VoiceListenerOpen, FolderAndLibraryPathRules) {
  // The folder gets a slash unless it already ends in either kind, so an empty folder becomes "/".
  // Windows error 126 means that the module was not found. The last folder does hold a
  // whisper.dll, but one that is turned down after loading, with a message of its own.
  const struct {
    std::string folder;
    bool opens;
    std::string error;
  } cases[] = {
      {"C:/voice", false, "whisper.dll could not be opened in C:/voice/ (error 126)"},
      {"C:\\voice\\", false, "whisper.dll could not be opened in C:\\voice\\ (error 126)"},
      {"", false, "whisper.dll could not be opened in / (error 126)"},
      {kRecordingDir, true, ""},
      {kRecordingDir + "/", true, ""},
      {kRecordingDir + "\\", true, ""},
      {kNotWhisperDir, false, "that whisper.dll is not the one the game expects"},
  };
  for (const auto& c : cases) {
    ObjectRef l = make("VoiceListener");
    EXPECT_EQ(open(l, c.folder, kModel), c.opens) << c.folder;
    EXPECT_EQ(call(l, "is_open").booleanize(), c.opens) << c.folder;
    EXPECT_EQ(text(call(l, "last_error")), c.error) << c.folder;
  }
}

// The folder's UTF-8 text reaches the loader as the same folder, letters beyond ASCII included.
TEST(VoiceListenerOpen, AFolderNamedInLettersBeyondAsciiOpens) {
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / u8"h\u00f6ren-\u8a00";
  // A folder left by an interrupted run would make the copy fail, because copying without an
  // overwrite option reports files that already exist.
  std::filesystem::remove_all(folder);
  std::filesystem::copy(kRecordingDir, folder, std::filesystem::copy_options::recursive);
  // The path is handed over as UTF-8 bytes whatever the system's own narrow encoding is.
  const std::u8string utf8 = folder.u8string();
  ObjectRef l = make("VoiceListener");
  EXPECT_TRUE(open(l, std::string(utf8.begin(), utf8.end()), kModel));
  EXPECT_EQ(text(call(l, "last_error")), "");
  // The listener has to let go of the library first, as Windows does not delete a DLL that is
  // loaded.
  l.reset();
  std::error_code ignored;
  // The error_code form keeps a failed clean-up from throwing and failing the test.
  std::filesystem::remove_all(folder, ignored);
}

TEST(VoiceListenerOpen, AfterAFailedOpenTheNextTriesAgain) {
  ObjectRef l = make("VoiceListener");
  // This failure must leave the listener as if it had never been opened, or the next call would
  // not load the right folder.
  EXPECT_FALSE(open(l, "C:/voice", kModel));
  EXPECT_TRUE(open(l, kRecordingDir, kModel));
  EXPECT_TRUE(call(l, "is_open").booleanize());
}

TEST(VoiceListenerOpen, LoadsTheModelOnceWithoutTheGpuAndSilencesTheLibrary) {
  RecordingWhisper whisper;
  // The counts may already include earlier tests, so the checks below look at the difference.
  const int inits = whisper.log().init_calls, log_sets = whisper.log().log_set_calls;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  ASSERT_TRUE(hear(l, 8000));  // waits for the model load
  EXPECT_EQ(settled_state(l), 3);
  ASSERT_TRUE(hear(l, 8000));
  EXPECT_EQ(settled_state(l), 3);
  // Two utterances with a single init show that the context is kept between transcriptions.
  EXPECT_EQ(whisper.log().init_calls - inits, 1);
  EXPECT_FALSE(whisper.log().init_use_gpu);
  EXPECT_EQ(std::string(whisper.log().init_path), kModel);
  EXPECT_EQ(whisper.log().log_set_calls - log_sets, 1);
  EXPECT_TRUE(whisper.log().log_callback_given);
  EXPECT_FALSE(whisper.log().log_user_data_given);
}

TEST(VoiceListenerOpen, ASecondOpenKeepsTheFirstLibraryAndModel) {
  RecordingWhisper whisper;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel, 3));
  // Once open, a further open reports success but ignores its folder, model and thread count; the
  // path and the 3 threads logged below are still those of the first call.
  EXPECT_TRUE(open(l, "C:/elsewhere", "other.bin", 7));
  EXPECT_EQ(text(call(l, "last_error")), "");
  ASSERT_TRUE(hear(l, 8000));
  EXPECT_EQ(settled_state(l), 3);
  EXPECT_EQ(std::string(whisper.log().init_path), kModel);
  EXPECT_EQ(whisper.log().n_threads, 3);
}

TEST(VoiceListenerRecognition, ThreadsBelowOneBecomeFourAndNoneExceedTheLogicalProcessors) {
  RecordingWhisper whisper;
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when it cannot tell, and every expected value below would
  // then be wrong.
  ASSERT_GT(processors, 0);
  const auto bounded = [&](int count) { return std::min(count, processors); };
  // With 8 logical processors, 0 and -3 give 4, 6 stays 6, and 9 or 48000 give 8. With 2
  // processors even the default of 4 comes down to 2.
  const std::pair<int, int> cases[] = {{0, bounded(4)},          {-3, bounded(4)},
                                       {1, 1},                   {6, bounded(6)},
                                       {processors + 1, processors}, {48000, processors},
                                       {INT32_MAX, processors},   {INT32_MIN, bounded(4)}};
  for (const auto& [given, used] : cases) {
    // A new listener is needed for each count, because a second open on the same one would keep
    // the first count.
    ObjectRef l = make("VoiceListener");
    ASSERT_TRUE(open(l, kRecordingDir, kModel, given));
    ASSERT_TRUE(hear(l, 8000));
    EXPECT_EQ(settled_state(l), 3);
    EXPECT_EQ(whisper.log().n_threads, used) << given;
  }
}

TEST(VoiceListenerRecognition, WhisperGetsTheGreedySettingsLanguageAndPrompt) {
  RecordingWhisper whisper;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  // An empty language reaches whisper as "auto", and an empty prompt is not passed at all.
  const struct {
    std::string language, prompt;
    std::string whisper_language;
    bool prompt_given;
  } cases[] = {{"", "", "auto", false}, {"en", "cricket: over, wicket", "en", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(hear(l, 8000, c.language, c.prompt));
    ASSERT_EQ(settled_state(l), 3);
    // This refers to the library's own log, which the next transcription overwrites, so it is read
    // only after the state has settled.
    const RecordingWhisperLog& r = whisper.log();
    EXPECT_EQ(r.full_default_params_strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_TRUE(r.context_is_ours);
    EXPECT_EQ(std::string(r.language), c.whisper_language);
    EXPECT_EQ(r.prompt_given, c.prompt_given);
    EXPECT_EQ(std::string(r.prompt), c.prompt);
    EXPECT_TRUE(!r.translate && r.no_context && r.no_timestamps && r.single_segment && r.suppress_blank);
    EXPECT_TRUE(!r.print_special && !r.print_progress && !r.print_realtime && !r.print_timestamps);
    EXPECT_TRUE(r.default_kept);
  }
}

TEST(VoiceListenerRecognition, UtteranceLengthRules) {
  // Shorter than 0.25 s: no words and no whisper call; shorter than 1.1 s: padded with silence;
  // longer than 30 s: the first 30 s.
  const struct {
    int samples;
    bool whisper_called;
    int whisper_samples;
    std::string text;
  } cases[] = {
      {0, false, 0, ""},          {3999, false, 0, ""},     {4000, true, 17600, "Hello world"},
      {8000, true, 17600, "Hello world"}, {17600, true, 17600, "Hello world"}, {20000, true, 20000, "Hello world"},
      {40 * kRate, true, 30 * kRate, "Hello world"},
  };
  RecordingWhisper whisper;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  for (const auto& c : cases) {
    const int calls_before = whisper.log().full_calls;
    ASSERT_TRUE(hear(l, c.samples));
    // An utterance that is too short still ends in state 3, as a success with empty text, not as a
    // failure.
    EXPECT_EQ(settled_state(l), 3) << c.samples;
    EXPECT_EQ(whisper.log().full_calls - calls_before, c.whisper_called ? 1 : 0) << c.samples;
    if (c.whisper_called) {
      EXPECT_EQ(whisper.log().n_samples, c.whisper_samples) << c.samples;
      // The test tone is never exactly zero, so the last sound marks where the real samples end.
      // For 8000 samples whisper gets 17600 with the last sound at 8000, which shows that the
      // silence is added after the speech.
      EXPECT_EQ(whisper.log().samples_up_to_last_sound, std::min(c.samples, 30 * kRate)) << c.samples;
    }
    EXPECT_EQ(text(call(l, "take_text")), c.text) << c.samples;
    // Taking the text returns the listener to idle, even when the text is empty.
    EXPECT_EQ(state_of(l), 0);
    EXPECT_EQ(text(call(l, "take_text")), "");  // taken once only
  }
}

TEST(VoiceListenerRecognition, AFailedTranscriptionReportsAndEndsInMinusOne) {
  RecordingWhisper whisper;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  // The code stays set in the library until it is changed.
  whisper.fail_with(-7);
  ASSERT_TRUE(hear(l, 8000));
  EXPECT_EQ(settled_state(l), -1);
  EXPECT_EQ(text(call(l, "last_error")), "the words could not be worked out");
  // Without this the next transcription would fail as well, here and in later tests that use the
  // same library.
  whisper.fail_with(0);
  ASSERT_TRUE(hear(l, 8000));  // hear leaves the earlier message in place
  EXPECT_EQ(settled_state(l), 3);
  EXPECT_EQ(text(call(l, "last_error")), "the words could not be worked out");
  EXPECT_EQ(text(call(l, "take_text")), "Hello world");
}

TEST(VoiceListenerRecognition, AModelThatCannotBeLoadedIsReportedByTheLoaderAndEveryTranscription) {
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kSpeechDir + "/no such model.bin"));
  // The model loads on another thread after open has returned true, so the message has to be
  // waited for.
  EXPECT_TRUE(eventually([&] { return text(call(l, "last_error")) == "the voice model could not be loaded"; }));
  // A failed load sets only the message; the state turns to -1 when an utterance needs the model.
  EXPECT_EQ(state_of(l), 0);
  for (int samples : {4000, 8000}) {
    ASSERT_TRUE(hear(l, samples));
    EXPECT_EQ(settled_state(l), -1);
    EXPECT_EQ(text(call(l, "last_error")), "the voice model could not be loaded");
  }
  ASSERT_TRUE(hear(l, 3999));  // too short to need the model
  EXPECT_EQ(settled_state(l), 3);
}

TEST(VoiceListenerRecognition, AModelPathTheLibraryCouldNotTakeNeverReachesIt) {
  // The library logs the path into a line of fixed size and dies on a longer one; a NUL would cut
  // the path short and name another file.
  RecordingWhisper whisper;
  const std::string cases[] = {kModel + "/" + std::string(1010, 'd'), std::string(5000, '/'),
                               kModel + std::string(1, '\0') + ".old", std::string(1, '\0')};
  for (const std::string& model : cases) {
    // The count is taken before open, since loading starts there and an init call could otherwise
    // be missed.
    const int inits = whisper.log().init_calls;
    ObjectRef l = make("VoiceListener");
    // The path is made into a godot::String directly because S passes a C string, which would end
    // at the NUL and turn two of these cases into ordinary paths.
    ASSERT_TRUE(call(l, "open", {S(kRecordingDir), godot::String(model), 2}).booleanize());
    EXPECT_TRUE(eventually([&] { return text(call(l, "last_error")) == "the voice model could not be loaded"; }));
    ASSERT_TRUE(hear(l, 8000));
    EXPECT_EQ(settled_state(l), -1) << model.size();
    EXPECT_EQ(text(call(l, "last_error")), "the voice model could not be loaded");
    // An unchanged count shows that the path was refused before the library was called, not by the
    // library.
    EXPECT_EQ(whisper.log().init_calls, inits) << model.size();
  }
  // The longest path it is given.
  const std::string longest = kSpeechDir + "/" + std::string(896 - kSpeechDir.size() - 1, 'm');
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, longest));
  ASSERT_TRUE(hear(l, 8000));
  EXPECT_EQ(settled_state(l), -1);
  EXPECT_EQ(whisper.log().init_path_bytes, 896);
}

TEST(VoiceListenerRecognition, TheLibraryGetsTheEndOfALongPromptAndTheStartOfALongLanguage) {
  RecordingWhisper whisper;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  std::string accented;
  for (int i = 0; i < 20000; ++i) accented += "\u00e9";
  // A prompt keeps its last 2048 bytes and a language its first 896. prompt_end is compared over
  // at most 63 bytes: in the last case 58 bytes, or 29 accented letters, and the 5 bytes of "
  // end.".
  const struct {
    std::string prompt, language;
    int prompt_bytes, language_bytes;
    std::string prompt_end;
  } cases[] = {
      {"cricket", "en", 7, 2, "cricket"},
      {std::string(2048, 'p'), "en", 2048, 2, std::string(63, 'p')},
      {std::string(100000, 'p') + " end", "en", 2048, 2, std::string(59, 'p') + " end"},
      // Cut on a character boundary: 1021 whole characters of two bytes, then " end.".
      {accented + " end.", std::string(5000, 'x'), 2047, 896, accented.substr(0, 58) + " end."},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(hear(l, 8000, c.language, c.prompt));
    ASSERT_EQ(settled_state(l), 3);
    const RecordingWhisperLog& r = whisper.log();
    EXPECT_EQ(r.prompt_bytes, c.prompt_bytes) << c.prompt.size();
    EXPECT_EQ(std::string(r.prompt_end), c.prompt_end) << c.prompt.size();
    EXPECT_EQ(r.language_bytes, c.language_bytes) << c.prompt.size();
  }
}

TEST(VoiceListenerStates, BeforeOpenNothingStarts) {
  ObjectRef l = make("VoiceListener");
  EXPECT_FALSE(call(l, "start").booleanize());
  // Only start is checked for a message; hear and stop show their refusal in the return value, and
  // the state stays 0 instead of becoming -1.
  EXPECT_EQ(text(call(l, "last_error")), "the voice library is not open");
  EXPECT_FALSE(hear(l, 8000));
  EXPECT_FALSE(call(l, "stop", {S(""), S("")}).booleanize());
  EXPECT_EQ(state_of(l), 0);
  EXPECT_EQ(call(l, "heard_s").to_float(), 0.0);
  EXPECT_EQ(call(l, "last_ms").to_int(), 0);
}

TEST(VoiceListenerStates, AnOldProcessorRefusalLeavesTheListenerClosed) {
  // The processor check itself is covered in processor_check_test.cpp; this is what follows it.
  WindowsSimulationCpuidLeaf leaves[] = {{0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1u << 0, 0}};
  // The processor reports leaf 1 as its highest, SSE3 as its only feature there and no saved
  // register state, so it has neither AVX2 nor FMA.
  windows_simulation_set_processor(leaves, 2, 0);
  ObjectRef l = make("VoiceListener");
  // An EXPECT, unlike an ASSERT, goes on after a failure, so the reset on the next line is
  // reached.
  EXPECT_FALSE(open(l, kOldBackendDir, kModel));
  // This test has no fixture to clean up after it; a simulation left in place would make later
  // tests see the old processor.
  windows_simulation_set_processor(nullptr, -1, 0);
  EXPECT_FALSE(call(l, "is_open").booleanize());
  EXPECT_FALSE(call(l, "start").booleanize());
  // start replaces the message about the old processor with its own.
  EXPECT_EQ(text(call(l, "last_error")), "the voice library is not open");
}

TEST(VoiceListenerStates, WhileWorkingANewUtteranceIsRefusedAndTheResultWaits) {
  RecordingWhisper whisper;
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  // The hold must come before hear, or the transcription could finish before the state is looked
  // at.
  whisper.hold(true);
  // The expected call number is worked out before hear, because afterwards the count may already
  // have gone up.
  const int entered = whisper.log().full_calls + 1;
  ASSERT_TRUE(hear(l, 8000));
  // From here on the utterance is known to be inside whisper, which the checks of state 2 and of
  // heard_s depend on.
  whisper.wait_entered(entered);
  EXPECT_EQ(state_of(l), 2);
  EXPECT_FALSE(call(l, "start").booleanize());
  EXPECT_EQ(text(call(l, "last_error")), "still working out the last words");
  call(l, "set_device", {S("")});
  EXPECT_FALSE(hear(l, 8000));
  EXPECT_FALSE(call(l, "stop", {S(""), S("")}).booleanize());
  // Asking too early gives an empty text and must not use up the result, which is still taken at
  // the end.
  EXPECT_EQ(text(call(l, "take_text")), "");
  call(l, "cancel");  // only closes the capture: the recognition goes on
  EXPECT_EQ(state_of(l), 2);
  EXPECT_EQ(call(l, "heard_s").to_float(), 0.0);  // the transcription has taken the utterance
  whisper.hold(false);
  EXPECT_EQ(settled_state(l), 3);
  // A transcription that succeeds does not clear the message left by the refused start.
  EXPECT_EQ(text(call(l, "last_error")), "still working out the last words");
  EXPECT_EQ(text(call(l, "take_text")), "Hello world");
  EXPECT_EQ(state_of(l), 0);
}

TEST(VoiceListenerStates, FreeingTheListenerDuringATranscriptionWaitsForIt) {
  // The test has opened the library itself, so the log can still be read once the listener is
  // gone.
  RecordingWhisper whisper;
  const int returns = whisper.log().full_returns, frees = whisper.log().frees;
  {
    ObjectRef l = make("VoiceListener");
    ASSERT_TRUE(open(l, kRecordingDir, kModel));
    whisper.hold(true);
    const int entered = whisper.log().full_calls + 1;
    ASSERT_TRUE(hear(l, 8000));
    whisper.wait_entered(entered);
    // The release has to come from another thread: this one blocks in the destructor below, and
    // with the transcription still held neither would ever finish. The 50 ms give the destructor
    // time to start waiting first.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      whisper.hold(false);
    });
    l = ObjectRef();  // the destructor waits for the transcription, then frees the context
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // the block closes.
    release.join();
  }
  EXPECT_EQ(whisper.log().full_returns - returns, 1);
  EXPECT_EQ(whisper.log().frees - frees, 1);
  // The counts alone would also match a context freed too early; this checks the order of the two
  // events.
  EXPECT_TRUE(whisper.log().freed_after_full_returned);
}

// ---- capture on miniaudio's Null device ----

TEST(VoiceListenerCapture, RecordsFromTheNullDeviceAndRecognisesOnStop) {
  RecordingWhisper whisper;
  // An empty name, an unknown name and the Null device's own name must all lead to a recording, so
  // a microphone that has gone missing does not stop start.
  for (const std::string device : {"", "no such microphone", "NULL Capture Device"}) {
    ObjectRef l = make("VoiceListener");
    ASSERT_TRUE(open(l, kRecordingDir, kModel));
    call(l, "set_device", {S(device)});
    ASSERT_TRUE(call(l, "start").booleanize()) << device << ": " << text(call(l, "last_error"));
    EXPECT_EQ(state_of(l), 1);
    // The wait goes past 0.25 s because a shorter recording would never reach whisper and would
    // give an empty text.
    EXPECT_TRUE(eventually([&] { return call(l, "heard_s").to_float() >= 0.3; })) << device;
    EXPECT_TRUE(call(l, "stop", {S(""), S("")}).booleanize());
    EXPECT_EQ(settled_state(l), 3);
    EXPECT_EQ(call(l, "heard_s").to_float(), 0.0);
    EXPECT_EQ(text(call(l, "take_text")), "Hello world");  // the Null device records silence
    EXPECT_EQ(whisper.log().samples_up_to_last_sound, 0);
    // The recording has already been handed over, so a second stop has nothing to work on.
    EXPECT_FALSE(call(l, "stop", {S(""), S("")}).booleanize());
  }
}

TEST(VoiceListenerCapture, StartEmptiesTextAndErrorAndARepeatedStartRecordsAnew) {
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  // This text is deliberately not taken, so that start has an earlier result to throw away.
  ASSERT_TRUE(hear(l, 8000));
  ASSERT_EQ(settled_state(l), 3);
  EXPECT_TRUE(call(l, "start").booleanize());
  EXPECT_EQ(text(call(l, "take_text")), "");
  EXPECT_EQ(state_of(l), 1);
  EXPECT_TRUE(eventually([&] { return call(l, "heard_s").to_float() > 0.0; }));
  // Unlike a start during a transcription, a start during a recording is accepted and the state
  // stays 1.
  EXPECT_TRUE(call(l, "start").booleanize());
  EXPECT_EQ(state_of(l), 1);
  call(l, "cancel");
  EXPECT_EQ(state_of(l), 0);
  EXPECT_EQ(call(l, "heard_s").to_float(), 0.0);
  // cancel dropped the recording without transcribing it, so stop finds nothing.
  EXPECT_FALSE(call(l, "stop", {S(""), S("")}).booleanize());
}

TEST(VoiceListenerCapture, FreeingTheListenerWhileListeningClosesTheDevice) {
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kRecordingDir, kModel));
  ASSERT_TRUE(call(l, "start").booleanize());
  // Waiting for the first samples makes sure that the device is really delivering when the
  // listener is freed.
  EXPECT_TRUE(eventually([&] { return call(l, "heard_s").to_float() > 0.0; }));
  // Nothing is checked afterwards: the test passes when the destructor returns without hanging or
  // crashing.
  l = ObjectRef();
}

}  // namespace
