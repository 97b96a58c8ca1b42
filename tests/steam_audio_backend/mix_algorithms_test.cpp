// The mix's pure pieces, checked directly: limiter and clip, clip stepping, decoding and resampling,
// voice handles, the parameter triple buffer, the stream ring and the equaliser's sample rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "sound_output/binaural_mix.h"
#include "sound_output/clip_decoder.h"
#include "sound_output/mix_limiter.h"
#include "sound_output/stream_ring.h"
#include "sound_output/triple_buffer.h"
#include "sound_output/voice_equaliser.h"

using namespace quillmere;

namespace {

// One channel at 2.0 against the ceiling of 0.891 needs a gain of 0.891 / 2 = 0.4455, and -20
// log10(0.4455) is 7.023 dB, hence the 7023 thousandths below. The full cut is expected on the
// very first frame, with no attack time in which a peak could slip through.
TEST(MixLimiter, AnOverloadedFrameIsCutToTheCeilingAtOnceAndReleasedSlowly) {
  const MixLimiterCoefficients c;
  MixLimiter limiter;
  float left = 2.0f, right = 0.0f;
  const float gain = limiter.limit_frame(c, left, right);
  EXPECT_NEAR(gain, 0.4455f, 1e-6);
  EXPECT_FLOAT_EQ(left, 0.891f);
  EXPECT_EQ(right, 0.0f);
  EXPECT_EQ(reduction_millidb(gain), 7023);
  // Quiet frames afterwards: the envelope stays low, so the fast release moves the gain up.
  float expected = gain;
  for (int i = 0; i < 100; ++i) {
    float l = 0.1f, r = -0.1f;
    // The expected gain closes the same fraction of its remaining distance to 1.0 on each frame.
    // It is carried along in float next to the limiter, so a release that used another rate or
    // skipped a frame would drift away from it.
    expected += (1.0f - expected) * c.fast_release;
    EXPECT_FLOAT_EQ(limiter.limit_frame(c, l, r), expected) << i;
  }
}

TEST(MixLimiter, AMixWithinTheCeilingPassesUntouched) {
  const MixLimiterCoefficients c;
  MixLimiter limiter;
  // Both signs of 0.891 are in the list because a peak exactly at the ceiling must not count as
  // over it. The gain has to be exactly 1.0, and the samples come back bit for bit, not just
  // nearly equal.
  for (float x : {0.0f, 0.5f, -0.891f, 0.891f, 0.3f}) {
    float l = x, r = -x;
    EXPECT_EQ(limiter.limit_frame(c, l, r), 1.0f);
    EXPECT_EQ(l, x);
    EXPECT_EQ(r, -x);
  }
}

TEST(MixLimiter, NoFiniteSampleEverPassesTheCeilingSoTheClipNeverActs) {
  const MixLimiterCoefficients c;
  MixLimiter limiter;
  // The fixed seed makes the sequence the same for a given standard library, so a failing frame
  // index can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> loud(-16.0f, 16.0f);
  int clipped = 0;
  for (int i = 0; i < 200000; ++i) {
    // The left channel alternates between 1500 frames of up to 16 and 1500 frames of up to 0.8,
    // while the right stays loud throughout. The limiter is therefore driven by changing peaks and
    // by whichever channel happens to be larger.
    float l = loud(random) * (i % 3000 < 1500 ? 1.0f : 0.05f), r = loud(random);
    limiter.limit_frame(c, l, r);
    ASSERT_LE(std::fabs(l), kLimiterCeiling) << i;
    ASSERT_LE(std::fabs(r), kLimiterCeiling) << i;
    // hard_clip changes its argument in place and returns 1 when it had to cut, so the sum counts
    // cut samples. It runs after the limiter, whose ceiling of 0.891 lies below the clip's limit
    // of 1.0.
    clipped += hard_clip(l) + hard_clip(r);
  }
  EXPECT_EQ(clipped, 0);
  const struct {
    float in, out;
    int counted;
  } clip_cases[] = {{1.5f, 1.0f, 1}, {-3.0f, -1.0f, 1}, {1.0f, 1.0f, 0}, {-0.2f, -0.2f, 0}};
  // The clip never acts in the loop above, so its own rule is checked on chosen values. A sample
  // of exactly 1.0 is left alone and not counted; only one beyond the limit is.
  for (const auto& k : clip_cases) {
    float s = k.in;
    EXPECT_EQ(hard_clip(s), k.counted);
    EXPECT_EQ(s, k.out);
  }
}

TEST(MixLimiter, AQuietStretchFollowedWholeLeavesTheLimiterAsFrameByFrameWould) {
  const MixLimiterCoefficients c;
  // At rest, and just below 1.0 where the release has stalled after a loud passage.
  MixLimiter settled;
  MixLimiter stalled;
  // Ten frames at 4.0 pull the gain down and the remaining 19990 let it recover. Each release step
  // shrinks with the distance to 1.0, until adding it no longer changes the float, so the gain
  // settles slightly under 1.0.
  for (int i = 0; i < 20000; ++i) {
    float l = i < 10 ? 4.0f : 0.1f, r = 0.0f;
    stalled.limit_frame(c, l, r);
  }
  ASSERT_LT(stalled.gain, 1.0f);
  for (MixLimiter start : {settled, stalled}) {
    // follow_quiet is only a valid replacement for the per-frame rule while the gain stands still,
    // so this has to hold before the comparison means anything.
    ASSERT_TRUE(start.steady_when_quiet(c));
    MixLimiter frame_by_frame = start;
    MixLimiter whole = start;
    std::vector<float> peaks;
    for (int i = 0; i < 256; ++i) {
      // The sine reaches at most 0.891 and the right channel is a constant 0.3, so the frame peak
      // moves between 0.3 and the ceiling without passing it. That keeps the stretch quiet while
      // still giving the envelope something to follow.
      float l = 0.891f * std::sin(0.05f * static_cast<float>(i)), r = 0.3f;
      peaks.push_back(std::fmax(std::fabs(l), std::fabs(r)));
      // limit_frame overwrites l with the scaled sample, so the input is kept to check the
      // product.
      const float before_l = l;
      const float gain = frame_by_frame.limit_frame(c, l, r);
      ASSERT_EQ(gain, start.gain) << i;
      ASSERT_EQ(l, before_l * start.gain) << i;
    }
    // The block version sees only the frame peaks and not the samples. Envelope and gain must
    // still match exactly, because the next loud block continues from them.
    whole.follow_quiet(c, peaks.data(), static_cast<int>(peaks.size()));
    EXPECT_EQ(whole.envelope, frame_by_frame.envelope);
    EXPECT_EQ(whole.gain, frame_by_frame.gain);
  }
  // A gain still on its way back up is not steady: its blocks take the per-frame rule.
  MixLimiter releasing;
  float l = 2.0f, r = 0.0f;
  releasing.limit_frame(c, l, r);
  EXPECT_FALSE(releasing.steady_when_quiet(c));
}

TEST(ClipStepping, AtStepOneAClipPlaysItsExactSamplesThenSilenceAndEnds) {
  std::vector<float> clip(100);
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = std::sin(0.37f * i);
  std::atomic<double> step{1.0};
  double position = 0.0;
  // The buffer starts at 9.0, so a sample that the renderer failed to write cannot pass for clip
  // data or for silence.
  std::vector<float> out(256, 9.0f);
  EXPECT_TRUE(render_clip_samples(clip.data(), clip.size(), false, position, step, 1.0f, out.data(), 256));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[i], clip[i]) << i;
  for (int i = 100; i < 256; ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST(ClipStepping, ALoopingClipInterpolatesAcrossItsEndAndWraps) {
  std::vector<float> clip(100);
  for (size_t i = 0; i < clip.size(); ++i) clip[i] = 0.01f * static_cast<float>(i) - 0.3f;
  std::atomic<double> step{0.75};
  // The first sample lies three quarters of the way from clip[99] to its neighbour across the
  // seam, clip[0]. Adding 0.75 gives 100.5, which wraps to 0.5, half-way between clip[0] and
  // clip[1].
  double position = 99.75;
  float out[2];
  EXPECT_FALSE(render_clip_samples(clip.data(), clip.size(), true, position, step, 1.0f, out, 2));
  EXPECT_FLOAT_EQ(out[0], clip[99] + (clip[0] - clip[99]) * 0.75f);
  EXPECT_FLOAT_EQ(out[1], clip[0] + (clip[1] - clip[0]) * 0.5f) << "100.5 wraps to 0.5";
  // Not looping, the last point is held instead of wrapping, and the gain scales the result.
  position = 98.5;
  step.store(1.0);
  EXPECT_FALSE(render_clip_samples(clip.data(), clip.size(), false, position, step, 0.5f, out, 2));
  EXPECT_FLOAT_EQ(out[0], 0.5f * (clip[98] + (clip[99] - clip[98]) * 0.5f));
  EXPECT_FLOAT_EQ(out[1], 0.5f * clip[99]);
  // The previous call played positions 98.5 and 99.5 and left 100.5 behind. It had filled its
  // block before meeting the end, so it returned false; the end is reported by this call, which
  // finds the position already past the clip.
  EXPECT_TRUE(render_clip_samples(clip.data(), clip.size(), false, position, step, 0.5f, out, 2));
  EXPECT_EQ(out[0], 0.0f);
}

// The mix's clip stepping as defined: one double addition of the step per sample, interpolated in
// float; render_clip_samples must give exactly these samples and positions however it gets there.
bool step_one_sample_at_a_time(const std::vector<float>& clip, bool looping, double& pos, double step, float gain,
                               float* out, int count) {
  const double len = static_cast<double>(clip.size());
  for (int i = 0; i < count; ++i) {
    // The end is tested before a sample is made, not after the addition. A block whose last sample
    // leaves the position beyond the clip thus returns false, and the next call ends or wraps it.
    if (pos >= len) {
      if (!looping) {
        for (int k = i; k < count; ++k) out[k] = 0.0f;
        return true;
      }
      // fmod rather than one subtraction, because a step may span many clip lengths: with 100
      // samples and a step of 1e6, the position 1e6 comes back to 0.
      pos = std::fmod(pos, len);
    }
    const size_t i0 = static_cast<size_t>(pos);
    const float frac = static_cast<float>(pos - static_cast<double>(i0));
    const float a = clip[i0];
    // The last sample has no right neighbour. A looping clip takes sample 0, and an ending one
    // takes the last sample again, which holds its value. A one-sample clip reaches this branch
    // each time and so never reads outside the data.
    const float b = clip[i0 + 1 < clip.size() ? i0 + 1 : (looping ? 0 : clip.size() - 1)];
    // The order of these float operations is part of the definition, since the results are
    // compared bit by bit.
    out[i] = ((b - a) * frac + a) * gain;
    pos += step;
  }
  return false;
}

// These cases are where a shortcut such as start + i * step would part from repeated addition.
// From 1024 doubles are 2^-42 apart, so adding 1 + 2^-43 is a tie that rounds to 1025, then 1026;
// multiplying the step by two instead gives 1026 + 2^-42. In the ending case at 1.21, 166 samples
// are heard, up to position 47999.65, and the rest is silence.
TEST(ClipStepping, EveryPositionAndSampleIsTheOneOfOneAdditionPerSample) {
  const struct {
    const char* name;
    size_t length;
    double step;
    double start;
    bool looping;
  } cases[] = {
      {"pitch 0.9 across the binade at 2048", 48000, 0.9, 2047.3, true},
      {"pitch 1.21 across the clip's end, looping", 48000, 1.21, 47800.0, true},
      {"pitch 1.21 across the clip's end, ending", 48000, 1.21, 47800.0, false},
      {"a step half-way between two doubles of the binade (ties to even)", 4096, 1.0 + 0x1p-43, 1024.0, true},
      {"a step too small to move the position", 1000, 1e-20, 512.25, true},
      {"a step far beyond the clip", 100, 1e6, 0.0, true},
      {"from the very start of the clip", 3, 0.37, 0.0, true},
      {"a one-sample clip", 1, 0.5, 0.0, true},
      {"just below a binade's top", 65536, 0.999999, std::nextafter(32768.0, 0.0), false},
  };
  std::mt19937 random(11);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<float> clip(k.length);
    for (float& x : clip) x = sample(random);
    std::atomic<double> step{k.step};
    double position = k.start;
    double expected_position = k.start;
    for (int block = 0; block < 8; ++block) {
      // Long and short blocks alternate, so the position is carried over calls of different
      // lengths and the result must not depend on how the samples are divided into blocks.
      const int count = block % 2 == 0 ? 256 : 37;
      std::vector<float> out(static_cast<size_t>(count)), expected(static_cast<size_t>(count));
      const bool ended = render_clip_samples(clip.data(), clip.size(), k.looping, position, step, 0.7f, out.data(), count);
      const bool expected_ended =
          step_one_sample_at_a_time(clip, k.looping, expected_position, k.step, 0.7f, expected.data(), count);
      ASSERT_EQ(ended, expected_ended) << "block " << block;
      for (int i = 0; i < count; ++i) {
        // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal.
        ASSERT_EQ(std::memcmp(&out[i], &expected[i], sizeof(float)), 0) << "block " << block << " sample " << i;
      }
      ASSERT_EQ(std::memcmp(&position, &expected_position, sizeof(double)), 0) << "block " << block;
      if (ended) break;
    }
  }
}

TEST(ClipDecoder, FramesAreMixedToMonoAndResampledToTheMixRate) {
  const uint8_t stereo8[] = {0, 255};
  // Eight-bit samples are unsigned around 128: 0 becomes -1.0 and 255 becomes 127 / 128 =
  // 0.9921875, whose mean is -0.00390625.
  EXPECT_EQ(decode_to_mono(stereo8, 1, 8, true), std::vector<float>{-0.00390625f});
  const uint8_t mono16[] = {0x00, 0x40, 0x00, 0xC0, 0x77};
  // Five bytes hold two 16-bit mono frames and one stray byte, which is dropped. Three bytes do
  // not fill a 16-bit stereo frame of four, so that count is 0.
  EXPECT_EQ(whole_frames(5, 16, false), 2);
  EXPECT_EQ(decode_to_mono(mono16, 2, 16, false), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(whole_frames(3, 16, true), 0);

  // The length is about frames * 48000 / rate, as in 441 * 48000 / 44100 = 480. The 7350 row pins
  // 959, one under the exact quotient of 960, so a length worked out by different arithmetic fails
  // here. One frame at 96000 would give half a sample, and still yields one.
  const struct {
    int frames, rate;
    size_t samples;
  } cases[] = {{100, 48000, 100}, {441, 44100, 480}, {147, 7350, 959}, {1, 96000, 1}, {3, 24000, 6}};
  for (const auto& c : cases) {
    std::vector<float> mono(static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) mono[i] = 0.001f * static_cast<float>(i + 1);
    const std::vector<float> out = resample_to_mix_rate(mono, c.rate);
    EXPECT_EQ(out.size(), c.samples) << c.frames << " at " << c.rate;
    if (c.rate == 48000) {
      EXPECT_EQ(out, mono);
    }
    // The input rises and interpolation stays between neighbouring inputs: never above the last one.
    for (float s : out) EXPECT_LE(s, mono.back());
  }
  EXPECT_EQ(resample_to_mix_rate({0.7f}, 96000), std::vector<float>{0.0f}) << "less than one output sample";
  // Doubling the rate puts a midpoint after each input: 0.5 between 0 and 1, then 0.75 between 1
  // and 0.5. After the last input there is nothing to move towards, so 0.5 is repeated.
  const std::vector<float> doubled = resample_to_mix_rate({0.0f, 1.0f, 0.5f}, 24000);
  EXPECT_EQ(doubled, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f}));
  // At a rate of 1 these 6000 frames would become 288 million samples, so the decoder must refuse
  // by throwing.
  EXPECT_THROW(resample_to_mix_rate(std::vector<float>(6000), 1), std::length_error);
}

