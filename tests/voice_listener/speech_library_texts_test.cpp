// The texts the listener hands the speech library (a pure piece, tested directly), and the thread
// that runs the library with a stack of a chosen size.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <string>

#include "common/sized_thread.h"
#include "voice_input/speech_library_texts.h"

namespace {

using namespace quillmere;

// These tests pin down how model paths, prompts and languages are checked or cut before the speech
// library sees them, and how SizedThread and the thread count limit behave. A path that does not
// fit is refused whole, since a shortened one would name another file, while a prompt or language
// is cut. The cuts work in bytes but must not split a UTF-8 character, hence the two-byte letters.
TEST(SpeechLibraryTexts, AModelPathFitsWhenTheLibraryCanLogItAndItNamesOneFile) {
  // The NUL cases give their length (9 + 1 + 4 = 14), because a string built from the bare literal
  // would stop at the NUL.
  const struct {
    std::string path;
    bool fits;
  } cases[] = {
      {"", true},
      {std::string(kLongestLoggedText, 'm'), true},
      {std::string(kLongestLoggedText + 1, 'm'), false},
      {std::string("model.bin\0.old", 14), false},
      {std::string("\0", 1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(model_path_fits(c.path), c.fits) << c.path.size();
}

TEST(SpeechLibraryTexts, APromptKeepsItsEndAndALanguageItsStartOnCharacterBoundaries) {
  std::string accented;  // two bytes a character
  for (size_t i = 0; i < kLongestPrompt; ++i) accented += "\u00e9";
  const std::string short_prompt = "over, wicket";
  EXPECT_EQ(usable_prompt(short_prompt), short_prompt);
  EXPECT_EQ(usable_prompt(std::string(kLongestPrompt, 'p')), std::string(kLongestPrompt, 'p'));
  EXPECT_EQ(usable_prompt("x" + std::string(kLongestPrompt, 'p')), std::string(kLongestPrompt, 'p'));
  // An odd cut would fall inside a character: the whole character goes.
  EXPECT_EQ(usable_prompt(accented + "!"), accented.substr(accented.size() - kLongestPrompt + 2) + "!");
  // Without the extra byte the even limit falls between two characters, so the full length is
  // kept.
  EXPECT_EQ(usable_prompt(accented), accented.substr(accented.size() - kLongestPrompt));

  EXPECT_EQ(loggable_language("en"), "en");
  EXPECT_EQ(loggable_language(std::string(5000, 'x')), std::string(kLongestLoggedText, 'x'));
  // After the x an odd number of bytes is left, so the last half character is dropped and the
  // result is one byte under the limit.
  EXPECT_EQ(loggable_language("x" + accented), "x" + accented.substr(0, kLongestLoggedText - 2));
}

TEST(SizedThread, RunsItsBodyOnAStackOfAtLeastTheSizeAsked) {
  constexpr size_t kAsked = 3u << 20;
  size_t stack = 0;
  // The body writes stack by reference from the new thread, so the value may be read only after
  // join. A failed ASSERT in it leaves just the body; stack then stays 0 and the size check fails.
  SizedThread thread = SizedThread::start(kAsked, [&] {
#if defined(_WIN32)
    ULONG_PTR lowest = 0, highest = 0;  // the thread's whole reserved stack
    GetCurrentThreadStackLimits(&lowest, &highest);
    stack = highest - lowest;
#else
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
#endif
  });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_FALSE(thread.joinable());
  EXPECT_GE(stack, kAsked);
}

TEST(SizedThread, ThreadCountsNeverExceedTheLogicalProcessors) {
  const int processors = logical_processors();
  ASSERT_GT(processors, 0);
  // Only the upper end is limited: zero and negative counts come back unchanged.
  for (const int count : {INT32_MIN, -1, 0, 1, processors, processors + 1, INT32_MAX})
    EXPECT_EQ(at_most_logical_processors(count), std::min(count, processors)) << count;
}

}  // namespace
