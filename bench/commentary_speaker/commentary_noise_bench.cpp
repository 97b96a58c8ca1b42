// Cost of drawing a line's latent noise with the written-out polar method (the same values on every
// platform) beside std::normal_distribution (values that differ between standard libraries), for the
// latent of a 1.7 s line of the real voice (144 channels x 24 frames). Prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "speech_output/commentary_synthesis.h"

namespace {

constexpr size_t kLatentValues = 144 * 24;
double g_portable_ns = 0, g_standard_ns = 0;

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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.benchmark_name() == "PortableNoise") g_portable_ns = run.GetAdjustedRealTime();
      if (run.benchmark_name() == "StandardNormalDistribution") g_standard_ns = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(PortableNoise);
BENCHMARK(StandardNormalDistribution);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_portable_ns > 0 && g_standard_ns > 0)
    std::printf("portable noise / std::normal_distribution: %.2f\n", g_portable_ns / g_standard_ns);
  return 0;
}