// A handle is generation * 256 + slot, so generation 2 in slot 31 gives 512 + 31 = 543. Generation
// 8388608 is 2^23 and sets the sign bit of the 32-bit handle; a negative handle is therefore valid
// and must still split into its two parts. After the last generation comes 1, not 0.
TEST(VoiceHandles, CarryGenerationAndSlotAndWrapBackToGenerationOne) {
  EXPECT_EQ(voice_handle(1, 0), 256);
  EXPECT_EQ(voice_handle(2, 31), 543);
  const int32_t negative = voice_handle(8388608, 5);
  EXPECT_LT(negative, 0);
  EXPECT_EQ(handle_generation(negative), 8388608u);
  EXPECT_EQ(handle_slot(negative), 5u);
  EXPECT_EQ(handle_generation(voice_handle(kLastVoiceGeneration, 31)), kLastVoiceGeneration);
  EXPECT_EQ(following_generation(kLastVoiceGeneration), 1u);
  EXPECT_EQ(following_generation(8388607), 8388608u);
  EXPECT_EQ(following_generation(1), 2u);
}

TEST(TripleBuffer, TheReaderGetsTheNewestEntryAndKeepsItUntilAnotherComes) {
  TripleBuffer<int> t(0);
  EXPECT_EQ(t.newest(), 0);
  t.writable() = 1;
  t.publish();
  // The second publish comes before a read, so the entry 1 is lost on purpose: the reader wants
  // the newest value, not a queue of them.
  t.writable() = 2;
  t.publish();
  EXPECT_EQ(t.newest(), 2);
  EXPECT_EQ(t.newest(), 2);
  t.writable() = 3;
  t.publish();
  EXPECT_EQ(t.newest(), 3);
}

