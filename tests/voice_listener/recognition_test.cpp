// VoiceListener with the real whisper library and the small random-weight model: the model says one
// word (" w1") per 30 s window it works on, so the text shows how much of an utterance reached it.
#include <gtest/gtest.h>

#include "listener_test_support.h"

using namespace voice_listener_test;

namespace {

TEST(VoiceListenerWithWhisper, RecognisesShortAndCappedLongUtterances) {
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
