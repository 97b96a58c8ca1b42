// The project's own share of a binaural block: the same moving voices as steam_audio_mix_bench with
// the binaural renderer taken out (the shipped game uses the real Steam Audio's), so what is timed is
// ours alone: the moves, clip stepping, mixing, limiter and meters. Beside it OpenAL Soft's plain
// (no HRTF) mix of the same scene through its loopback device, interleaved in the same run. The last
// line is the figure to read: "own share vs OpenAL Soft plain mix, 32 voices: ratio X".
//   build/bin/steam_audio_mix_share_bench [--benchmark_... options]
#include <benchmark/benchmark.h>

#include <cstring>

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

void OwnShareBlock(benchmark::State& state) { mix_scene::time_our_mix(state); }
void OpenALSoftPlainBlock(benchmark::State& state) {
  mix_scene::time_openal_soft(state, mix_scene::OpenALSoftMix::Hrtf::Off);
}
BENCHMARK(OwnShareBlock)->Apply(mix_scene::voice_counts);
BENCHMARK(OpenALSoftPlainBlock)->Apply(mix_scene::voice_counts);

}  // namespace

int main(int argc, char** argv) {
  mix_scene::report(bench_support::run_with_medians(argc, argv), "One block without the binaural renderer",
                    {"OwnShareBlock", "own share"}, {"OpenALSoftPlainBlock", "OpenAL Soft plain"},
                    "own share vs OpenAL Soft plain mix");
  return 0;
}