TEST(TripleBuffer, AReaderOnAnotherThreadOnlyEverSeesWholeEntriesInOrder) {
  // The two halves are always written as opposites, so a mixture of two entries shows up as a pair
  // whose sum is not zero.
  struct Pair {
    int64_t a = 0, b = 0;
  };
  TripleBuffer<Pair> t;
  constexpr int64_t kLast = 200000;
  std::thread reader([&] {
    int64_t last = 0;
    while (last < kLast) {
      const Pair p = t.newest();
      ASSERT_EQ(p.a, -p.b);
      // Greater or equal, because the reader may see one entry several times or skip some, but may
      // never go back to an older one.
      ASSERT_GE(p.a, last);
      last = p.a;
    }
  });
  for (int64_t i = 1; i <= kLast; ++i) {
    // The slot is fetched again in each round, since publish hands the previous one over. Both
    // fields are written because the new slot may still hold an older entry.
    Pair& p = t.writable();
    p.a = i;
    p.b = -i;
    t.publish();
  }
  reader.join();
}

TEST(StreamRing, HoldsOneSecondAndHandsSamplesOverInOrderAcrossTheWrap) {
  StreamRing ring;
  std::vector<float> in(60000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
  EXPECT_EQ(ring.push(in.data(), in.size()), 48000u);
  EXPECT_EQ(ring.waiting(), 48000u);
  std::vector<float> out(256);
  EXPECT_EQ(ring.pop_scaled(out.data(), 100, 0.5f), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[i], 0.5f * i);
  EXPECT_EQ(ring.waiting(), 47900u);
  // The ring was full until the reader took 100 samples, so only 48000 to 48099 go in. What is
  // left to read then runs from 100 to 48099, across the wrap.
  EXPECT_EQ(ring.push(in.data() + 48000, 1000), 100u) << "only the room the reader made";
  std::vector<float> all(48000);
  EXPECT_EQ(ring.pop_scaled(all.data(), all.size(), 1.0f), 48000u);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<float>(i + 100)) << i;
  // Dry: silence, and the count stays.
  std::fill(out.begin(), out.end(), 7.0f);
  // With nothing waiting the count is 0, yet the whole block is overwritten with silence; the 7.0
  // filled in beforehand proves it.
  EXPECT_EQ(ring.pop_scaled(out.data(), 256, 1.0f), 0u);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  ring.restart();
  EXPECT_EQ(ring.waiting(), 0u);
}

