// VoiceOpus: opening, encoding and decoding 48 kHz mono voice packets, loss concealment, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "engine_harness.hpp"

using namespace quillmere_test;
using godot::PackedByteArray;
using godot::PackedFloat32Array;

namespace {

// Checks the codec object from the script's side, sending generated tones and speech-like sound
// through encode, decode and conceal. Encoder and decoder are opened separately and each remembers
// earlier frames, so packet order matters and tests that need a clean comparison make a second
// object. Refused input shows up as an empty array, and a good packet afterwards proves that the
// object still works. The parameterised tests cover both call paths; the longer round trip and
// random packet tests run once.
constexpr int kRate = 48000;
constexpr int kFrame = 960;  // 20 ms
// 120 ms at 48 kHz, the longest stretch of sound one Opus packet may hold.
constexpr int kLargestFrame = 5760;
// The size limit Opus sets for one compressed frame; the tests hold whole packets to it.
constexpr int kLargestPacket = 1275;

// Start offsets the sine's position, so successive calls with start at 0, 960, 1920 form one
// unbroken tone. A jump at each frame edge would be a click for the encoder to spend bits on.
PackedFloat32Array tone(int samples, double hz, double amplitude, int start = 0) {
  PackedFloat32Array pcm;
  for (int i = start; i < start + samples; ++i)
    pcm.push_back(static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate)));
  return pcm;
}

// A voiced sound with a gliding pitch, a few formant-like harmonics and syllables four times a second.
std::vector<float> speech_like(int samples) {
  std::vector<float> out(static_cast<size_t>(samples));
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pitch = 140 + 30 * std::sin(2 * std::numbers::pi * 1.3 * t);
    // The phase is summed step by step because the pitch moves between 110 and 170 Hz; multiplying
    // the current pitch by the time would make the phase jump about.
    phase += 2 * std::numbers::pi * pitch / kRate;
    double v = 0;
    for (int h = 1; h <= 12; ++h) {
      const double f = h * pitch;
      // Two bumps, around 600 and 1500 Hz, decide which harmonics are strong. The 0.15 added below
      // keeps the others from vanishing, and dividing by h weakens the higher ones.
      const double formants = std::exp(-std::pow((f - 600) / 300, 2)) + 0.5 * std::exp(-std::pow((f - 1500) / 400, 2));
      v += (0.15 + formants) / h * std::sin(h * phase);
    }
    // Swings between 0.1 and 1.0, so the sound dips between syllables but never stops.
    const double syllables = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t);
    out[static_cast<size_t>(i)] = static_cast<float>(0.3 * syllables * v);
  }
  return out;
}

// There is no range check: start plus count must stay within s.
PackedFloat32Array slice(const std::vector<float>& s, int start, int count) {
  return PackedFloat32Array(std::vector<float>(s.begin() + start, s.begin() + start + count));
}

double rms(const float* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
  // An empty list gives 0 instead of dividing by zero.
  return n ? std::sqrt(sum / n) : 0;
}
double rms(const PackedFloat32Array& a) { return rms(a.ptr(), static_cast<size_t>(a.size())); }

// The best normalised correlation of `out` against `in` over the codec's possible delays.
double best_correlation(const std::vector<float>& in, const std::vector<float>& out, int* delay) {
  double best = -1;
  // 1000 samples is about 21 ms, which leaves ample room around the 308 samples measured below.
  for (int lag = 0; lag <= 1000; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + lag < out.size() && i < in.size(); ++i) {
      xy += double(in[i]) * out[i + lag];
      xx += double(in[i]) * in[i];
      yy += double(out[i + lag]) * out[i + lag];
    }
    // Dividing by both energies takes loudness out of the result, which is why the round trip
    // checks the level separately. The tiny term avoids 0/0 when either side is silent.
    const double c = xy / std::sqrt(xx * yy + 1e-30);
    // A tie keeps the shorter delay, since only a strictly better value replaces the best.
    if (c > best) best = c, *delay = lag;
  }
  return best;
}

class VoiceOpusTest : public ::testing::TestWithParam<Path> {
 protected:
  ObjectRef opus = make("VoiceOpus");

