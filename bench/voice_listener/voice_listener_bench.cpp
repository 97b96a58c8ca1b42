// Five seconds of speech-like sound through VoiceListener (hear until the text is ready) beside one
// whisper_full call on the same samples with the same model and settings, made as the listener makes
// it: on a thread started for the utterance. The two alternate utterance by utterance; the run
// reports the medians over its repetitions and the listener's overhead as the median of the
// repetitions' ratios (the target is below 1.05).
//
// OpenMP reads OMP_WAIT_POLICY once, at start-up, and whether its worker pool spins between calls
// moves both sides. So unless the variable is set already, the program runs itself twice, with the
// default policy and with passive waiting, and ends with both ratios:
//   build/bin/voice_listener_bench [--benchmark_... options]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_medians.h"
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

// whisper_full as the listener calls it, with a context of its own.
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

// Both sides stay open across the repetitions: opening loads the model, which is not what is timed.
struct Sides {
  godot_engine::ObjectRef listener;
  DirectRecognition direct;
  godot::PackedFloat32Array samples = five_seconds();
  bool ready = false;
};

Sides& sides() {
  static Sides* s = [] {
    auto* made = new Sides;
    auto& engine = godot_engine::Engine::get();
    made->listener = engine.create("VoiceListener");
    made->ready = engine
                      .call(made->listener, "open",
                            {godot::String(kSpeechDir.c_str()), godot::String(kModel.c_str()), kThreads})
                      .value.booleanize() &&
                  made->direct.open();
    return made;
  }();
  return *s;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One hear to text, polled as a game would, without taking a core from whisper's threads.
double time_listener(Sides& s) {
  auto& engine = godot_engine::Engine::get();
  const auto t0 = std::chrono::steady_clock::now();
  engine.call(s.listener, "hear", {s.samples, godot::String("en"), godot::String("")});
  while (engine.call(s.listener, "state", {}).value.to_int() == 2)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double ms = ms_since(t0);
  benchmark::DoNotOptimize(engine.call(s.listener, "take_text", {}).value);
  return ms;
}

// One whisper_full on a thread started for it, as the listener starts one per utterance.
double time_direct(Sides& s) {
  const auto t0 = std::chrono::steady_clock::now();
  std::thread([&] { benchmark::DoNotOptimize(s.direct.run(s.samples)); }).join();
  return ms_since(t0);
}

// Each iteration is one utterance on each side, in alternating order (A B, B A, ...), so that both
// sides see the same load; each repetition reports the two sides' mean times and their ratio, and
// the medians of those over the repetitions are what the run ends with. The iteration time is the
// listener's.
void HearToTextBesideWhisperFull(benchmark::State& state) {
  Sides& s = sides();
  if (!s.ready) {
    state.SkipWithError("the speech folder cannot be opened");
    return;
  }
  double listener_ms = 0, direct_ms = 0;
  bool listener_first = true;
  for (auto _ : state) {
    double listener = 0;
    if (listener_first) {
      listener = time_listener(s);
      direct_ms += time_direct(s);
    } else {
      direct_ms += time_direct(s);
      listener = time_listener(s);
    }
    listener_first = !listener_first;
    listener_ms += listener;
    state.SetIterationTime(listener / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["hear_to_text_ms"] = listener_ms / n;
  state.counters["whisper_full_ms"] = direct_ms / n;
  state.counters["ratio"] = listener_ms / direct_ms;
}

BENCHMARK(HearToTextBesideWhisperFull)->Unit(benchmark::kMillisecond)->UseManualTime();

constexpr const char* kWaitPolicy = "OMP_WAIT_POLICY";
constexpr const char* kRatioLabel = "listener vs whisper_full on a fresh thread";

std::string wait_policy_name() {
  const char* policy = std::getenv(kWaitPolicy);
  return policy ? std::string(kWaitPolicy) + "=" + policy : std::string(kWaitPolicy) + " unset (default)";
}

// One measurement under the wait policy this process started with.
int measure(int argc, char** argv) {
  if (!godot_engine::Engine::get().load(QUILLMERE_EXTENSION_PATH)) {
    std::fprintf(stderr, "the engine refused %s\n", QUILLMERE_EXTENSION_PATH);
    return 1;
  }
  const bench_support::Medians medians =
      bench_support::run_with_medians(argc, argv, bench_support::RunDefaults{9, 0.5});
  const auto median = [&](const char* counter) {
    return bench_support::median_of(medians, std::string("HearToTextBesideWhisperFull:") + counter);
  };
  std::printf("%s: hear to text %.1f ms, whisper_full on a fresh thread %.1f ms (medians)\n",
              wait_policy_name().c_str(), median("hear_to_text_ms"), median("whisper_full_ms"));
  const std::string label = std::string(kRatioLabel) + ", " + wait_policy_name();
  // The median of the repetitions' ratios: each is of utterances heard side by side.
  bench_support::print_ratio(label.c_str(), median("ratio"), 1.0);
  std::fflush(stdout);
  return 0;
}

// Runs this program again under the given wait policy (none: the default), passing its output
// through, and returns its ratio line.
std::string measure_in_child(char** argv, const char* policy) {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    if (policy) {
      setenv(kWaitPolicy, policy, 1);
    } else {
      unsetenv(kWaitPolicy);
    }
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    execv(n > 0 ? self : argv[0], argv);
    _exit(127);
  }
  close(out[1]);
  std::string ratio_line, line;
  FILE* from_child = fdopen(out[0], "r");
  char chunk[4096];
  while (from_child && std::fgets(chunk, sizeof(chunk), from_child)) {
    std::fputs(chunk, stdout);
    line += chunk;
    if (line.back() == '\n') {
      if (line.rfind(kRatioLabel, 0) == 0) ratio_line = line;
      line.clear();
    }
  }
  if (from_child) std::fclose(from_child);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return ratio_line;
}

}  // namespace

int main(int argc, char** argv) {
  // A wait policy chosen by the caller, or this run is one of the two below: measure as it stands.
  if (std::getenv(kWaitPolicy) || std::getenv("QUILLMERE_LISTENER_BENCH_ONE_POLICY")) return measure(argc, argv);
  setenv("QUILLMERE_LISTENER_BENCH_ONE_POLICY", "1", 1);
  std::fflush(stdout);
  const std::string with_default = measure_in_child(argv, nullptr);
  const std::string with_passive = measure_in_child(argv, "passive");
  std::printf("\n%s%s", with_default.empty() ? "default wait policy: not measured\n" : with_default.c_str(),
              with_passive.empty() ? "passive wait policy: not measured\n" : with_passive.c_str());
  return with_default.empty() || with_passive.empty() ? 1 : 0;
}
