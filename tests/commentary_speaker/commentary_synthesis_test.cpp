// The pure steps of a commentary line: text to tokens, lengths, the seeded noise, the cut and fade.
// Noise values are compared bit for bit with those the model generator works out on its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "expected_build.h"
#include "speech_output/commentary_synthesis.h"

using namespace quillmere;
using quillmere_test::kOtherBuild;
using quillmere_test::kThisBuild;

namespace {

// Pins down the steps that turn a commentary line into samples, largely as tables of input and
// exact result walked in a loop. Text is tagged, decoded and mapped to tokens; a predicted
// duration is divided by the speed and becomes a sample count and a frame count; voice and text
// give the seed from which noise is drawn; the finished wave is cut and faded. These steps are
// called directly with plain values, so no model is needed. The last test alone goes through
// synthesize, with requests that are refused early.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Reads the file afresh on each call. If it is absent or malformed, parse throws, so the calling
// test fails instead of passing with nothing compared.
nlohmann::json known_answers() {
  std::ifstream in(std::string(QUILLMERE_COMMENTARY_MODELS) + "/noise_known_answers.json");
  return nlohmann::json::parse(in);
}

// Each token equals its code point, so expected tokens can be written as text. The size matters: a
// code point at or past it gives no token.
std::vector<int64_t> identity_indexer(size_t size) {
  std::vector<int64_t> indexer(size);
  for (size_t i = 0; i < size; ++i) indexer[i] = static_cast<int64_t>(i);
  return indexer;
}

std::vector<int64_t> codes_of(std::u32string text) { return {text.begin(), text.end()}; }

// The decision looks at one byte, not at a character or past trailing spaces. "Out " ends in a
// space and the accented e in byte 0xA9, so both get a full stop, as do a hyphen and the empty
// text.
TEST(CommentaryText, EndPunctuationIsAddedUnlessTheLastByteIsAClosingMark) {
  const struct {
    std::string text;
    std::string tagged;
  } cases[] = {
      {"Four", "<en>Four.</en>"},          {"Six!", "<en>Six!</en>"},
      {"Out ", "<en>Out .</en>"},          {"Caf\xC3\xA9", "<en>Caf\xC3\xA9.</en>"},
      {"", "<en>.</en>"},                  {"Why?", "<en>Why?</en>"},
      {"a;", "<en>a;</en>"},               {"a:", "<en>a:</en>"},
      {"a,", "<en>a,</en>"},               {"bowlers'", "<en>bowlers'</en>"},
      {"\"Out\"", "<en>\"Out\"</en>"},     {"(no ball)", "<en>(no ball)</en>"},
      {"end.", "<en>end.</en>"},           {"a-", "<en>a-.</en>"},
  };
  for (const auto& c : cases) EXPECT_EQ(tagged_text(c.text), c.tagged) << c.text;
}

// A stray byte is dropped and decoding goes on behind it, while a sequence that runs out of bytes
// ends the result. Followers give their low six bits unchecked: 0xC3 then 'A' (0x41) is 3 << 6 | 1
// = 0xC1. Two literals are split in the table because a following b or A would otherwise be read
// as part of the hex escape.
TEST(CommentaryText, Utf8DecodingSkipsStrayBytesAndStopsAtACutOffSequence) {
  const struct {
    std::string bytes;
    std::vector<char32_t> code_points;
  } cases[] = {
      {"ab", {U'a', U'b'}},
      {"Caf\xC3\xA9", {U'C', U'a', U'f', 0xE9}},
      {"\xE2\x82\xAC\xF0\x9F\x8F\x8F", {0x20AC, 0x1F3CF}},
      {"a\x80" "b", {U'a', U'b'}},                 // lone continuation byte
      {"\xBF\xF8\xFFz", {U'z'}},                   // bytes UTF-8 never leads with
      {"a\xC3", {U'a'}},                           // lead byte at the end
      {"\xE2\x82", {}},                            // three-byte sequence cut short
      {"\xC3" "A", {0xC1}},                        // the follower's top bits are not looked at
      {"\xC0\x80", {0}},                           // overlong forms pass
      {"\xED\xA0\x80", {0xD800}},                  // so do surrogates
      {"\xF7\xBF\xBF\xBF", {0x1FFFFF}},            // and values above U+10FFFF
  };
  // PrintToString escapes unprintable bytes, so a failing row stays readable.
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.bytes), c.code_points) << testing::PrintToString(c.bytes);
}