TEST(StreamRing, AProducerAndAConsumerOnTwoThreadsLoseNothing) {
  StreamRing ring;
  constexpr uint64_t kTotal = 300000;
  std::thread consumer([&] {
    uint64_t next = 0;
    float block[256];
    while (next < kTotal) {
      const uint64_t n = ring.pop_scaled(block, 256, 1.0f);
      // Only the n samples reported are compared, as the rest of the block is filler. A slip of
      // one whole ring, 48000 samples, would show because the pattern repeats only after 65536.
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(block[i], static_cast<float>((next + i) % 65536));
      next += n;
    }
  });
  uint64_t sent = 0;
  std::vector<float> chunk(1000);
  while (sent < kTotal) {
    const uint64_t n = std::min<uint64_t>(chunk.size(), kTotal - sent);
    for (uint64_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((sent + i) % 65536);
    // The ring may take fewer samples than offered. Moving on only by what it accepted makes the
    // next round build the refused tail again.
    sent += ring.push(chunk.data(), n);
  }
  consumer.join();
}

// Values are scaled by 32768, so 1.0 would be 32768 and has to clamp to 32767, while -1.0 fits as
// -32768. NaN needs its own answer, 0, because converting it to an integer is undefined in C++.
TEST(VoiceEqSamples, RoundHalvesAwayFromZeroAndClampToSixteenBits) {
  const struct {
    double value;
    int16_t sample;
  } cases[] = {{2.5 / 32768, 3}, {-2.5 / 32768, -3}, {1.0, 32767}, {-1.0, -32768}, {1.7, 32767},
               {-4.0, -32768},   {0.4 / 32768, 0},  {std::nan(""), 0}, {0.5, 16384}};
  for (const auto& c : cases) EXPECT_EQ(unit_to_pcm16(c.value), c.sample) << c.value;
}

}  // namespace
