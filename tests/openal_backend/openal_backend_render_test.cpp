// OpenALBackend rendering through OpenAL Soft's wave writer: what reaches the two output channels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_harness.hpp"
#include "openal_test_support.hpp"

using namespace quillmere_test;
using godot::Vector3;

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = 240;  // 5 ms
constexpr float kSilentRms = 0.01f;
constexpr int kShortestRunBlocks = 4;  // shorter runs are the edges where one sound gives way to the next

struct StereoWave {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
};

uint32_t le32(const std::vector<char>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t le16(const std::vector<char>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// The wave writer's output: 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE.
StereoWave read_float_wave(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  StereoWave wave;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return wave;
  bool is_float = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id(bytes.data() + at, 4);
    const uint32_t size = le32(bytes, at + 4);
    const size_t body = at + 8;
    if (id == "fmt ") {
      const uint16_t tag = le16(bytes, body);
      wave.channels = le16(bytes, body + 2);
      wave.rate = static_cast<int>(le32(bytes, body + 4));
      const uint16_t bits = le16(bytes, body + 14);
      const uint16_t subformat = tag == 0xFFFE ? le16(bytes, body + 24) : tag;
      is_float = subformat == 3 && bits == 32;
    } else if (id == "data" && is_float) {
      const size_t available = std::min<size_t>(size, bytes.size() - body);
      wave.samples.resize(available / sizeof(float));
      std::memcpy(wave.samples.data(), bytes.data() + body, wave.samples.size() * sizeof(float));
    }
    at = body + size + (size & 1);
  }
  return wave;
}

// The sounding stretches of the output, each labelled by the side it was heard on.
struct SoundingRun {
  char side;  // 'L', 'R' or 'C' (both alike)
  int blocks;
  double level_sum = 0;  // the louder channel's RMS, summed over the blocks
  double level() const { return level_sum / blocks; }
};

std::vector<SoundingRun> sounding_runs(const StereoWave& wave) {
  std::vector<SoundingRun> runs;
  const size_t frames = wave.samples.size() / 2;
  for (size_t start = 0; start + kBlockFrames <= frames; start += kBlockFrames) {
    double left = 0, right = 0;
    for (size_t f = start; f < start + kBlockFrames; ++f) {
      left += wave.samples[2 * f] * wave.samples[2 * f];
      right += wave.samples[2 * f + 1] * wave.samples[2 * f + 1];
    }
    left = std::sqrt(left / kBlockFrames);
    right = std::sqrt(right / kBlockFrames);
    char side = 0;
    if (std::max(left, right) >= kSilentRms) side = right > 2 * left ? 'R' : left > 2 * right ? 'L' : 'C';
    const double level = std::max(left, right);
    if (!runs.empty() && runs.back().side == side) {
      ++runs.back().blocks;
      runs.back().level_sum += level;
    } else {
      runs.push_back({side, 1, level});
    }
  }
  std::vector<SoundingRun> sounding;
  for (const SoundingRun& r : runs) {
    if (r.side == 0 || r.blocks < kShortestRunBlocks) continue;
    if (!sounding.empty() && sounding.back().side == r.side) {
      sounding.back().blocks += r.blocks;
      sounding.back().level_sum += r.level_sum;
    } else {
      sounding.push_back(r);
    }
  }
  return sounding;
}

// Points OpenAL Soft at its wave writer, writing to a file named after the test; OpenAL reads its
// configuration at its first call, so this comes before any. Returns the file's path.
std::string render_to_a_wave_file(const std::string& name) {
  const std::string wav_path = std::string(QUILLMERE_RENDER_DIR) + "/" + name + ".wav";
  const std::string conf_path = std::string(QUILLMERE_RENDER_DIR) + "/" + name + ".conf";
  std::ofstream(conf_path) << "[general]\ndrivers=wave\nchannels=stereo\nsample-type=float32\nfrequency="
                           << kRate << "\nstereo-encoding=basic\n[wave]\nfile=" << wav_path << "\n";
  std::remove(wav_path.c_str());
  set_environment("ALSOFT_DRIVERS", "wave");
  set_environment("ALSOFT_CONF", conf_path.c_str());
  return wav_path;
}

TEST(OpenALBackendRendering, SidesFollowPositionLoopsKeepSoundingAndEndedClipsAreReaped) {
  const std::string wav_path = render_to_a_wave_file("openal_render");
  ObjectRef al = make("OpenALBackend");
  ASSERT_TRUE(call(al, "initialise", {Variant(false)}).booleanize());
  const auto clip = [&](const godot::PackedByteArray& pcm) {
    return call(al, "create_buffer", {Variant(pcm), Variant(kRate), Variant(false), Variant(16)});
  };
  const Variant tone = clip(tone_pcm(kRate / 5, kRate, false, 16));                // 0.2 s
  const Variant short_tone = clip(tone_pcm(kRate / 20, kRate, false, 16));         // 0.05 s
  const Variant silence = clip(tone_pcm(kRate * 3 / 10, kRate, false, 16, 0.0f));  // 0.3 s
  const auto play = [&](const Variant& buffer, Vector3 at, bool looping) {
    return call(al, "play", {buffer, Variant(at), Variant(0.0f), Variant(1.0f), Variant(looping)});
  };
  const auto reaped_one = [&] { return eventually([&] { return call(al, "reap_finished").to_int() == 1; }); };

  play(tone, {1, 0, 0}, false);  // to the right of a listener facing -z
  ASSERT_TRUE(reaped_one());
  play(tone, {-1, 0, 0}, false);
  ASSERT_TRUE(reaped_one());
  const Variant looping = play(short_tone, {0, 0, -1}, true);
  play(silence, {0, 0, -1}, false);
  ASSERT_TRUE(reaped_one());  // the silent clip ended and went; the looping one stays
  EXPECT_TRUE(call(al, "is_playing", {looping}).booleanize());
  EXPECT_EQ(call(al, "active_source_count").to_int(), 1);
  call(al, "stop", {looping});
  call(al, "shutdown");  // closes the file
  EXPECT_TRUE(take_printed(godot_engine::PrintRecord::ERROR).empty());

  const StereoWave wave = read_float_wave(wav_path);
  ASSERT_EQ(wave.channels, 2);
  ASSERT_EQ(wave.rate, kRate);
  const std::vector<SoundingRun> runs = sounding_runs(wave);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].side, 'R');
  EXPECT_EQ(runs[1].side, 'L');
  EXPECT_EQ(runs[2].side, 'C');
  // The 0.05 s loop sounded at least as long as the 0.3 s clip beside it took to end.
  EXPECT_GE(runs[2].blocks * kBlockFrames, kRate * 3 / 10 - kRate / 50);
}

