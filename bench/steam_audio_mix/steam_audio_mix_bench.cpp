// What one 256-frame block of the binaural mix costs (the device thread has 5.33 ms for it) with 1,
// 8, 16 and 32 moving voices, Steam Audio effect, limiter and meters included, beside OpenAL Soft's
// HRTF mixer rendering the same scene through its loopback device. Medians of interleaved
// repetitions; the ratios at the end come from this one run. Run by hand:
//   build/bin/steam_audio_mix_bench [--benchmark_... options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_medians.h"
#include "mix_scene.h"

namespace {

void BinauralMixBlock(benchmark::State& state) {
  mix_scene::OurMix mix;
  if (!mix.open(static_cast<int>(state.range(0)))) {
    state.SkipWithError("no Steam Audio objects");
    return;
  }
  mix_scene::time_blocks(state, mix);
}

void OpenALSoftHrtfBlock(benchmark::State& state) {
  mix_scene::OpenALSoftMix mix;
  const std::string failure = mix.open(static_cast<int>(state.range(0)), mix_scene::OpenALSoftMix::Hrtf::On);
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

BENCHMARK(BinauralMixBlock)->Apply(voice_counts);
BENCHMARK(OpenALSoftHrtfBlock)->Apply(voice_counts);

}  // namespace

int main(int argc, char** argv) {
  const bench_support::Medians medians = bench_support::run_with_medians(argc, argv);
  std::printf("\nOne %d-frame block, medians in microseconds (budget %.0f us):\n", quillmere::kBlockFrames,
              mix_scene::kBlockBudgetNs / 1000);
  std::printf("  voices  binaural mix  OpenAL Soft HRTF\n");
  for (int voices : mix_scene::kVoiceCounts) {
    const std::string arg = "/voices:" + std::to_string(voices);
    std::printf("  %6d  %12.2f  %16.2f\n", voices, bench_support::median_of(medians, "BinauralMixBlock" + arg),
                bench_support::median_of(medians, "OpenALSoftHrtfBlock" + arg));
  }
  for (int voices : mix_scene::kVoiceCounts) {
    const std::string arg = "/voices:" + std::to_string(voices);
    const std::string label = "binaural mix vs OpenAL Soft HRTF, " + std::to_string(voices) + " voices";
    bench_support::print_ratio(label.c_str(), bench_support::median_of(medians, "BinauralMixBlock" + arg),
                               bench_support::median_of(medians, "OpenALSoftHrtfBlock" + arg));
  }
  return 0;
}
