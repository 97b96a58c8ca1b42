// Cost of cleaning one 10 ms frame, with and without RNNoise; the budget on the capture thread is 10 ms.
// Medians of interleaved repetitions; prints each side's share of the budget and the cost of the
// denoiser as a ratio from the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_medians.h"
#include "voice_input/cleaner_frames.h"

namespace {

void CleanFrame(benchmark::State& bench) {
  quillmere::CleanerState state;
  state.denoise = bench.range(0) != 0;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> frame(quillmere::kCleanerFrameLength), out;
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = 0.2f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 48000.0f) + noise(rng);
  out.reserve(frame.size());
  for (auto _ : bench) {
    out.clear();
    quillmere::clean_frame(state, frame.data(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(CleanFrame)->Arg(0)->Arg(1)->ArgName("denoise")->Unit(benchmark::kMicrosecond);

constexpr double kFrameBudgetUs = 10000.0;

}  // namespace

int main(int argc, char** argv) {
  const bench_support::Medians medians = bench_support::run_with_medians(argc, argv);
  const double plain_us = bench_support::median_of(medians, "CleanFrame/denoise:0");
  const double denoised_us = bench_support::median_of(medians, "CleanFrame/denoise:1");
  std::printf("\none 10 ms frame, medians: %.2f us without RNNoise (%.3f %% of the budget), %.2f us with it (%.3f %%)\n",
              plain_us, 100.0 * plain_us / kFrameBudgetUs, denoised_us, 100.0 * denoised_us / kFrameBudgetUs);
  bench_support::print_ratio("cleaning with RNNoise vs without", denoised_us, plain_us);
  return 0;
}
