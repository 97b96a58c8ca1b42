// Cost of drawing a line's latent noise with the written-out polar method (the same values on every
// platform) beside std::normal_distribution (values that differ between standard libraries), for the
// latent of a 1.7 s line of the real voice (144 channels x 24 frames). Medians of interleaved
// repetitions; prints the ratio of the two from the same run at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench_medians.h"
#include "speech_output/commentary_synthesis.h"

namespace {

constexpr size_t kLatentValues = 144 * 24;

void PortableNoise(benchmark::State& bench) {
  std::vector<float> latent(kLatentValues);
  for (auto _ : bench) {
    quillmere::fill_noise(0x9E3779B9u, latent);
    benchmark::DoNotOptimize(latent.data());
  }
}

void StandardNormalDistribution(benchmark::State& bench) {
  std::vector<float> latent(kLatentValues);
  for (auto _ : bench) {
    std::mt19937 generator(0x9E3779B9u);
    std::normal_distribution<float> normal;
    for (float& v : latent) v = normal(generator);
    benchmark::DoNotOptimize(latent.data());
  }
}

}  // namespace

BENCHMARK(PortableNoise);
BENCHMARK(StandardNormalDistribution);

int main(int argc, char** argv) {
  const bench_support::Medians medians = bench_support::run_with_medians(argc, argv);
  bench_support::print_ratio("portable noise vs std::normal_distribution",
                             bench_support::median_of(medians, "PortableNoise"),
                             bench_support::median_of(medians, "StandardNormalDistribution"));
  return 0;
}
