// VoiceListener with the real whisper library and the small random-weight model: the model says one
// word (" w1") per 30 s window it works on, so the text shows how much of an utterance reached it.
#include <gtest/gtest.h>

#include <whisper.h>

#include <climits>
#include <vector>

#include "common/sized_thread.h"
#include "listener_test_support.hpp"
#include "non_ascii_folder.hpp"
#include "voice_input/speech_library_texts.h"

using namespace voice_listener_test;

namespace {

TEST(VoiceListenerWithWhisper, RecognisesShortAndCappedLongUtterances) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "several transcriptions with the real library";
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kSpeechDir, kModel, 2)) << text(call(l, "last_error"));
  // 40 s would be two windows (" w1 w1"), but only the first 30 s are heard.
  for (int samples : {kRate / 2, 5 * kRate, 40 * kRate}) {
    ASSERT_TRUE(hear(l, samples));
    ASSERT_EQ(settled_state(l), 3) << samples << ": " << text(call(l, "last_error"));
    EXPECT_EQ(text(call(l, "take_text")), " w1") << samples;
    EXPECT_GE(call(l, "last_ms").to_int(), 0);
  }
  EXPECT_EQ(text(call(l, "last_error")), "");
}

// The folder and the model path arrive as UTF-8 text; Windows' narrow file functions would read them
// in the ANSI code page, which holds neither letter of the folder's name.
TEST(VoiceListenerWithWhisper, AFolderNamedInAnyScriptOpensAndHearsAsAnAsciiOneDoes) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "transcriptions with the real library";
  const NonAsciiCopy copied(kSpeechDir, "speech");
  for (const std::string& folder : {kSpeechDir, copied.path()}) {
    ObjectRef l = make("VoiceListener");
    const godot::String model = godot::String::utf8((folder + "/model.bin").c_str());
    ASSERT_TRUE(call(l, "open", {godot::String::utf8(folder.c_str()), model, 2}).booleanize())
        << folder << ": " << text(call(l, "last_error"));
    ASSERT_TRUE(hear(l, kRate));
    ASSERT_EQ(settled_state(l), 3) << folder << ": " << text(call(l, "last_error"));
    EXPECT_EQ(text(call(l, "take_text")), " w1") << folder;
  }
}

TEST(VoiceListenerWithWhisper, AShortUtteranceKeepsTheLastTime) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "several transcriptions with the real library";
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kSpeechDir, kModel, 2));
  ASSERT_TRUE(hear(l, 2 * kRate));
  ASSERT_EQ(settled_state(l), 3);
  const int64_t last_ms = call(l, "last_ms").to_int();
  ASSERT_TRUE(hear(l, 100));
  EXPECT_EQ(settled_state(l), 3);
  EXPECT_EQ(text(call(l, "take_text")), "");
  EXPECT_EQ(call(l, "last_ms").to_int(), last_ms);
}

TEST(VoiceListenerWithWhisper, AFileThatIsNoModelCannotBeLoaded) {
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kSpeechDir, kSpeechDir + "/jfk.mp3", 2));
  ASSERT_TRUE(hear(l, kRate));
  EXPECT_EQ(settled_state(l), -1);
  EXPECT_EQ(text(call(l, "last_error")), "the voice model could not be loaded");
}

TEST(VoiceListenerWithWhisper, AModelPathTheLibraryCouldNotTakeIsAModelThatCannotBeLoaded) {
  // A path longer than the library's log line used to kill the process; the text before a NUL
  // names another file (here the real model).
  const std::string cases[] = {kSpeechDir + "/" + std::string(1010, 'd'), kModel + std::string(1, '\0') + ".old"};
  for (const std::string& model : cases) {
    ObjectRef l = make("VoiceListener");
    ASSERT_TRUE(call(l, "open", {S(kSpeechDir), godot::String(model), 2}).booleanize());
    ASSERT_TRUE(hear(l, kRate));
    EXPECT_EQ(settled_state(l), -1) << model.size();
    EXPECT_EQ(text(call(l, "last_error")), "the voice model could not be loaded");
  }
}

TEST(VoiceListenerWithWhisper, APromptOfAnyLengthIsRecognisedWithWhatTheRecogniserCanUse) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "several transcriptions with the real library";
  std::string accented;
  for (int i = 0; i < 20000; ++i) accented += "\u00e9";
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kSpeechDir, kModel, 2));
  for (const std::string& prompt : {accented, std::string(1000000, 'a')}) {
    ASSERT_TRUE(call(l, "hear", {utterance(kRate), S(""), godot::String(prompt)}).booleanize());
    EXPECT_EQ(settled_state(l), 3) << prompt.size() << ": " << text(call(l, "last_error"));
  }
}

