// Cost of cleaning one 10 ms frame, with and without RNNoise; the budget on the capture thread is 10 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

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
BENCHMARK(CleanFrame)->Arg(0)->Arg(1)->ArgName("denoise");

}  // namespace