  bool open_decoder() { return call(opus, "open_decoder", {}, GetParam()).booleanize(); }
  bool open_encoder(int bps) { return call(opus, "open_encoder", {Variant(bps)}, GetParam()).booleanize(); }
  PackedByteArray encode(const PackedFloat32Array& pcm) { return call(opus, "encode", {Variant(pcm)}, GetParam()); }
  PackedFloat32Array decode(const PackedByteArray& p) { return call(opus, "decode", {Variant(p)}, GetParam()); }
  PackedFloat32Array conceal(int n) { return call(opus, "conceal", {Variant(n)}, GetParam()); }
};

TEST_P(VoiceOpusTest, NothingComesOutBeforeTheMatchingOpen) {
  EXPECT_TRUE(encode(tone(kFrame, 440, 0.5)).is_empty());
  EXPECT_TRUE(decode(PackedByteArray{0x08, 0x01, 0x02}).is_empty());
  EXPECT_TRUE(conceal(kFrame).is_empty());
  ASSERT_TRUE(open_encoder(24000));
  const PackedByteArray packet = encode(tone(kFrame, 440, 0.5));
  EXPECT_FALSE(packet.is_empty());
  // Only the encoder is open here, so even a valid packet must decode to nothing.
  EXPECT_TRUE(decode(packet).is_empty()) << "the decoder opens on its own";
}

TEST_P(VoiceOpusTest, EveryOpusFrameLengthRoundTripsAndOtherLengthsAreRefused) {
  ASSERT_TRUE(open_encoder(32000));
  ASSERT_TRUE(open_decoder());
  ASSERT_TRUE(open_decoder()) << "a second open keeps the decoder";
  // These are the Opus durations of 2.5, 5, 10, 20, 40, 60, 80, 100 and 120 ms at 48 samples per
  // millisecond.
  for (int samples : {120, 240, 480, 960, 1920, 2880, 3840, 4800, 5760}) {
    const PackedByteArray packet = encode(tone(samples, 440, 0.5));
    ASSERT_FALSE(packet.is_empty()) << samples;
    EXPECT_LE(packet.size(), kLargestPacket) << samples;
    EXPECT_EQ(decode(packet).size(), samples);
  }
  // Covers one sample short of the smallest frame, one past the largest, and 9600, which is a
  // whole number of 2.5 ms steps but too long.
  for (int samples : {0, 1, 119, 1000, 5761, 9600}) EXPECT_TRUE(encode(tone(samples, 440, 0.5)).is_empty()) << samples;
  EXPECT_EQ(decode(encode(tone(kFrame, 440, 0.5))).size(), kFrame) << "the encoder carries on after a refusal";
}

TEST_P(VoiceOpusTest, ConcealsOnlyWholeStepsOf2500MicrosecondsUpTo120Ms) {
  ASSERT_TRUE(open_encoder(24000));
  ASSERT_TRUE(open_decoder());
  ASSERT_EQ(decode(encode(tone(kFrame, 440, 0.5))).size(), kFrame);
  const struct {
    int samples;
    int64_t expected;
  } cases[] = {{0, 0}, {-120, 0}, {5761, 0}, {100, 0}, {121, 0}, {2147483647, 0},
               {120, 120}, {960, 960}, {5760, 5760}};
  for (const auto& c : cases) EXPECT_EQ(conceal(c.samples).size(), c.expected) << c.samples;
  // The refused and accepted requests above must leave the decoder able to take the next packet.
  EXPECT_EQ(decode(encode(tone(kFrame, 440, 0.5, kFrame))).size(), kFrame);
}

TEST_P(VoiceOpusTest, ConcealmentCarriesOnTheSoundOfTheLastPacket) {
  ASSERT_TRUE(open_encoder(24000));
  ASSERT_TRUE(open_decoder());
  // Ten packets, 200 ms of steady tone, give the decoder a sound to carry on. Its rms is 0.5 /
  // sqrt(2), about 0.35.
  for (int f = 0; f < 10; ++f) decode(encode(tone(kFrame, 440, 0.5, f * kFrame)));
  const double concealed = rms(conceal(kFrame));
  EXPECT_GT(concealed, 0.1) << "a tone of rms 0.35 fades gradually, not at once";

  ObjectRef fresh = make("VoiceOpus");
  ASSERT_TRUE(call(fresh, "open_decoder", {}, GetParam()).booleanize());
  const PackedFloat32Array silence = call(fresh, "conceal", {Variant(kFrame)}, GetParam());
  // An open decoder without history still returns the full length, as near silence, and not an
  // empty array.
  ASSERT_EQ(silence.size(), kFrame);
  EXPECT_LT(rms(silence), 1e-3) << "nothing decoded yet, nothing to carry on";
}

