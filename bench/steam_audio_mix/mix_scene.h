// The scene both sides of the mix benchmarks play: n voices of the same looping clip, each at its
// own pitch, circling the listener at their own speed and distance, every voice moved every block,
// under the same distance law (inverse distance beyond 1 m, as attenuation_db_at gives it). One side
// is our binaural mix, the other OpenAL Soft rendering the same sources through its loopback device.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_medians.h"
#include "sound_output/binaural_mix.h"
#include "sound_output/distance_law.h"

namespace mix_scene {

inline constexpr int kVoiceCounts[] = {1, 8, 16, 32};
inline constexpr double kBlockBudgetNs = 1e9 * quillmere::kBlockFrames / quillmere::kMixSampleRate;
inline constexpr float kVoiceGain = 0.5f;

inline std::vector<float> noise_clip() {
  std::vector<float> s(quillmere::kMixSampleRate);
  uint32_t seed = 1;
  for (float& x : s) {
    seed = seed * 1664525u + 1013904223u;
    x = 0.05f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return s;
}

inline float pitch_of(int voice) { return 0.9f + 0.01f * static_cast<float>(voice); }

struct Place {
  float x, y, z;
};

// Where voice i is at block b: every voice circles the listener at its own speed, radius and height.
inline Place place(int i, int64_t b) {
  const float a = 0.01f * static_cast<float>(b) * (1.0f + 0.1f * static_cast<float>(i)) + static_cast<float>(i);
  const float r = 1.5f + 0.25f * static_cast<float>(i % 8);
  return Place{r * std::sin(a), 0.2f * static_cast<float>(i % 3) - 0.2f, -r * std::cos(a)};
}

// Our binaural mix with n moving voices; each block counts the script thread's share of the moves
// too (direction, distance law, publishing), as OpenAL Soft's side counts its source updates.
class OurMix {
 public:
  bool open(int voices) {
    voices_ = voices;
    if (mix_.create_context() != IPL_STATUS_SUCCESS || mix_.create_hrtf() != IPL_STATUS_SUCCESS) return false;
    for (int i = 0; i < quillmere::kVoiceSlots; ++i) {
      if (mix_.create_effect(i) != IPL_STATUS_SUCCESS) return false;
    }
    for (auto kind : {quillmere::MixBufferKind::Voice, quillmere::MixBufferKind::Binaural,
                      quillmere::MixBufferKind::Mix}) {
      if (mix_.allocate_buffer(kind) != IPL_STATUS_SUCCESS) return false;
    }
    for (int i = 0; i < voices; ++i) {
      const int slot = mix_.claim_free_slot();
      quillmere::VoiceSlot& v = mix_.voice(slot);
      v.clip = clip_.data();
      v.clip_length = clip_.size();
      v.looping = true;
      v.step.store(static_cast<double>(pitch_of(i)));
      move(slot, 0);
      mix_.start_voice(slot);
    }
    return true;
  }

  void render(int64_t block) {
    for (int i = 0; i < voices_; ++i) move(i, block);
    mix_.render_block();
  }
  const float* block() const { return mix_.block(); }

 private:
  void move(int slot, int64_t block) {
    const Place p = place(slot, block);
    const IPLVector3 at{p.x, p.y, p.z}, origin{0, 0, 0}, ahead{0, 0, -1}, up{0, 1, 0};
    const IPLVector3 direction = iplCalculateRelativeDirection(mix_.context(), at, origin, ahead, up);
    const float distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float db = quillmere::floor_at_silence_db(gain_db_ + quillmere::attenuation_db_at(distance));
    mix_.publish_params(slot, direction, quillmere::linear_gain_from_db(db));
  }

  quillmere::BinauralMix mix_;
  std::vector<float> clip_ = noise_clip();
  const float gain_db_ = 20.0f * std::log10(kVoiceGain);
  int voices_ = 0;
};

// OpenAL Soft's loopback device rendering the same scene, with its HRTF mixer or its plain one.
class OpenALSoftMix {
 public:
  enum class Hrtf { On, Off };

  // Empty when ready, else why not.
  std::string open(int voices, Hrtf hrtf) {
    voices_ = voices;
    // OpenAL Soft finds its default HRTF data set under <data dir>/openal/hrtf.
    const char* system_dirs = std::getenv("XDG_DATA_DIRS");
    const std::string data_dirs = std::string(QUILLMERE_OPENAL_DATA_DIR) + ":" + (system_dirs ? system_dirs : "");
    setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    auto open_loopback =
        reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    render_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open_loopback || !render_) return "no ALC_SOFT_loopback";
    device_ = open_loopback(nullptr);
    const ALCint wanted = hrtf == Hrtf::On ? ALC_TRUE : ALC_FALSE;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, quillmere::kMixSampleRate, ALC_HRTF_SOFT, wanted,
                                 ALC_MONO_SOURCES, quillmere::kVoiceSlots, 0};
    context_ = device_ ? alcCreateContext(device_, attributes) : nullptr;
    if (!context_) return "no loopback context";
    alcMakeContextCurrent(context_);
    ALCint got = ALC_FALSE;
    alcGetIntegerv(device_, ALC_HRTF_SOFT, 1, &got);
    if (got != wanted) return hrtf == Hrtf::On ? "OpenAL Soft gave no HRTF" : "OpenAL Soft kept its HRTF on";
    // The same law as ours: 1 / distance beyond the reference distance of 1 m, full level within.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    const std::vector<float> clip = noise_clip();
    alGenBuffers(1, &buffer_);
    alBufferData(buffer_, AL_FORMAT_MONO_FLOAT32, clip.data(), static_cast<ALsizei>(clip.size() * sizeof(float)),
                 quillmere::kMixSampleRate);
    alGenSources(voices, sources_);
    const ALint linear = linear_resampler();
    for (int i = 0; i < voices; ++i) {
      alSourcei(sources_[i], AL_BUFFER, static_cast<ALint>(buffer_));
      alSourcei(sources_[i], AL_LOOPING, AL_TRUE);
      alSourcef(sources_[i], AL_PITCH, pitch_of(i));
      alSourcef(sources_[i], AL_GAIN, kVoiceGain);
      alSourcef(sources_[i], AL_REFERENCE_DISTANCE, quillmere::kFullLevelDistance);
      alSourcef(sources_[i], AL_ROLLOFF_FACTOR, 1.0f);
      // Our clip stepping interpolates linearly; so does OpenAL Soft here.
      if (linear >= 0) alSourcei(sources_[i], AL_SOURCE_RESAMPLER_SOFT, linear);
      move(i, 0);
    }
    alSourcePlayv(voices, sources_);
    if (alGetError() != AL_NO_ERROR) return "OpenAL Soft refused the scene";
    return "";
  }

