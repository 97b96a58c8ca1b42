// Soak of SteamAudioBackend's device keeper through the engine, as a game's frame loop drives it: the
// device is lost or a reopen asked for as soon as the keeper's 2 s spacing allows, some reopens slowed,
// held or stuck past the 5 s give-up, now and then a whole shutdown and initialise, and all the while
// voices start, move and stop. Every main-thread call is timed; initialise and shutdown are timed apart
// (they open and close a device, or wait up to 3 s for a stuck reopen, by design), and so are the
// probes (the device-loss probe stops the device on the main thread, as a lost card would).
#include <phonon_test_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "godot_engine/engine.hpp"

namespace {

using godot::Variant;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultSeconds = 60;
constexpr int kLongestSeconds = 600;
constexpr int kFrameMs = 5;
constexpr int kVoicesAtMost = 24;
constexpr double kReinitialiseEverySeconds = 40.0;

struct Worst {
  double ms = 0;
  std::string method;
};

class Soak {
 public:
  explicit Soak(godot_engine::Engine& engine) : engine_(engine) {}

  Variant call(const godot_engine::ObjectRef& o, const std::string& method, const std::vector<Variant>& args = {}) {
    const auto start = Clock::now();
    auto outcome = engine_.call(o, method, args);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const bool set_up = method == "initialise" || method == "shutdown";
    const bool probe = method.ends_with("_for_a_probe");
    Worst& worst = set_up ? worst_set_up_ : probe ? worst_probe_ : worst_call_;
    if (ms > worst.ms) worst = {ms, method};
    if (!set_up && !probe) {
      double& of_method = worst_by_method_[method];
      of_method = std::max(of_method, ms);
      if (ms > 1.0) ++game_calls_over_1ms_;
      ++game_calls_;
    }
    ++calls_;
    if (!outcome.ok()) {
      std::fprintf(stderr, "soak: %s failed: %s\n", method.c_str(), outcome.error.c_str());
      ++call_errors_;
    }
    return outcome.value;
  }

  Worst worst_call_, worst_probe_, worst_set_up_;
  std::map<std::string, double> worst_by_method_;  // the calls a game makes every frame
  int64_t game_calls_ = 0;
  int64_t game_calls_over_1ms_ = 0;
  int64_t calls_ = 0;
  int call_errors_ = 0;

