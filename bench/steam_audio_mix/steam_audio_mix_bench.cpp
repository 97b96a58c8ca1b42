// Render cost of one 256-frame block with 32 playing voices that all move every block: the binaural
// mix (Steam Audio effect per voice, limiter, meters) against OpenAL Soft's HRTF mixer rendering the
// same frames through its loopback device. Prints both, their share of the block's 5.33 ms, and the
// ratio. Run by hand: build/bin/steam_audio_mix_bench
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sound_output/binaural_mix.h"

namespace {

constexpr int kMovingVoices = 32;
constexpr double kBlockBudgetNs = 1e9 * quillmere::kBlockFrames / quillmere::kMixSampleRate;

std::vector<float> noise_clip(int samples, uint32_t seed) {
  std::vector<float> s(static_cast<size_t>(samples));
  for (float& x : s) {
    seed = seed * 1664525u + 1013904223u;
    x = 0.05f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return s;
}

// Where voice i is at block b: every voice circles the listener at its own speed and height.
void place(int i, int64_t b, float& x, float& y, float& z) {
  const float a = 0.01f * static_cast<float>(b) * (1.0f + 0.1f * static_cast<float>(i)) + static_cast<float>(i);
  const float r = 1.5f + 0.25f * static_cast<float>(i % 8);
  x = r * std::sin(a);
  y = 0.2f * static_cast<float>(i % 3) - 0.2f;
  z = -r * std::cos(a);
}

void SteamAudioMixBlock(benchmark::State& state) {
  quillmere::BinauralMix mix;
  if (mix.create_context() != IPL_STATUS_SUCCESS || mix.create_hrtf() != IPL_STATUS_SUCCESS) {
    state.SkipWithError("no Steam Audio context");
    return;
  }
  for (int i = 0; i < quillmere::kVoiceSlots; ++i) mix.create_effect(i);
  for (auto kind : {quillmere::MixBufferKind::Voice, quillmere::MixBufferKind::Binaural, quillmere::MixBufferKind::Mix}) {
    mix.allocate_buffer(kind);
  }
  const std::vector<float> clip = noise_clip(48000, 1);
  for (int i = 0; i < kMovingVoices; ++i) {
    const int slot = mix.claim_free_slot();
    quillmere::VoiceSlot& v = mix.voice(slot);
    v.clip = clip.data();
    v.clip_length = clip.size();
    v.looping = true;
    v.step.store(0.9 + 0.01 * i);
    mix.publish_params(slot, IPLVector3{0, 0, -1}, 0.5f);
    mix.start_voice(slot);
  }
  const IPLVector3 origin{0, 0, 0}, ahead{0, 0, -1}, up{0, 1, 0};
  int64_t block = 0;
  for (auto _ : state) {
    // The script thread's share of a move (direction and publish) is counted in too.
    for (int i = 0; i < kMovingVoices; ++i) {
      IPLVector3 p;
      place(i, block, p.x, p.y, p.z);
      const IPLVector3 d = iplCalculateRelativeDirection(mix.context(), p, origin, ahead, up);
      mix.publish_params(i, d, 0.5f);
    }
    mix.render_block();
    benchmark::DoNotOptimize(mix.block());
    ++block;
  }
  state.SetItemsProcessed(state.iterations() * quillmere::kBlockFrames);
}
BENCHMARK(SteamAudioMixBlock);

void OpenALSoftHrtfLoopbackBlock(benchmark::State& state) {
  const std::string data_dirs =
      std::string(QUILLMERE_OPENAL_DATA_DIR) + ":" + (std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "");
  setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
  auto open_loopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!open_loopback || !render) {
    state.SkipWithError("no ALC_SOFT_loopback");
    return;
  }
  ALCdevice* device = open_loopback(nullptr);
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, quillmere::kMixSampleRate, ALC_HRTF_SOFT, ALC_TRUE,
                               ALC_MONO_SOURCES, kMovingVoices, 0};
  ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
  if (!context) {
    if (device) alcCloseDevice(device);
    state.SkipWithError("no loopback context");
    return;
  }
  alcMakeContextCurrent(context);
  ALCint hrtf = 0;
  alcGetIntegerv(device, ALC_HRTF_SOFT, 1, &hrtf);
  if (hrtf != ALC_TRUE) {
    state.SkipWithError("OpenAL Soft gave no HRTF");
  } else {
    const std::vector<float> clip = noise_clip(48000, 2);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, clip.data(), static_cast<ALsizei>(clip.size() * sizeof(float)),
                 quillmere::kMixSampleRate);
    ALuint sources[kMovingVoices];
    alGenSources(kMovingVoices, sources);
    for (int i = 0; i < kMovingVoices; ++i) {
      alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
      alSourcei(sources[i], AL_LOOPING, AL_TRUE);
      alSourcef(sources[i], AL_PITCH, 0.9f + 0.01f * static_cast<float>(i));
      alSourcef(sources[i], AL_GAIN, 0.5f);
      alSourcef(sources[i], AL_ROLLOFF_FACTOR, 0.0f);  // gains are ours, as in the game
    }
    alSourcePlayv(kMovingVoices, sources);
    std::vector<float> out(2 * quillmere::kBlockFrames);
    int64_t block = 0;
    for (auto _ : state) {
      for (int i = 0; i < kMovingVoices; ++i) {
        float x, y, z;
        place(i, block, x, y, z);
        alSource3f(sources[i], AL_POSITION, x, y, z);
      }
      render(device, out.data(), quillmere::kBlockFrames);
      benchmark::DoNotOptimize(out.data());
      ++block;
    }
    state.SetItemsProcessed(state.iterations() * quillmere::kBlockFrames);
    alDeleteSources(kMovingVoices, sources);
    alDeleteBuffers(1, &buffer);
  }
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(OpenALSoftHrtfLoopbackBlock);

// Keeps each benchmark's time per block for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) ns_per_block[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns_per_block;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::SetDefaultTimeUnit(benchmark::kNanosecond);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto steam = reporter.ns_per_block.find("SteamAudioMixBlock");
  const auto openal = reporter.ns_per_block.find("OpenALSoftHrtfLoopbackBlock");
  std::printf("\n%d moving voices, one %d-frame block (budget %.0f ns):\n", kMovingVoices, quillmere::kBlockFrames,
              kBlockBudgetNs);
  if (steam != reporter.ns_per_block.end()) {
    std::printf("  binaural mix (Steam Audio):  %10.0f ns a block, %5.2f %% of the budget\n", steam->second,
                100.0 * steam->second / kBlockBudgetNs);
  }
  if (openal != reporter.ns_per_block.end()) {
    std::printf("  OpenAL Soft HRTF loopback:   %10.0f ns a block, %5.2f %% of the budget\n", openal->second,
                100.0 * openal->second / kBlockBudgetNs);
  }
  if (steam != reporter.ns_per_block.end() && openal != reporter.ns_per_block.end()) {
    std::printf("  ratio (binaural mix / OpenAL Soft): %.2f\n", steam->second / openal->second);
  }
  benchmark::Shutdown();
  return 0;
}
