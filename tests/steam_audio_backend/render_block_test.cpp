// The device thread's mix driven directly: a BinauralMix with real Steam Audio objects, its voices
// started the way the backend starts them, blocks and device periods rendered on the test's thread.
#include <gtest/gtest.h>
#include <phonon_test_control.h>

#include <cmath>
#include <vector>

#include "sound_output/binaural_mix.h"

using namespace quillmere;

namespace {

// Every test starts with its own mix, fully built: context, HRTF, one effect for each voice slot
// and the three work buffers. No device runs, so a voice changes state only through the calls the
// test makes itself.
class RenderBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mix.create_context(), IPL_STATUS_SUCCESS);
    ASSERT_EQ(mix.create_hrtf(), IPL_STATUS_SUCCESS);
    for (int i = 0; i < kVoiceSlots; ++i) ASSERT_EQ(mix.create_effect(i), IPL_STATUS_SUCCESS);
    for (auto kind : {MixBufferKind::Voice, MixBufferKind::Binaural, MixBufferKind::Mix}) {
      ASSERT_EQ(mix.allocate_buffer(kind), IPL_STATUS_SUCCESS);
    }
  }

  // Starts a clip voice as play does: claim, fill, reset the effect, publish, Playing.
  int start(const std::vector<float>& clip, IPLVector3 direction, float gain, double step = 1.0,
            bool looping = false) {
    const int slot = mix.claim_free_slot();
    EXPECT_GE(slot, 0);
    VoiceSlot& v = mix.voice(slot);
    // The slot keeps a bare pointer into the caller's samples, so the vector must outlive every
    // block rendered with this voice; a temporary would dangle.
    v.clip = clip.data();
    v.clip_length = clip.size();
    v.is_stream = false;
    v.play_position = 0.0;
    v.step.store(step);
    v.looping = looping;
    iplBinauralEffectReset(v.binaural_effect);
    mix.publish_params(slot, direction, gain);
    mix.start_voice(slot);
    return slot;
  }

  // The next n blocks, interleaved.
  std::vector<float> blocks(int n) {
    std::vector<float> out;
    for (int b = 0; b < n; ++b) {
      mix.render_block();
      out.insert(out.end(), mix.block(), mix.block() + 2 * kBlockFrames);
    }
    return out;
  }

  // Sums the squares of one channel of interleaved frames (0 is left, 1 is right) by starting at
  // that index and stepping by two. The sum is not divided by the length, so two results compare
  // fairly only over the same number of frames.
  static double energy(const std::vector<float>& frames, int channel) {
    double e = 0;
    for (size_t i = channel; i < frames.size(); i += 2) e += static_cast<double>(frames[i]) * frames[i];
    return e;
  }

  BinauralMix mix;
};

constexpr IPLVector3 kAhead{0, 0, -1};
constexpr IPLVector3 kRight{1, 0, 0};

// At 48000 samples a second one 30 Hz cycle takes 1600 samples, so a clip of 48000 samples holds
// exactly 30 cycles and loops without a jump.
std::vector<float> low_tone(int n, float amplitude) {
  std::vector<float> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[i] = amplitude * std::sin(6.2831853f * 30.0f * i / 48000.0f);
  return s;
}

TEST_F(RenderBlock, AClipAheadAtStepOneComesOutAsItsOwnSamplesAfterTheRenderersLatency) {
  const std::vector<float> clip = low_tone(1000, 0.5f);
  const int slot = start(clip, kAhead, 1.0f);
  const std::vector<float> out = blocks(5);
  const int latency = PHONON_TEST_CENTRE_LATENCY_SAMPLES;
  // Clip sample i comes out at frame i + latency, so the frames compared run from the latency up
  // to 999. The clip's last samples leave the effect after the clip has ended, as part of its
  // tail, and are not compared.
  for (int i = 0; i < 1000 - latency; ++i) {
    // Within 1% of full scale: the head model's low-frequency shelf is not quite flat.
    ASSERT_NEAR(out[2 * (i + latency)], clip[i], 5e-3) << i;
    ASSERT_NEAR(out[2 * (i + latency) + 1], clip[i], 5e-3) << i;
  }
  // Running out of samples only marks the voice Finished. The slot stays taken until reap_finished
  // below sets it Free and counts it.
  EXPECT_EQ(mix.voice(slot).state.load(), VoiceState::Finished);
  // A finished voice adds nothing more: only the effect's short tail, then silence.
  const std::vector<float> after = blocks(2);
  // The first of the two blocks is left out because the tail may still sound in it; the second
  // must sum to exactly 0.0, not merely to something small.
  EXPECT_EQ(energy({after.begin() + 2 * kBlockFrames, after.end()}, 0), 0.0);
  EXPECT_EQ(mix.reap_finished(), 1);
  EXPECT_EQ(mix.voice(slot).state.load(), VoiceState::Free);
}

