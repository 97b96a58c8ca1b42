// Five seconds of speech-like sound through VoiceListener (hear until the text is ready) beside one
// whisper_full call on the same samples with the same model and settings, in the same run. Prints the
// listener's overhead as a ratio of the two (the target is below 1.05), and beside whisper_full on a
// fresh thread, which is what the listener's one thread per utterance costs by itself.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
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

struct DirectWhisper {
  void* library = dlopen((kSpeechDir + "/whisper.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F get(const char* name) const {
    return reinterpret_cast<F>(dlsym(library, name));
  }
};

// whisper_full as the listener calls it, on the calling thread, with a context of its own.
class DirectRecognition {
 public:
  bool open() {
    if (!w_.library) return false;
    w_.get<decltype(&whisper_log_set)>("whisper_log_set")([](ggml_log_level, const char*, void*) {}, nullptr);
    auto context_params = w_.get<decltype(&whisper_context_default_params)>("whisper_context_default_params")();
    context_params.use_gpu = false;
    context_ = w_.get<decltype(&whisper_init_from_file_with_params)>("whisper_init_from_file_with_params")(
        kModel.c_str(), context_params);
    full_ = w_.get<decltype(&whisper_full)>("whisper_full");
    params_ = w_.get<decltype(&whisper_full_default_params)>("whisper_full_default_params")(WHISPER_SAMPLING_GREEDY);
    params_.n_threads = kThreads;
    params_.translate = false;
    params_.no_context = params_.no_timestamps = params_.single_segment = true;
    params_.print_special = params_.print_progress = params_.print_realtime = params_.print_timestamps = false;
    params_.initial_prompt = nullptr;
    params_.language = "en";
    params_.suppress_blank = true;
    return context_ != nullptr;
  }
  ~DirectRecognition() {
    if (context_) w_.get<decltype(&whisper_free)>("whisper_free")(context_);
  }
  int run(const godot::PackedFloat32Array& samples) {
    std::vector<float> utterance(samples.ptr(), samples.ptr() + samples.size());
    return full_(context_, params_, utterance.data(), static_cast<int>(utterance.size()));
  }

 private:
  DirectWhisper w_;
  whisper_context* context_ = nullptr;
  decltype(&whisper_full) full_ = nullptr;
  whisper_full_params params_{};
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double g_listener_ms = 0, g_direct_ms = 0, g_direct_new_thread_ms = 0;

// Each iteration times one hear-to-text and, right beside it, whisper_full on the calling thread and
// on a thread made for the call (as the listener makes one per utterance), in a rotating order so
// that all three see the same machine load. The iteration time is the listener's.
void hear_to_text_beside_whisper_full(benchmark::State& state) {
  auto& engine = godot_engine::Engine::get();
  godot_engine::ObjectRef listener = engine.create("VoiceListener");
  DirectRecognition direct;
  if (!engine.call(listener, "open", {godot::String(kSpeechDir.c_str()), godot::String(kModel.c_str()), kThreads})
           .value.booleanize() ||
      !direct.open()) {
    state.SkipWithError("the speech folder cannot be opened");
    return;
  }
  const godot::PackedFloat32Array samples = five_seconds();
  double listener_ms = 0, direct_ms = 0, direct_new_thread_ms = 0, iteration_ms = 0;
  auto time_listener = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    engine.call(listener, "hear", {samples, godot::String("en"), godot::String("")});
    // Polled as a game would, without taking a core from whisper's threads.
    while (engine.call(listener, "state", {}).value.to_int() == 2)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    iteration_ms = ms_since(t0);
    listener_ms += iteration_ms;
    benchmark::DoNotOptimize(engine.call(listener, "take_text", {}).value);
  };
  auto time_direct = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(direct.run(samples));
    direct_ms += ms_since(t0);
  };
  auto time_direct_on_new_thread = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    std::thread([&] { benchmark::DoNotOptimize(direct.run(samples)); }).join();
    direct_new_thread_ms += ms_since(t0);
  };
  const std::function<void()> order[3] = {time_listener, time_direct, time_direct_on_new_thread};
  int first = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) order[(first + i) % 3]();
    first = (first + 1) % 3;
    state.SetIterationTime(iteration_ms / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  g_listener_ms = listener_ms / n;
  g_direct_ms = direct_ms / n;
  g_direct_new_thread_ms = direct_new_thread_ms / n;
  state.counters["hear_to_text_ms"] = g_listener_ms;
  state.counters["whisper_full_ms"] = g_direct_ms;
  state.counters["on_new_thread_ms"] = g_direct_new_thread_ms;
}

BENCHMARK(hear_to_text_beside_whisper_full)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  if (!godot_engine::Engine::get().load(QUILLMERE_EXTENSION_PATH)) {
    std::fprintf(stderr, "the engine refused %s\n", QUILLMERE_EXTENSION_PATH);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_direct_ms > 0 && g_direct_new_thread_ms > 0) {
    std::printf("listener overhead: hear to text %.1f ms, whisper_full %.1f ms, ratio %.3f (target < 1.05)\n",
                g_listener_ms, g_direct_ms, g_listener_ms / g_direct_ms);
    std::printf("  whisper_full on a thread of its own %.1f ms: ratio %.3f beside that\n", g_direct_new_thread_ms,
                g_listener_ms / g_direct_new_thread_ms);
  }
  benchmark::Shutdown();
  return 0;
}