TEST(CommentaryText, ATrailingLeadByteTakesTheAddedFullStopAndTheTagAsItsFollowers) {
  // Large enough for 0x2BBC, which a table of ASCII size would silently drop.
  const auto indexer = identity_indexer(0x10000);
  // 0xC3 + '.' (0x2E) -> 0xEE; 0xE2 + '.' + '<' (0x3C) -> 0x2BBC.
  EXPECT_EQ(text_to_tokens("a\xC3", indexer), codes_of(U"<en>a\u00EE</en>"));
  // The three-byte lead swallows the stop and the '<' of the closing tag, which leaves "/en>".
  // This depends on the tags being added before the bytes are decoded.
  EXPECT_EQ(text_to_tokens("a\xE2", indexer), codes_of(U"<en>a\u2BBC/en>"));
}

TEST(CommentaryText, CodePointsBeyondTheIndexerOrWithANegativeEntryGiveNoToken) {
  const std::vector<int64_t> indexer{5, -1, 7, -9};
  // Entries 0 and 2 give 5 and 7, entries 1 and 3 are negative, and 4 is the first index past the
  // table. The largest 32-bit value must count as too big, not as -1.
  EXPECT_EQ(index_tokens({0, 1, 2, 3, 4, 0x10FFFF, 0xFFFFFFFF}, indexer), (std::vector<int64_t>{5, 7}));
  EXPECT_TRUE(index_tokens({0, 1}, {}).empty());
  // Only the tag and stop characters with tokens remain of an empty text.
  std::vector<int64_t> tags_only(128, -1);
  tags_only['.'] = 1;
  tags_only['e'] = 2;
  // The empty text becomes "<en>.</en>". Only e, the stop and the second e have entries that are
  // not negative, hence 2, 1, 2 in text order.
  EXPECT_EQ(text_to_tokens("", tags_only), (std::vector<int64_t>{2, 1, 2}));
  EXPECT_TRUE(text_to_tokens("", std::vector<int64_t>(128, -1)).empty());
}

// The prediction is divided by the speed, with 0.5 as the smallest divisor, so a line is at most
// doubled in length. NaN fails every ordered comparison, so the clamp must be written such that a
// failed comparison picks 0.5.
TEST(CommentaryLengths, SpeedsBelowHalfOrNotANumberCountAsHalf) {
  const struct {
    float predicted, speed, expected;
  } cases[] = {
      {1.0f, 1.0f, 1.0f},  {1.0f, 2.0f, 0.5f},  {1.0f, 0.5f, 2.0f},  {1.0f, 0.25f, 2.0f},
      {1.0f, 0.0f, 2.0f},  {1.0f, -3.0f, 2.0f}, {1.0f, kNaN, 2.0f},  {2.0f, 1.2f, 1.6666666f},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_after_speed(c.predicted, c.speed), c.expected) << c.speed;
}

// The first row depends on the product being rounded to float before it is truncated: 44100 *
// 1.6666666f is about 73499.998, which rounds to 73500 in float but would truncate to 73499 in
// double. A negative duration keeps its sign here; latent_frames and cut_and_fade are tested with
// negative lengths of their own.
TEST(CommentaryLengths, WaveLengthTruncatesAndCountsUnrepresentableProductsAsZero) {
  const struct {
    int32_t rate;
    float duration;
    int64_t expected;
  } cases[] = {
      {44100, 1.6666666f, 73500}, {1000, 0.2999f, 299}, {1000, -0.5f, -500}, {1000, 0.0f, 0},
      {1000, kNaN, 0},           {1000, kInf, 0},       {1000, -kInf, 0},    {44100, 1e30f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(wave_length(c.rate, c.duration), c.expected) << c.duration;
}

// Division rounds up: 73500 / 3072 is about 23.9 and gives 24. The {big, 2} row rules out adding k
// - 1 to w before dividing, which would overflow.
TEST(CommentaryLengths, LatentFramesRoundUpAndNeverFallBelowOne) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t w, k, frames;
  } cases[] = {{73500, 3072, 24}, {3072, 3072, 1}, {3073, 3072, 2}, {1, 3072, 1},
               {0, 3072, 1},      {-40, 3072, 1},  {big, 1, big},   {big, 2, big / 2 + 1}};
  for (const auto& c : cases) EXPECT_EQ(latent_frames(c.w, c.k), c.frames) << c.w << " / " << c.k;
}