TEST_F(RenderBlock, AVoiceOnTheRightIsLouderInTheRightChannel) {
  // Noise is used because the head shades the far ear mainly at high frequencies; a low tone would
  // reach both ears almost alike.
  std::vector<float> noise(48000);
  uint32_t x = 1;
  for (float& s : noise) {
    // A generator with a fixed seed gives the same noise in every run; the unsigned product wraps
    // at 32 bits. The upper 24 bits divided by 8388608 lie from 0 to just under 2, and less 1 they
    // centre on zero: 8388608 becomes 0.0.
    x = x * 1664525u + 1013904223u;
    s = 0.2f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  start(noise, kRight, 1.0f, 1.0, true);
  const std::vector<float> out = blocks(20);
  // A difference of 10 dB in energy means that the right channel carries more than ten times the
  // energy of the left.
  EXPECT_GT(10.0 * std::log10(energy(out, 1) / energy(out, 0)), 10.0);
}

TEST_F(RenderBlock, AHeldSlotIsFreedAtTheNextBlockAndAClaimInProgressStillCompletes) {
  const std::vector<float> clip = low_tone(48000, 0.5f);
  const int slot = mix.claim_free_slot();
  ASSERT_EQ(slot, 0);
  mix.render_block();  // the device thread cannot tell a claim from a stop: it frees the slot
  EXPECT_EQ(mix.voice(slot).state.load(), VoiceState::Free);
  VoiceSlot& v = mix.voice(slot);
  v.clip = clip.data();
  v.clip_length = clip.size();
  v.looping = true;
  mix.publish_params(slot, kAhead, 1.0f);
  mix.start_voice(slot);  // an unconditional store: the claim completes all the same
  EXPECT_GT(energy(blocks(2), 0), 1.0);
  // Stopping only marks the slot Held, which already takes it out of the active count; the next
  // rendered block is what frees it.
  mix.stop_voice(slot);
  EXPECT_EQ(mix.voice(slot).state.load(), VoiceState::Held);
  EXPECT_EQ(mix.active_count(), 0);
  mix.render_block();
  EXPECT_EQ(mix.voice(slot).state.load(), VoiceState::Free);
}

TEST_F(RenderBlock, AStreamVoicePlaysWhatIsWaitingThenSilenceAndStaysPlaying) {
  const int slot = mix.claim_free_slot();
  VoiceSlot& v = mix.voice(slot);
  // The slot owns its ring, which has to exist before start_voice, since the next block may read
  // from it.
  v.ring = std::make_unique<StreamRing>();
  v.is_stream = true;
  mix.publish_params(slot, kAhead, 1.0f);
  mix.start_voice(slot);
  const std::vector<float> samples = low_tone(100, 0.5f);
  EXPECT_EQ(v.ring->push(samples.data(), samples.size()), 100u);
  const std::vector<float> first = blocks(1);
  EXPECT_EQ(v.ring->waiting(), 0u);
  EXPECT_EQ(v.state.load(), VoiceState::Playing);
  // Sample 50 is the middle of the 100 pushed, away from the edges where the sound starts and
  // stops.
  EXPECT_NEAR(first[2 * (50 + PHONON_TEST_CENTRE_LATENCY_SAMPLES)], samples[50], 5e-3);
  // Dry: only the effect's dying tail, then silence; the voice plays on, waiting for more.
  const std::vector<float> dry = blocks(1);
  EXPECT_LT(energy(dry, 0), 0.01 * energy(first, 0));
  EXPECT_EQ(v.state.load(), VoiceState::Playing);
  // The same samples pushed after the dry spell must be heard without starting the voice again;
  // half the first block's energy is enough to show it.
  EXPECT_EQ(v.ring->push(samples.data(), samples.size()), 100u);
  EXPECT_GT(energy(blocks(1), 0), 0.5 * energy(first, 0));
}

TEST_F(RenderBlock, TheLimiterHoldsALoudMixAndCountsLimitedFramesButClipsNothing) {
  const std::vector<float> loud = low_tone(48000, 0.9f);
  // Six voices in phase peak at 6 * 0.9 = 5.4, and 12 dB of master gain multiplies that by about
  // 3.98, to about 21.5. Bringing this down to 1.0 alone takes about 26.6 dB, hence the reduction
  // of more than 20000 thousandths of a dB expected below.
  for (int i = 0; i < 6; ++i) start(loud, kAhead, 1.0f, 1.0, true);
  mix.set_master_gain_linear(std::pow(10.0f, 12.0f / 20.0f));
  const std::vector<float> out = blocks(100);
  for (float s : out) ASSERT_LE(std::fabs(s), kLimiterCeiling);
  EXPECT_GT(mix.limited_samples(), 1000);
  EXPECT_EQ(mix.clipped_samples(), 0);
  EXPECT_GT(mix.limiter_max_reduction_millidb(), 20000);
  EXPECT_LE(mix.take_output_peak(), kLimiterCeiling) << "nothing was served yet";
  int32_t left = 0, right = 0;
  mix.take_channel_peaks(left, right);
  EXPECT_LE(left, 891000);
  // The lower bound shows that the limiter holds the mix near its ceiling and does not push it far
  // below.
  EXPECT_GT(left, 800000);
  mix.take_channel_peaks(left, right);
  EXPECT_EQ(left, 0) << "a take resets the peaks";
}

TEST_F(RenderBlock, AQuietMixPassesTheLimiterUntouched) {
  const std::vector<float> clip = low_tone(4000, 0.3f);
  start(clip, kAhead, 1.0f);
  blocks(10);
  EXPECT_EQ(mix.limited_samples(), 0);
  EXPECT_EQ(mix.limiter_max_reduction_millidb(), 0);
}

// Time in microseconds, moved by hand. It is a global because the mix is handed the clock as a
// plain function, and it keeps its value from test to test, so a test that needs a known start
// sets it.
int64_t g_fake_now = 0;
int64_t fake_clock() { return g_fake_now; }

TEST_F(RenderBlock, PeriodsOfAnySizeHandOutOneContinuousStreamOfBlocks) {
  const std::vector<float> clip = low_tone(48000, 0.5f);
  // A step of 0.9 puts most play positions between two samples, so the fraction must carry over
  // from block to block as well.
  start(clip, kAhead, 1.0f, 0.9, true);
  // The same voice in a second mix, rendered block by block, is the reference.
  BinauralMix reference;
  ASSERT_EQ(reference.create_context(), IPL_STATUS_SUCCESS);
  ASSERT_EQ(reference.create_hrtf(), IPL_STATUS_SUCCESS);
  for (int i = 0; i < kVoiceSlots; ++i) ASSERT_EQ(reference.create_effect(i), IPL_STATUS_SUCCESS);
  for (auto kind : {MixBufferKind::Voice, MixBufferKind::Binaural, MixBufferKind::Mix}) {
    ASSERT_EQ(reference.allocate_buffer(kind), IPL_STATUS_SUCCESS);
  }
  {
    const int slot = reference.claim_free_slot();
    VoiceSlot& v = reference.voice(slot);
    v.clip = clip.data();
    v.clip_length = clip.size();
    v.step.store(0.9);
    v.looping = true;
    reference.publish_params(slot, kAhead, 1.0f);
    reference.start_voice(slot);
  }
  std::vector<float> expected;
  for (int b = 0; b < 20; ++b) {
    reference.render_block();
    expected.insert(expected.end(), reference.block(), reference.block() + 2 * kBlockFrames);
  }
  std::vector<float> served;
  // The periods add up to 2727 frames. Sizes such as 1, 7 and 255 end inside a block, so what is
  // left of it has to wait for the next period.
  for (uint32_t period : {480u, 480u, 1u, 255u, 1024u, 7u, 480u}) {
    std::vector<float> out(2 * period);
    g_fake_now += 10000;
    mix.serve_period(out.data(), period, &fake_clock);
    served.insert(served.end(), out.begin(), out.end());
  }
  ASSERT_LE(served.size(), expected.size());
  // Equality is exact because both mixes do the same arithmetic on the same input; one frame
  // dropped, repeated or rendered twice would shift all that follow.
  for (size_t i = 0; i < served.size(); ++i) ASSERT_EQ(served[i], expected[i]) << i;
}

TEST_F(RenderBlock, ACallbackIsLateOnlyAfterMoreThanOneAndAHalfPeriods) {
  // A period of 480 frames at 48000 a second lasts 10000 us, so the limit is 15000 us: a gap of
  // exactly 15000 is not late, 15001 is. The late column is a running total, which is why the 9000
  // us gap still shows 1 and the 40000 us gap brings it to 2.
  std::vector<float> out(2 * 480);
  const struct {
    int64_t gap_us;
    int late;
  } steps[] = {{0, 0}, {10000, 0}, {15000, 0}, {15001, 1}, {9000, 1}, {40000, 2}};
  g_fake_now = 1000000;
  for (const auto& s : steps) {
    g_fake_now += s.gap_us;
    mix.serve_period(out.data(), 480, &fake_clock);
    EXPECT_EQ(mix.stats().late_callbacks.load(), s.late) << s.gap_us;
  }
  EXPECT_EQ(mix.stats().callbacks.load(), 6);
  EXPECT_EQ(mix.stats().worst_gap_us.load(), 40000);
  EXPECT_EQ(mix.stats().frames_total.load(), 6 * 480);
  // A new device starts the statistics afresh; its first callback measures no gap.
  mix.restart_for_new_device();
  // Half a second would count as late and as the worst gap if the time of the old device's last
  // callback were still remembered.
  g_fake_now += 500000;
  mix.serve_period(out.data(), 480, &fake_clock);
  EXPECT_EQ(mix.stats().callbacks.load(), 1);
  EXPECT_EQ(mix.stats().late_callbacks.load(), 0);
  EXPECT_EQ(mix.stats().worst_gap_us.load(), 0);
}

TEST_F(RenderBlock, AVoiceAtZeroGainIsStillRenderedAndAddsSilence) {
  const std::vector<float> clip = low_tone(4000, 0.9f);
  const int slot = start(clip, kRight, 0.0f);
  const std::vector<float> out = blocks(3);
  EXPECT_EQ(energy(out, 0) + energy(out, 1), 0.0);
  // A voice turned down to nothing keeps its place in the clip, so raising the gain later would
  // let it go on from where it would have been.
  EXPECT_GT(mix.voice(slot).play_position, 500.0) << "the clip still moved on";
}

}  // namespace
