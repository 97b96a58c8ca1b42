// SteamAudioBackend.voice_eq, the static voice equaliser, as the scripts call it.
#include "backend_session.hpp"

using namespace steam_tests;

namespace {

godot::PackedByteArray eq(const godot::PackedByteArray& data, int rate, bool stereo, double highpass_hz,
                          double peak_hz, double peak_db) {
  return quillmere_test::call_static("SteamAudioBackend", "voice_eq",
                                     {Variant(data), v(rate), vb(stereo), vf(highpass_hz), vf(peak_hz), vf(peak_db)})
      .to_packed_byte_array();
}

std::vector<int16_t> samples_of(const godot::PackedByteArray& b) {
  std::vector<int16_t> s;
  // The bound i + 1 < size drops an odd last byte: five bytes give two samples, and an empty array
  // gives none.
  for (int64_t i = 0; i + 1 < b.size(); i += 2) {
    // Low byte first. The bytes are joined unsigned and cast last, so 0xFF 0xFF comes out as -1.
    s.push_back(static_cast<int16_t>(static_cast<uint16_t>(b[i]) | (static_cast<uint16_t>(b[i + 1]) << 8)));
  }
  return s;
}

int peak_of(const std::vector<int16_t>& s) {
  int peak = 0;
  // Widened to int before abs, so that -32768 counts as 32768, a value int16_t cannot hold.
  for (int16_t x : s) peak = std::max(peak, std::abs(static_cast<int>(x)));
  return peak;
}

// A tone with a little noise, deterministic.
std::vector<int16_t> voice_like(int frames, double hz, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(frames));
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so each run gets the same sequence.
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^24 lie in [0, 1), which becomes noise between -0.025 and 0.025
    // beside a sine of size 1.
    const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
    // Sine and noise together reach at most 1.025 times the amplitude, so 0.9 stays below 0.9225
    // of full scale. An amplitude above about 0.975 could leave the range of int16_t.
    s[i] = static_cast<int16_t>(std::lround(32767.0 * amplitude * (std::sin(6.283185307179586 * hz * i / 48000.0) + n)));
  }
  return s;
}

godot::PackedByteArray interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  std::vector<int16_t> both;
  // The left channel sets the length, so the right one must be at least as long.
  for (size_t i = 0; i < left.size(); ++i) {
    both.push_back(left[i]);
    both.push_back(right[i]);
  }
  return pcm16(both);
}

TEST(VoiceEq, ClipsItCannotFilterComeBackUnchanged) {
  const godot::PackedByteArray tone = pcm16(voice_like(100, 440, 0.5));
  const struct {
    godot::PackedByteArray data;
    int rate;
    bool stereo;
  } cases[] = {
      {godot::PackedByteArray{}, 48000, false},
      {godot::PackedByteArray{7}, 48000, false},
      {godot::PackedByteArray{1, 2, 3}, 48000, true},
      {tone, 0, false},
      {tone, -48000, true},
  };
  // The first three clips are shorter than one frame (two bytes mono, four stereo); the last two
  // have a rate that is not positive. The gain of 6 dB keeps the band from being off by its own
  // settings.
  for (const auto& c : cases) EXPECT_EQ(eq(c.data, c.rate, c.stereo, 300, 2000, 6), c.data) << c.data.size();
}

TEST(VoiceEq, WithBothStagesOffTheWholeFramesComeBackBitForBit) {
  godot::PackedByteArray odd = pcm16(voice_like(200, 440, 0.9));
  odd.push_back(0x5A);  // a stray byte after the last whole frame
  const struct {
    double highpass_hz, peak_hz, peak_db;
  } off[] = {{0, 0, 0}, {0, 2000, 0}, {-100, 1000, 0}, {0, 21600, 6}, {0, 30000, 6}, {0, -5, 6}};
  for (const auto& o : off) {
    const godot::PackedByteArray out = eq(odd, 48000, false, o.highpass_hz, o.peak_hz, o.peak_db);
    ASSERT_EQ(out.size(), odd.size());
    // Of the 401 bytes, 0 to 399 are compared here; the stray one counts only towards the length.
    for (int64_t i = 0; i + 1 < odd.size(); ++i) ASSERT_EQ(out[i], odd[i]) << i << " peak_hz " << o.peak_hz;
  }
}