TEST(CommentaryNoise, Fnv1aMatchesItsPublishedValues) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a_32("foobar"), 0xbf9cf968u);
}

// Checks both hashes of "voice|text" first, then the seed, then the values, so the first failure
// shows which step went wrong. A wrong seed ends the test, as every value after it would differ
// too.
TEST(CommentaryNoise, SeedAndValuesMatchTheIndependentlyWorkedOutOnesOfThisBuild) {
  const auto answers = known_answers();
  for (const auto& request : answers.at("requests")) {
    const std::string voice = request.at("voice"), text = request.at("text");
    const std::string joined = voice + "|" + text;
    EXPECT_EQ(std::to_string(fnv1a_64(joined)), request.at("fnv1a_64").get<std::string>());
    EXPECT_EQ(fnv1a_32(joined), request.at("fnv1a_32").get<uint32_t>());
    // One file holds the answers of both builds; this key selects those of the build under test.
    const auto& expected = request.at("builds").at(kThisBuild.noise_answers);
    const uint32_t seed = noise_seed(voice, text);
    ASSERT_EQ(seed, expected.at("seed").get<uint32_t>()) << joined;
    const auto bits = expected.at("noise_bits").get<std::vector<uint32_t>>();
    std::vector<float> drawn(bits.size());
    fill_noise(seed, drawn);
    for (size_t i = 0; i < drawn.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(drawn[i]), bits[i]) << joined << " value " << i;
  }
}

// The first two checks compare the file's entries with each other, and the third compares the seed
// computed here with the other build's. Without the first two, a file holding the same answers
// twice would go unnoticed.
TEST(CommentaryNoise, TheOtherBuildDrawsOtherNoiseForTheSameLine) {
  const auto answers = known_answers();
  for (const auto& request : answers.at("requests")) {
    const auto& ours = request.at("builds").at(kThisBuild.noise_answers);
    const auto& theirs = request.at("builds").at(kOtherBuild.noise_answers);
    EXPECT_NE(ours.at("seed"), theirs.at("seed")) << request.dump();
    EXPECT_NE(ours.at("noise_bits"), theirs.at("noise_bits")) << request.dump();
    EXPECT_NE(noise_seed(request.at("voice").get<std::string>(), request.at("text").get<std::string>()),
              theirs.at("seed").get<uint32_t>());
  }
}

TEST(CommentaryNoise, PolarPairsMatchIncludingRejectionsAndTheRescaledSmallBranch) {
  const auto answers = known_answers();
  for (const auto& pair : answers.at("pairs")) {
    // An empty result means the pair was rejected and carries no values to compare.
    const auto drawn = polar_pair(pair.at("u1"), pair.at("u2"));
    ASSERT_EQ(drawn.has_value(), pair.at("accepted").get<bool>()) << pair.dump();
    if (!drawn) continue;
    EXPECT_EQ(std::bit_cast<uint32_t>(drawn->first), pair.at("bits")[0].get<uint32_t>()) << pair.dump();
    EXPECT_EQ(std::bit_cast<uint32_t>(drawn->second), pair.at("bits")[1].get<uint32_t>()) << pair.dump();
    // The polar method divides by the squared radius, so a pair very near the origin is where an
    // infinity could appear.
    EXPECT_TRUE(std::isfinite(drawn->first) && std::isfinite(drawn->second));
  }
}

// Values come in pairs, so seven take four pairs and the eighth value is discarded. The first
// seven must not depend on whether the count is odd.
TEST(CommentaryNoise, TheSameSeedDrawsTheSameStreamAndAnOddCountDropsTheLastSecondValue) {
  std::vector<float> odd(7), even(8), again(8);
  fill_noise(1234, odd);
  fill_noise(1234, even);
  fill_noise(1234, again);
  EXPECT_EQ(even, again);
  EXPECT_EQ(odd, std::vector<float>(even.begin(), even.begin() + 7));
  std::vector<float> other(8);
  fill_noise(1235, other);
  EXPECT_NE(other, even);
}