TEST(VoiceListenerWithWhisper, AHugeThreadCountRecognisesOnTheMachinesProcessors) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "a transcription with the real library";
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kSpeechDir, kModel, INT32_MAX));
  ASSERT_TRUE(hear(l, kRate));
  EXPECT_EQ(settled_state(l), 3) << text(call(l, "last_error"));
  l = ObjectRef();  // frees the context without waiting for a horde of threads
}

// The listener's threads have a stack of their own choosing; the library must still get through
// the longest prompt it is given on the 1 MiB that a new thread has by default on Windows.
TEST(VoiceListenerWithWhisper, TheLongestPromptPassedOnFitsTheWindowsDefaultThreadStack) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "transcriptions with the real library";
  constexpr size_t kWindowsDefaultStack = 1u << 20;
  const OpenedLibrary whisper(kSpeechDir + "/whisper.dll");
  ASSERT_NE(whisper.handle, nullptr) << godot_engine::library_error();
  const auto log_set = whisper.get<decltype(&whisper_log_set)>("whisper_log_set");
  const auto context_params =
      whisper.get<decltype(&whisper_context_default_params)>("whisper_context_default_params");
  const auto init = whisper.get<decltype(&whisper_init_from_file_with_params)>("whisper_init_from_file_with_params");
  const auto full_params = whisper.get<decltype(&whisper_full_default_params)>("whisper_full_default_params");
  const auto full = whisper.get<decltype(&whisper_full)>("whisper_full");
  const auto free_context = whisper.get<decltype(&whisper_free)>("whisper_free");
  log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params cp = context_params();
  cp.use_gpu = false;
  whisper_context* context = init(kModel.c_str(), cp);
  ASSERT_NE(context, nullptr);
  const std::vector<float> samples(17600, 0.25f);
  // The tokeniser recurses once per byte of a run of one kind of character, whatever the kind.
  const auto repeated = [](const std::string& unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  for (const std::string& given : {repeated("a", 100000), repeated("\u00e9", 50000), repeated(".", 100000),
                                   repeated("\U0001F3CF", 30000), repeated(" ", 100000)}) {
    const std::string prompt = quillmere::usable_prompt(given);
    ASSERT_GE(prompt.size(), quillmere::kLongestPrompt - 3);
    int result = -1;
    quillmere::SizedThread thread = quillmere::SizedThread::start(kWindowsDefaultStack, [&] {
      whisper_full_params p = full_params(WHISPER_SAMPLING_GREEDY);
      p.n_threads = 1;
      p.no_context = true;
      p.single_segment = true;
      p.print_progress = false;
      p.initial_prompt = prompt.c_str();
      p.language = "en";
      result = full(context, p, samples.data(), static_cast<int>(samples.size()));
    });
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_EQ(result, 0) << given.size();
  }
  free_context(context);
}

TEST(VoiceListenerWithWhisper, FreeingTheListenerDuringATranscriptionWaitsForIt) {
  ObjectRef l = make("VoiceListener");
  ASSERT_TRUE(open(l, kSpeechDir, kModel, 2));
  ASSERT_TRUE(hear(l, 5 * kRate));
  EXPECT_EQ(state_of(l), 2);
  l = ObjectRef();
}

}  // namespace

namespace {

TEST(VoiceListenerInTheHost, HearsASpeechFileThatAnEarlierStepDecodedAndKept) {
  const std::string script =
      R"({"new": "VoiceListener", "as": "l"})" "\n"
      R"({"call": "l", "method": "open", "args": [{"String": ")" + kSpeechDir + R"("}, {"String": ")" + kModel +
      R"("}, {"int": 2}]})" "\n"
      R"({"simulate": "decode_audio", "args": [{"String": ")" + kSpeechDir +
      R"(/jfk.mp3"}, {"int": 16000}], "keep": "speech"})" "\n"
      R"({"call": "l", "method": "hear", "args": [{"kept": "speech"}, {"String": ""}, {"String": ""}]})" "\n"
      R"({"call": "l", "method": "hear", "args": [{"kept": "nothing"}, {"String": ""}, {"String": ""}]})" "\n";
  const HostRun run = run_host({}, script);
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.lines[1], R"({"ok":{"bool":true}})");
  EXPECT_EQ(run.lines[2], R"({"ok":{"kept":"speech","type":"PackedFloat32Array"}})");
  EXPECT_EQ(run.lines[3], R"({"ok":{"bool":true}})");
  EXPECT_EQ(run.lines[4], R"({"error":"bad step: nothing kept as nothing"})");
}

}  // namespace