TEST_P(VoiceOpusTest, AnEmptyPacketIsNoLossAndLeavesTheDecoderAsItWas) {
  ASSERT_TRUE(open_encoder(24000));
  const PackedByteArray first = encode(tone(kFrame, 440, 0.5));
  // Both packets are made before any decoding, so the two decoders get identical bytes.
  const PackedByteArray second = encode(tone(kFrame, 440, 0.5, kFrame));
  ObjectRef other = make("VoiceOpus");
  ASSERT_TRUE(open_decoder());
  ASSERT_TRUE(call(other, "open_decoder", {}, GetParam()).booleanize());

  decode(first);
  call(other, "decode", {Variant(first)}, GetParam());
  EXPECT_TRUE(decode(PackedByteArray{}).is_empty());
  // The other decoder never saw the empty packet. In libopus, missing data asks for concealment,
  // which would advance the decoder's state; exact equality shows that no such step took place.
  EXPECT_EQ(decode(second), call(other, "decode", {Variant(second)}, GetParam()).to_packed_float32_array());
}

TEST_P(VoiceOpusTest, BadPacketsDecodeToNothingAndTheNextGoodPacketStillDecodes) {
  ASSERT_TRUE(open_encoder(24000));
  ASSERT_TRUE(open_decoder());
  const PackedByteArray good = encode(tone(kFrame, 440, 0.5));
  PackedByteArray truncated_two_frames = encode(tone(kFrame, 440, 0.5));
  // The low two bits of an Opus packet's first byte tell how its frames are packed, and 1 means
  // two of equal size. After the cut to 4 bytes, 3 remain for the frames, which cannot be halved.
  truncated_two_frames[0] = static_cast<uint8_t>((truncated_two_frames[0] & ~3) | 1);  // "two equal frames"
  truncated_two_frames.resize(4);                                                   // but an odd, short body
  // A one-frame packet carries at most 1275 bytes after its first byte.
  PackedByteArray oversized(std::vector<uint8_t>(kLargestPacket + 2, 0x5a));
  oversized[0] = 0x78;  // one 20 ms frame
  // Low bits of 3 mean that a second byte holds the frame count: 7 times 20 ms is 140 ms. The "no
  // frames" case below uses the same first byte with a count of 0.
  PackedByteArray too_long_in_total{0x7b, 0x07};  // seven 20 ms frames: more than 120 ms
  too_long_in_total.resize(64);
  const struct {
    const char* what;
    PackedByteArray packet;
  } cases[] = {{"truncated", truncated_two_frames},
               {"oversized", oversized},
               {"no frames", {0x7b, 0x00}},
               {"too long in total", too_long_in_total}};
  for (const auto& c : cases) {
    EXPECT_TRUE(decode(c.packet).is_empty()) << c.what;
    // Decoding a good packet after each bad one shows which of them, if any, upset the decoder.
    EXPECT_EQ(decode(good).size(), kFrame) << "after " << c.what;
  }
}

TEST_P(VoiceOpusTest, ALowerBitRateMakesSmallerPacketsFromTheSameEncoder) {
  ASSERT_TRUE(open_encoder(64000));
  const std::vector<float> voice = speech_like(kRate);
  // Averages 25 frames, half a second of the voice. Starting at 25 ends exactly at sample 48000,
  // so a later start would run past the end.
  auto mean_packet_bytes = [&](int first_frame) {
    double bytes = 0;
    for (int f = first_frame; f < first_frame + 25; ++f) bytes += static_cast<double>(encode(slice(voice, f * kFrame, kFrame)).size());
    return bytes / 25;
  };
  const double at_64k = mean_packet_bytes(0);
  // Opening again changes the rate of the encoder already in use. The limits on either side of the
  // nominal 160 and 30 bytes leave room for packets that vary in size.
  ASSERT_TRUE(open_encoder(12000));
  const double at_12k = mean_packet_bytes(25);
  EXPECT_GT(at_64k, 120);  // 64000 bit/s is 160 bytes per 20 ms
  EXPECT_LT(at_12k, 45);   // 12000 bit/s is 30 bytes per 20 ms
  EXPECT_TRUE(open_encoder(-5)) << "a rate libopus refuses is still answered true";
  // A return to the 64000 rate would push the mean well over 45, so this bound tells the two rates
  // apart.
  EXPECT_LT(mean_packet_bytes(0), 45) << "and the previous rate stays";
}

