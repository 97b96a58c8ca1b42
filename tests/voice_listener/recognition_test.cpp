// VoiceListener with the real whisper library and the small random-weight model: the model says one
// word (" w1") per 30 s window it works on, so the text shows how much of an utterance reached it.
#include <gtest/gtest.h>

#include "listener_test_support.hpp"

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
