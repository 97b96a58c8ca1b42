// The project's own share of a binaural block: the same moving voices as steam_audio_mix_bench with
// the binaural renderer taken out (the shipped game uses the real Steam Audio's), so what is timed is
// ours alone: the moves, clip stepping, mixing, limiter and meters. Beside it OpenAL Soft's plain
// (no HRTF) mix of the same scene through its loopback device, interleaved in the same run. The last
// line is the figure to read: "own share vs OpenAL Soft plain mix, 32 voices: ratio X".
//   build/bin/steam_audio_mix_share_bench [--benchmark_... options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_medians.h"
#include "mix_scene.h"

// A pass-through binaural effect with the interface of the real one: the voice's mono block into both
// ears. Defined in this program, it takes the place of the Steam Audio library's effect for the mix
// linked in here; everything else of the library (context, HRTF, buffers, directions) stays.
extern "C" IPLAudioEffectState IPLCALL iplBinauralEffectApply(IPLBinauralEffect, IPLBinauralEffectParams*,
                                                              IPLAudioBuffer* in, IPLAudioBuffer* out) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(in->numSamples);
  std::memcpy(out->data[0], in->data[0], bytes);
  std::memcpy(out->data[1], in->data[0], bytes);
  return IPL_AUDIOEFFECTSTATE_TAILCOMPLETE;
}

namespace {

void OwnShareBlock(benchmark::State& state) {
  mix_scene::OurMix mix;
  if (!mix.open(static_cast<int>(state.range(0)))) {
    state.SkipWithError("no Steam Audio objects");
    return;
  }
  mix_scene::time_blocks(state, mix);
}

void OpenALSoftPlainBlock(benchmark::State& state) {
  mix_scene::OpenALSoftMix mix;
  const std::string failure = mix.open(static_cast<int>(state.range(0)), mix_scene::OpenALSoftMix::Hrtf::Off);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  mix_scene::time_blocks(state, mix);
}

void voice_counts(benchmark::internal::Benchmark* b) {
  for (int voices : mix_scene::kVoiceCounts) b->Arg(voices);
  b->ArgName("voices")->Unit(benchmark::kMicrosecond);
}

BENCHMARK(OwnShareBlock)->Apply(voice_counts);
BENCHMARK(OpenALSoftPlainBlock)->Apply(voice_counts);

}  // namespace

int main(int argc, char** argv) {
  const bench_support::Medians medians = bench_support::run_with_medians(argc, argv);
  std::printf("\nOne %d-frame block without the binaural renderer, medians in microseconds:\n",
              quillmere::kBlockFrames);
  std::printf("  voices  own share  OpenAL Soft plain\n");
  for (int voices : mix_scene::kVoiceCounts) {
    const std::string arg = "/voices:" + std::to_string(voices);
    std::printf("  %6d  %9.2f  %17.2f\n", voices, bench_support::median_of(medians, "OwnShareBlock" + arg),
                bench_support::median_of(medians, "OpenALSoftPlainBlock" + arg));
  }
  for (int voices : mix_scene::kVoiceCounts) {
    const std::string arg = "/voices:" + std::to_string(voices);
    const std::string label = "own share vs OpenAL Soft plain mix, " + std::to_string(voices) + " voices";
    bench_support::print_ratio(label.c_str(), bench_support::median_of(medians, "OwnShareBlock" + arg),
                               bench_support::median_of(medians, "OpenALSoftPlainBlock" + arg));
  }
  return 0;
}