 private:
  godot_engine::Engine& engine_;
};

godot::PackedByteArray sine_clip(double hz, int frames) {
  godot::PackedByteArray bytes;
  for (int i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(std::lround(12000.0 * std::sin(6.283185307179586 * hz * i / 48000.0)));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

int64_t status_int(Soak& soak, const godot_engine::ObjectRef& b, const char* key) {
  const godot::Dictionary d = soak.call(b, "get_status").to_dictionary();
  return d.has(key) ? d[key].to_int() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::clamp(argc > 1 ? std::atoi(argv[1]) : kDefaultSeconds, 1, kLongestSeconds);
  godot_engine::Engine& engine = godot_engine::Engine::get();
  if (!engine.load(QUILLMERE_EXTENSION_PATH)) {
    std::fprintf(stderr, "soak: the engine refused %s\n", QUILLMERE_EXTENSION_PATH);
    return 2;
  }
  Soak soak(engine);
  godot_engine::ObjectRef backend = engine.create("SteamAudioBackend");
  if (!soak.call(backend, "initialise", {Variant(true)}).booleanize()) {
    std::fprintf(stderr, "soak: initialise failed\n");
    return 2;
  }

  int64_t clip = soak.call(backend, "create_buffer", {Variant(sine_clip(330, 9600)), Variant(int64_t{48000}),
                                                      Variant(false), Variant(int64_t{16})})
                     .to_int();
  std::vector<int64_t> voices;
  int64_t reopens_before = 0;  // reopens counted by earlier backends of this run
  std::map<std::string, int> provoked;
  uint32_t rng = 12345;
  auto random = [&](uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) % n;
  };

  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto last_collected = start;
  auto last_reinitialise = start;
  bool provoked_since_collection = false;
  int frame = 0;
  int collections = 0;
  while (Clock::now() < end) {
    ++frame;
    if (soak.call(backend, "keep_the_device").booleanize()) {
      ++collections;
      last_collected = Clock::now();
      provoked_since_collection = false;
    }

    // Voices: start, move, stop, reap.
    if (voices.size() < kVoicesAtMost && random(4) == 0) {
      const float angle = static_cast<float>(random(628)) / 100.0f;
      const int64_t h = soak.call(backend, "play", {Variant(clip), Variant(godot::Vector3(std::cos(angle), 0, std::sin(angle))),
                                                   Variant(-6.0), Variant(1.0), Variant(random(3) == 0)})
                            .to_int();
      if (h != 0) voices.push_back(h);
    }
    for (size_t i = 0; i < voices.size(); ++i) {
      const float a = static_cast<float>(frame) * 0.01f + static_cast<float>(i);
      soak.call(backend, "set_source_position", {Variant(voices[i]), Variant(godot::Vector3(2 * std::cos(a), 0, 2 * std::sin(a)))});
    }
    if (!voices.empty() && random(6) == 0) {
      const size_t i = random(static_cast<uint32_t>(voices.size()));
      soak.call(backend, "stop", {Variant(voices[i])});
      voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (frame % 20 == 0) {
      soak.call(backend, "reap_finished");
      std::erase_if(voices, [&](int64_t h) { return !soak.call(backend, "is_playing", {Variant(h)}).booleanize(); });
      soak.call(backend, "get_status");
      soak.call(backend, "get_levels");
      soak.call(backend, "take_open_reports");
    }

    // Device trouble, as soon as the last reopen has been collected.
    const double since_collected = std::chrono::duration<double>(Clock::now() - last_collected).count();
    if (!provoked_since_collection && since_collected > 0.05) {
      provoked_since_collection = true;
      const uint32_t kind = random(20);
      soak.call(backend, "slow_reopens_for_a_probe", {Variant(int64_t{0})});
      soak.call(backend, "slow_the_close_for_a_probe", {Variant(int64_t{0})});
      soak.call(backend, "hold_the_reopens_for_a_probe", {Variant(int64_t{0}), Variant(int64_t{0}), Variant(false)});
      const char* name = "lost";
      switch (kind) {
        case 0:
        case 1: name = "slowed"; soak.call(backend, "slow_reopens_for_a_probe", {Variant(int64_t{300})}); break;
        case 2:
        case 3: name = "slow close"; soak.call(backend, "slow_the_close_for_a_probe", {Variant(int64_t{300})}); break;
        case 4:
        case 5:
        case 6:
        case 7: {
          name = "held";
          const int64_t stage = random(4);
          soak.call(backend, "hold_the_reopens_for_a_probe", {Variant(stage), Variant(int64_t{400}), Variant(false)});
          break;
        }
        case 8: name = "stuck past 5 s"; soak.call(backend, "hold_the_reopens_for_a_probe",
                                                  {Variant(int64_t{random(3)}), Variant(int64_t{7000}), Variant(false)}); break;
        case 9: name = "fast lane refused"; soak.call(backend, "refuse_the_fast_lane_for_a_probe", {Variant(int64_t{1})}); break;
        case 10:
        case 11: name = "asked"; break;
        default: break;
      }
      provoked[name] += 1;
      if (kind == 10 || kind == 11) {
        soak.call(backend, "reopen_now");
      } else {
        soak.call(backend, "lose_the_device_for_a_probe");
        soak.call(backend, "reopen_now");  // in case the device was not started: the ask brings the reopen
      }
      soak.call(backend, "hammer_device_notices_for_a_probe", {Variant(true)});
    }

    // Now and then the whole backend goes and comes back, possibly with a reopen still stuck.
    if (std::chrono::duration<double>(Clock::now() - last_reinitialise).count() > kReinitialiseEverySeconds) {
      last_reinitialise = Clock::now();
      reopens_before += status_int(soak, backend, "device_reopens");
      soak.call(backend, "shutdown");
      backend = engine.create("SteamAudioBackend");  // the old one goes, its stuck reopens left to end
      if (!soak.call(backend, "initialise", {Variant(true)}).booleanize()) {
        std::fprintf(stderr, "soak: initialise after a shutdown failed\n");
      }
      clip = soak.call(backend, "create_buffer", {Variant(sine_clip(330, 9600)), Variant(int64_t{48000}),
                                                  Variant(false), Variant(int64_t{16})})
                 .to_int();
      voices.clear();
      last_collected = Clock::now();
      provoked_since_collection = false;
    }
    engine.wait_ms(kFrameMs);
  }

  const int64_t reopens = reopens_before + std::max<int64_t>(0, status_int(soak, backend, "device_reopens"));
  const int64_t abandoned = status_int(soak, backend, "reopens_abandoned");
  soak.call(backend, "hold_the_reopens_for_a_probe", {Variant(int64_t{0}), Variant(int64_t{0}), Variant(false)});
  soak.call(backend, "shutdown");
  const bool hanging = !soak.call(backend, "initialise", {Variant(true)}).booleanize() &&
                       soak.call(backend, "get_last_error").stringify() == godot::String("already initialised");
  soak.call(backend, "shutdown");
  backend = engine.create("SteamAudioBackend");
  // Reopens given up by earlier backends end within their hold plus the 2 s late close.
  const auto settle_end = Clock::now() + std::chrono::seconds(15);
  while (soak.call(backend, "devices_open_for_a_probe").to_int() != 0 && Clock::now() < settle_end) engine.wait_ms(50);
  const int64_t devices_left = soak.call(backend, "devices_open_for_a_probe").to_int();
  backend = godot_engine::ObjectRef();

  std::printf("soak: %d s, %d frames, %lld main-thread calls, %d call errors\n", seconds, frame,
              static_cast<long long>(soak.calls_), soak.call_errors_);
  std::printf("soak: reopens done %lld (collected by this run's polls: %d); last backend's give-ups %lld\n",
              static_cast<long long>(reopens), collections, static_cast<long long>(abandoned));
  std::printf("soak: device trouble provoked:");
  for (const auto& [name, count] : provoked) std::printf(" %s %d;", name.c_str(), count);
  std::printf("\n");
  std::printf("soak: longest main-thread call %.3f ms (%s)\n", soak.worst_call_.ms, soak.worst_call_.method.c_str());
  std::printf("soak: game calls over 1 ms: %lld of %lld; worst by method:", static_cast<long long>(soak.game_calls_over_1ms_),
              static_cast<long long>(soak.game_calls_));
  for (const auto& [method, ms] : soak.worst_by_method_) std::printf(" %s %.3f;", method.c_str(), ms);
  std::printf("\n");
  std::printf("soak: longest probe call %.3f ms (%s; the device-loss probe stops the device on the main thread)\n",
              soak.worst_probe_.ms, soak.worst_probe_.method.c_str());
  std::printf("soak: longest initialise/shutdown %.3f ms (%s)\n", soak.worst_set_up_.ms, soak.worst_set_up_.method.c_str());
  std::printf("soak: hanging threads left after the last shutdown: %s\n", hanging ? "yes" : "0");
  std::printf("soak: devices leaked %lld, Steam Audio objects alive %d\n", static_cast<long long>(devices_left),
              phonon_test_live_objects());
  const bool ok = devices_left == 0 && !hanging && soak.call_errors_ == 0 && soak.worst_call_.ms <= 1.0;
  std::printf("soak: %s\n", ok ? "all targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
