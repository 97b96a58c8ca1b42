// Five seconds of speech-like sound through VoiceListener (hear until the text is ready) beside one
// whisper_full call on the same samples with the same model and settings, in the same run. Prints the
// listener's overhead as a ratio of the two (the target is below 1.05).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "godot_engine/engine.hpp"

namespace {

constexpr int kRate = 16000;
constexpr int kThreads = 4;
const std::string kSpeechDir = SPEECH_DIR;
const std::string kModel = kSpeechDir + "/model.bin";

// A voiced sound with a moving pitch, so that whisper has something that is not silence.
godot::PackedFloat32Array five_seconds() {
  godot::PackedFloat32Array s;
  s.resize(5 * kRate);
  double phase = 0;
  for (int i = 0; i < s.size(); ++i) {
    phase += 2 * M_PI * (140 + 40 * std::sin(i * 2 * M_PI / kRate)) / kRate;
    s[i] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase));
  }
  return s;
}

void listener_hear_to_text(benchmark::State& state) {
  auto& engine = godot_engine::Engine::get();
  godot_engine::ObjectRef listener = engine.create("VoiceListener");
  if (!engine.call(listener, "open", {godot::String(kSpeechDir.c_str()), godot::String(kModel.c_str()), kThreads})
           .value.booleanize()) {
    state.SkipWithError("the listener cannot open the speech folder");
    return;
  }
  const godot::PackedFloat32Array samples = five_seconds();
  double work_ms = 0;
  for (auto _ : state) {
    engine.call(listener, "hear", {samples, godot::String("en"), godot::String("")});
    // Polled as a game would, without taking a core from whisper's threads.
    while (engine.call(listener, "state", {}).value.to_int() == 2) std::this_thread::sleep_for(std::chrono::microseconds(500));
    benchmark::DoNotOptimize(engine.call(listener, "take_text", {}).value);
    work_ms += static_cast<double>(engine.call(listener, "last_ms", {}).value.to_int());
  }
  // The listener's own measure of one transcription (taking the samples to the text).
  state.counters["last_ms"] = work_ms / static_cast<double>(state.iterations());
}

struct DirectWhisper {
  void* library = dlopen((kSpeechDir + "/whisper.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F get(const char* name) const {
    return reinterpret_cast<F>(dlsym(library, name));
  }
};

void direct_whisper_full(benchmark::State& state) {
  DirectWhisper w;
  if (!w.library) {
    state.SkipWithError("whisper.dll cannot be opened");
    return;
  }
  auto log_set = w.get<decltype(&whisper_log_set)>("whisper_log_set");
  log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  auto context_params = w.get<decltype(&whisper_context_default_params)>("whisper_context_default_params")();
  context_params.use_gpu = false;
  whisper_context* context =
      w.get<decltype(&whisper_init_from_file_with_params)>("whisper_init_from_file_with_params")(kModel.c_str(),
                                                                                               context_params);
  auto full = w.get<decltype(&whisper_full)>("whisper_full");
  whisper_full_params p = w.get<decltype(&whisper_full_default_params)>("whisper_full_default_params")(
      WHISPER_SAMPLING_GREEDY);
  p.n_threads = kThreads;
  p.translate = false;
  p.no_context = p.no_timestamps = p.single_segment = true;
  p.print_special = p.print_progress = p.print_realtime = p.print_timestamps = false;
  p.initial_prompt = nullptr;
  p.language = "en";
  p.suppress_blank = true;
  const godot::PackedFloat32Array samples = five_seconds();
  for (auto _ : state) {
    std::vector<float> utterance(samples.ptr(), samples.ptr() + samples.size());
    benchmark::DoNotOptimize(full(context, p, utterance.data(), static_cast<int>(utterance.size())));
  }
  w.get<decltype(&whisper_free)>("whisper_free")(context);
}

BENCHMARK(direct_whisper_full)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(listener_hear_to_text)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Keeps each benchmark's mean real time per iteration, to print the ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (!godot_engine::Engine::get().load(QUILLMERE_EXTENSION_PATH)) {
    std::fprintf(stderr, "the engine refused %s\n", QUILLMERE_EXTENSION_PATH);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto direct = reporter.times.find("direct_whisper_full/min_time:3.000/real_time");
  const auto listener = reporter.times.find("listener_hear_to_text/min_time:3.000/real_time");
  if (direct != reporter.times.end() && listener != reporter.times.end() && direct->second > 0)
    std::printf("listener overhead: hear to text %.1f ms, whisper_full %.1f ms, ratio %.3f (target < 1.05)\n",
                listener->second, direct->second, listener->second / direct->second);
  benchmark::Shutdown();
  return 0;
}