TEST_P(VoiceOpusTest, TheVersionIsLibopusAndTheSameEveryCall) {
  const std::string version = text(call(opus, "version", {}, GetParam()));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(version.rfind("libopus ", 0), 0u) << version;
  EXPECT_EQ(text(call(opus, "version", {}, GetParam())), version);
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, VoiceOpusTest, ::testing::Values(Path::Variant, Path::Pointer));

TEST(VoiceOpusRoundTrip, SpeechComesBackCloseToTheInputAfterTheCodecDelay) {
  ObjectRef opus = make("VoiceOpus");
  ASSERT_TRUE(call(opus, "open_encoder", {Variant(24000)}).booleanize());
  ASSERT_TRUE(call(opus, "open_decoder").booleanize());
  const std::vector<float> in = speech_like(kRate);
  std::vector<float> out;
  for (int f = 0; f < kRate / kFrame; ++f) {
    const PackedByteArray packet = call(opus, "encode", {Variant(slice(in, f * kFrame, kFrame))});
    ASSERT_LE(packet.size(), kLargestPacket);
    const PackedFloat32Array pcm = call(opus, "decode", {Variant(packet)});
    ASSERT_EQ(pcm.size(), kFrame);
    // Frames are joined without removing the codec's delay, so out lags behind in and
    // best_correlation has to find the shift.
    out.insert(out.end(), pcm.values().begin(), pcm.values().end());
  }
  int delay = 0;
  const double correlation = best_correlation(in, out, &delay);
  const double level_ratio = rms(out.data(), out.size()) / rms(in.data(), in.size());
  // Measured once with libopus 1.3.1 at 24000 bit/s: correlation 0.95 at a delay of 308 samples, level ratio 0.98.
  EXPECT_GT(correlation, 0.9) << "delay " << delay;
  EXPECT_GT(level_ratio, 0.85);
  EXPECT_LT(level_ratio, 1.15);
}

TEST(VoiceOpusRandomPackets, ThousandsOfRandomPacketsNeverBreakTheDecoder) {
  ObjectRef opus = make("VoiceOpus");
  ASSERT_TRUE(call(opus, "open_decoder").booleanize());
  // A fixed seed repeats the same packets on each run with the same standard library, so the index
  // printed on failure can be reproduced.
  std::mt19937 random(20261221);
  // Lengths run past 1275 so that oversized packets come up too, and start at 1 because the empty
  // packet has its own test.
  std::uniform_int_distribution<int> length(1, 1500), byte(0, 255);
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    PackedByteArray packet;
    for (int n = length(random); n > 0; --n) packet.push_back(static_cast<uint8_t>(byte(random)));
    const PackedFloat32Array pcm = call(opus, "decode", {Variant(packet)});
    // A refused packet gives 0 samples, which passes this check as well. One decoder takes all
    // 4000 packets, so damage done by one could show in a later one.
    ASSERT_EQ(pcm.size() % 120, 0) << i;
    ASSERT_LE(pcm.size(), kLargestFrame) << i;
    for (float s : pcm.values()) ASSERT_TRUE(std::isfinite(s)) << i;
    decoded += !pcm.is_empty();
  }
  // Without at least one accepted packet, the checks on the samples would have tested nothing.
  EXPECT_GT(decoded, 0) << "some random bytes are valid packets";
  ASSERT_TRUE(call(opus, "open_encoder", {Variant(24000)}).booleanize());
  const PackedByteArray good = call(opus, "encode", {Variant(tone(kFrame, 440, 0.5))});
  // After all the random input, the same decoder must still give a full frame for a real packet.
  EXPECT_EQ(call(opus, "decode", {Variant(good)}).to_packed_float32_array().size(), kFrame);
}

}  // namespace