TEST(CommentaryNoise, AStopAlreadyAskedForEndsTheFillAndAStopNotAskedForChangesNothing) {
  // The 7.0 filling shows whether a stopped fill wrote anything: it must return false with the
  // buffer untouched.
  std::vector<float> plain(200000), watched(200000), stopped(200000, 7.0f);
  const std::atomic<bool> asked{true}, not_asked{false};
  EXPECT_TRUE(fill_noise(99, plain));
  EXPECT_TRUE(fill_noise(99, watched, &not_asked));
  EXPECT_EQ(watched, plain);
  EXPECT_FALSE(fill_noise(99, stopped, &asked));
  EXPECT_EQ(stopped, std::vector<float>(200000, 7.0f));
}

// 44100 * 15 / 1000 is 661.5 and gives 661; 22050 gives 330.75 and so 330.
TEST(CommentaryOutput, FadeLastsFifteenMillisecondsTruncated) {
  const struct {
    int32_t rate;
    size_t samples;
  } cases[] = {{44100, 661}, {48000, 720}, {24000, 360}, {1000, 15}, {22050, 330}};
  for (const auto& c : cases) EXPECT_EQ(fade_length(c.rate), c.samples) << c.rate;
}

// The result has the smaller of count and w samples, and none when w is zero or negative.
TEST(CommentaryOutput, CutKeepsThePredictedLengthAndFadesToZero) {
  const std::vector<float> ones(2000, 1.0f);
  const struct {
    size_t count;
    int64_t w;
    size_t delivered;
  } cases[] = {{2000, 1000, 1000}, {800, 1000, 800}, {2000, 0, 0}, {2000, -7, 0}, {0, 1000, 0}};
  for (const auto& c : cases) {
    const auto pcm = cut_and_fade(ones.data(), c.count, c.w, 44100);
    // Must end the test on a wrong size, because the indexing below relies on it.
    ASSERT_EQ(pcm.size(), c.delivered) << c.w;
    if (pcm.empty()) continue;
    // 661 is the fade at 44100. With 1000 samples delivered, sample 338 is the last at full level,
    // 339 is already one step down, and 999 is exactly zero.
    const size_t untouched = c.delivered - 661;
    EXPECT_EQ(pcm[untouched - 1], 1.0f);
    EXPECT_EQ(pcm[untouched], 1.0f - 1.0f / 661.0f);
    EXPECT_EQ(pcm.back(), 0.0f);
  }
}

// At rate 1000 the fade would be 15 samples, so it shrinks to the line's length: four samples of
// 2.0 are scaled by 3/4, 2/4, 1/4 and 0. A single sample therefore becomes zero.
TEST(CommentaryOutput, LinesShorterThanTheFadeFadeWhole) {
  const std::vector<float> wave(10, 2.0f);
  EXPECT_EQ(cut_and_fade(wave.data(), wave.size(), 1, 1000), std::vector<float>{0.0f});
  EXPECT_EQ(cut_and_fade(wave.data(), wave.size(), 4, 1000), (std::vector<float>{1.5f, 1.0f, 0.5f, 0.0f}));
}

TEST(CommentarySynthesis, TheVoiceIsCheckedBeforeTheText) {
  SpeakerEngine engine;  // no runtime: both failures come before the first model
  // Voice and text are both wrong here, so the message shows which check runs first.
  SpeechRequest request{1, "", "M1", 1.0f, 1};
  std::vector<float> pcm;
  std::string error;
  EXPECT_FALSE(synthesize(engine, request, pcm, error));
  EXPECT_EQ(error, "no voice called M1");
  // One value per list is enough, since the call ends at the empty text.
  engine.voices["M1"] = VoiceStyle{{0.0f}, {}, {0.0f}, {}};
  error.clear();
  EXPECT_FALSE(synthesize(engine, request, pcm, error));
  EXPECT_EQ(error, "nothing to say");
  EXPECT_TRUE(pcm.empty());
}

}  // namespace