  ~OpenALSoftMix() {
    if (context_) {
      if (voices_ > 0 && sources_[0] != 0) alDeleteSources(voices_, sources_);
      if (buffer_ != 0) alDeleteBuffers(1, &buffer_);
      alcMakeContextCurrent(nullptr);
      alcDestroyContext(context_);
    }
    if (device_) alcCloseDevice(device_);
  }

  void render(int64_t block) {
    for (int i = 0; i < voices_; ++i) move(i, block);
    render_(device_, out_, quillmere::kBlockFrames);
  }
  const float* block() const { return out_; }

 private:
  void move(int i, int64_t block) {
    const Place p = place(i, block);
    alSource3f(sources_[i], AL_POSITION, p.x, p.y, p.z);
  }

  // The index of OpenAL Soft's linear resampler, or -1.
  static ALint linear_resampler() {
    auto name_of = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
    if (!name_of || !alIsExtensionPresent("AL_SOFT_source_resampler")) return -1;
    const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    for (ALint i = 0; i < count; ++i) {
      const ALchar* name = name_of(AL_RESAMPLER_NAME_SOFT, i);
      if (name && std::strcmp(name, "Linear") == 0) return i;
    }
    return -1;
  }

  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  LPALCRENDERSAMPLESSOFT render_ = nullptr;
  ALuint buffer_ = 0;
  ALuint sources_[quillmere::kVoiceSlots] = {};
  int voices_ = 0;
  float out_[quillmere::kBlockFrames * quillmere::kMixChannels] = {};
};

// One side's time per block over the benchmark's iterations.
template <class Mix>
void time_blocks(benchmark::State& state, Mix& mix) {
  int64_t block = 0;
  for (auto _ : state) {
    mix.render(++block);
    benchmark::DoNotOptimize(mix.block());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * quillmere::kBlockFrames);
}

// Our mix with state.range(0) voices.
inline void time_our_mix(benchmark::State& state) {
  OurMix mix;
  if (!mix.open(static_cast<int>(state.range(0)))) {
    state.SkipWithError("no Steam Audio objects");
    return;
  }
  time_blocks(state, mix);
}

// OpenAL Soft with state.range(0) sources.
inline void time_openal_soft(benchmark::State& state, OpenALSoftMix::Hrtf hrtf) {
  OpenALSoftMix mix;
  const std::string failure = mix.open(static_cast<int>(state.range(0)), hrtf);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  time_blocks(state, mix);
}

inline void voice_counts(benchmark::internal::Benchmark* b) {
  for (int voices : kVoiceCounts) b->Arg(voices);
  b->ArgName("voices")->Unit(benchmark::kMicrosecond);
}

// One side of a comparison: its benchmark's name and the column it heads.
struct Side {
  const char* benchmark;
  const char* column;
};

// The medians of both sides by voice count, then one ratio line per voice count, ours over theirs,
// the 32 voices' last: "<ratio label>, 32 voices: ratio X".
inline void report(const bench_support::Medians& medians, const char* title, Side ours, Side theirs,
                   const char* ratio_label) {
  std::printf("\n%s, medians in microseconds (the block's budget is %.0f us):\n", title, kBlockBudgetNs / 1000);
  std::printf("  %6s  %18s  %18s\n", "voices", ours.column, theirs.column);
  const auto median = [&](const Side& side, int voices) {
    return bench_support::median_of(medians, std::string(side.benchmark) + "/voices:" + std::to_string(voices));
  };
  for (int voices : kVoiceCounts) {
    std::printf("  %6d  %18.2f  %18.2f\n", voices, median(ours, voices), median(theirs, voices));
  }
  for (int voices : kVoiceCounts) {
    const std::string label = std::string(ratio_label) + ", " + std::to_string(voices) + " voices";
    bench_support::print_ratio(label.c_str(), median(ours, voices), median(theirs, voices));
  }
}

}  // namespace mix_scene