TEST(VoiceEq, ThePeakingBandSwitchesOnJustBelowFortyFivePercentOfTheRate) {
  const godot::PackedByteArray tone = pcm16(voice_like(2000, 15000, 0.3));
  // 0.45 * 48000 is 21600, and the band is already off at that exact value; one hertz lower it has
  // to change the clip.
  EXPECT_EQ(eq(tone, 48000, false, 0, 21600, 6), tone);
  EXPECT_NE(eq(tone, 48000, false, 0, 21599, 6), tone);
  EXPECT_NE(eq(tone, 48000, false, 0, 2000, -6), tone);
}

TEST(VoiceEq, ABoostThatRaisesThePeakIsScaledBackToTheInputPeak) {
  const std::vector<int16_t> in = voice_like(4800, 2000, 0.7);
  const int in_peak = peak_of(in);
  const std::vector<int16_t> boosted = samples_of(eq(pcm16(in), 48000, false, 0, 2000, 12));
  // 12 dB is about a factor of 4, so the 0.7 tone would reach about 2.8 times full scale. The
  // tolerance of 1 allows for rounding.
  EXPECT_NEAR(peak_of(boosted), in_peak, 1);
  // An untouched clip would also keep its peak, so the samples themselves must differ.
  EXPECT_NE(boosted, in);
  // A cut and a high-pass that lower the peak are left as filtered: no gain-up.
  EXPECT_LT(peak_of(samples_of(eq(pcm16(in), 48000, false, 0, 2000, -12))), in_peak * 0.75);
  EXPECT_LT(peak_of(samples_of(eq(pcm16(voice_like(4800, 50, 0.7)), 48000, false, 1000, 0, 0))), in_peak * 0.2);
}

TEST(VoiceEq, StereoChannelsAreFilteredApartFromZeroStateWithOneSharedScale) {
  const std::vector<int16_t> tone = voice_like(3000, 1500, 0.6);
  std::vector<int16_t> silence(tone.size(), 0);
  const std::vector<int16_t> mono = samples_of(eq(pcm16(tone), 48000, false, 200, 1500, 9));
  const std::vector<int16_t> same = samples_of(eq(interleave(tone, tone), 48000, true, 200, 1500, 9));
  const std::vector<int16_t> apart = samples_of(eq(interleave(tone, silence), 48000, true, 200, 1500, 9));
  ASSERT_EQ(same.size(), 2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(same[2 * i], mono[i]) << i;
    ASSERT_EQ(same[2 * i + 1], mono[i]) << i << ": the right channel starts from zero state too";
    ASSERT_EQ(apart[2 * i], mono[i]) << i;
    ASSERT_EQ(apart[2 * i + 1], 0) << i << ": nothing of the left channel reaches the right";
  }
  // The scale is shared: a quiet right channel beside a boosted loud left one is scaled down too.
  std::vector<int16_t> quiet(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) quiet[i] = static_cast<int16_t>(tone[i] / 4);
  // The right channel starts at a quarter of the left. The boost of about 4 would lift it to the
  // left's input level, and the left's scale of about 1/4 brings it back, which is also where the
  // quiet clip ends when filtered alone.
  const std::vector<int16_t> mixed = samples_of(eq(interleave(tone, quiet), 48000, true, 0, 1500, 12));
  const std::vector<int16_t> quiet_alone = samples_of(eq(pcm16(quiet), 48000, false, 0, 1500, 12));
  int right_peak = 0;
  for (size_t i = 0; i < tone.size(); ++i) right_peak = std::max(right_peak, std::abs(static_cast<int>(mixed[2 * i + 1])));
  EXPECT_NEAR(right_peak, peak_of(quiet_alone), 2);
}

TEST(VoiceEq, ANotANumberGainSilencesTheClip) {
  const godot::PackedByteArray tone = pcm16(voice_like(500, 1000, 0.5));
  // NaN compares unequal to 0, so this is not the "no gain" setting. The clip must keep its length
  // and hold only zeros.
  const std::vector<int16_t> out = samples_of(eq(tone, 48000, false, 0, 1000, std::nan("")));
  EXPECT_EQ(peak_of(out), 0);
  EXPECT_EQ(out.size(), 500u);
}

}  // namespace
