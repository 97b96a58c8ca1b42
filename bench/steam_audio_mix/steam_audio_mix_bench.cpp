// What one 256-frame block of the binaural mix costs (the device thread has 5.33 ms for it) with 1,
// 8, 16 and 32 moving voices, Steam Audio effect, limiter and meters included, beside OpenAL Soft's
// HRTF mixer rendering the same scene through its loopback device. Medians of interleaved
// repetitions; the ratios at the end come from this one run. Run by hand:
//   build/bin/steam_audio_mix_bench [--benchmark_... options]
#include <benchmark/benchmark.h>

#include "bench_medians.h"
#include "mix_scene.h"

namespace {

void BinauralMixBlock(benchmark::State& state) { mix_scene::time_our_mix(state); }
void OpenALSoftHrtfBlock(benchmark::State& state) {
  mix_scene::time_openal_soft(state, mix_scene::OpenALSoftMix::Hrtf::On);
}
BENCHMARK(BinauralMixBlock)->Apply(mix_scene::voice_counts);
BENCHMARK(OpenALSoftHrtfBlock)->Apply(mix_scene::voice_counts);

}  // namespace

int main(int argc, char** argv) {
  mix_scene::report(bench_support::run_with_medians(argc, argv), "One block", {"BinauralMixBlock", "binaural mix"},
                    {"OpenALSoftHrtfBlock", "OpenAL Soft HRTF"}, "binaural mix vs OpenAL Soft HRTF");
  return 0;
}