// What is heard follows the gain law above 0 dB as below it: +6 dB is about twice the amplitude.
TEST(OpenALBackendRendering, PositiveGainsAreHeardAsTheGainLawSaysNotCappedAtUnity) {
  const std::string wav_path = render_to_a_wave_file("openal_gain");
  ObjectRef al = make("OpenALBackend");
  ASSERT_TRUE(call(al, "initialise", {Variant(false)}).booleanize());
  const auto clip = [&](const godot::PackedByteArray& pcm) {
    return call(al, "create_buffer", {Variant(pcm), Variant(kRate), Variant(false), Variant(16)});
  };
  const Variant tone = clip(tone_pcm(kRate / 5, kRate, false, 16, 0.2f));
  const auto play_and_end = [&](const Variant& buffer, Vector3 at, float gain_db) {
    const Variant source = call(al, "play", {buffer, Variant(at), Variant(gain_db), Variant(1.0f), Variant(false)});
    ASSERT_NE(source.to_int(), 0);
    ASSERT_TRUE(eventually([&] { return call(al, "reap_finished").to_int() == 1; }));
  };
  const struct {
    const char* name;
    float gain_db;
    float master_db;
    Vector3 at;
    double amplitude_ratio;  // to the first case's
  } cases[] = {
      // Sides alternate so that each tone is a stretch of its own in the file; the pan is symmetric.
      {"0 dB", 0.0f, 0.0f, {1, 0, 0}, 1.0},
      {"+6 dB", 6.0f, 0.0f, {-1, 0, 0}, 1.995},
      {"+12 dB", 12.0f, 0.0f, {1, 0, 0}, 3.981},
      {"+6 dB at distance 2, where the law takes 6 dB", 6.0206f, 0.0f, {-2, 0, 0}, 1.0},
      {"+6 dB of master gain", 0.0f, 6.0f, {1, 0, 0}, 1.995},
  };
  for (const auto& c : cases) {
    call(al, "set_master_gain_db", {Variant(c.master_db)});
    play_and_end(tone, c.at, c.gain_db);
  }
  call(al, "shutdown");
  EXPECT_TRUE(take_printed(godot_engine::PrintRecord::ERROR).empty());

  const std::vector<SoundingRun> runs = sounding_runs(read_float_wave(wav_path));
  ASSERT_EQ(runs.size(), std::size(cases));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(runs[i].side, cases[i].at.x > 0 ? 'R' : 'L');
    EXPECT_NEAR(runs[i].level() / runs[0].level(), cases[i].amplitude_ratio, 0.05 * cases[i].amplitude_ratio);
  }
}

}  // namespace
