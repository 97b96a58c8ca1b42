// Soak of SteamAudioBackend's device keeper through the engine, as a game's frame loop drives it: the
// device is lost or a reopen asked for as soon as the keeper's 2 s spacing allows, some reopens slowed,
// held or stuck past the 5 s give-up, now and then a whole shutdown and initialise, and all the while
// voices start, move and stop. Every main-thread call is timed; initialise and shutdown are timed apart
// (they open and close a device, or wait up to 3 s for a stuck reopen, by design), and so are the
// probes (the device-loss probe stops the device on the main thread, as a lost card would).
//
// With --real-server the trouble is real instead: a private PulseAudio server of the soak's own, whose
// devices are unplugged and plugged in, whose default device changes, whose devices are chosen by name,
// and which is now and then killed and started again. There the device-list check may make a poll wait
// for the server (at most one poll every 3 s, by the keeper's rules), and such polls are counted apart.
#include <phonon_test_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "godot_engine/engine.hpp"
#include "sound_server_control.hpp"

namespace {

using godot::Variant;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultSeconds = 60;
constexpr int kLongestSeconds = 600;
constexpr int kFrameMs = 5;
constexpr int kVoicesAtMost = 24;
constexpr double kReinitialiseEverySeconds = 40.0;
constexpr double kServerKilledEverySeconds = 30.0;
constexpr double kListCheckSpacingSeconds = 3.0;
constexpr double kSettleAfterCollectionSeconds = 0.5;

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
      if (ms > 1.0 && lets_wait(method)) {
        // The keeper lists the devices at most once every 3 s: the polls that waited are that far apart.
        if (method == "keep_the_device") {
          const double at = std::chrono::duration<double>(start.time_since_epoch()).count();
          if (last_poll_waited_s_ >= 0) closest_polls_waited_s_ = std::min(closest_polls_waited_s_, at - last_poll_waited_s_);
          last_poll_waited_s_ = at;
          ++polls_waited_;
        }
        ++waits_;
      } else if (ms > 1.0) {
        ++game_calls_over_1ms_;
        if (ms > worst_other_.ms) worst_other_ = {ms, method};
      }
      ++game_calls_;
    }
    ++calls_;
    if (!outcome.ok()) {
      std::fprintf(stderr, "soak: %s failed: %s\n", method.c_str(), outcome.error.c_str());
      ++call_errors_;
    }
    return outcome.value;
  }

  // On a real server the keeper's device-list check (inside a poll) and a listing the scripts ask for
  // wait for the server, as the keeper's rules allow; only those, at most one a check.
  bool waits_allowed = false;
  bool lets_wait(const std::string& method) const {
    return waits_allowed && (method == "keep_the_device" || method == "output_devices");
  }

  Worst worst_call_, worst_probe_, worst_set_up_, worst_other_;
  int64_t waits_ = 0;
  int64_t polls_waited_ = 0;
  double last_poll_waited_s_ = -1;  // -1: none yet by the current backend, whose checks run on their own clock
  double closest_polls_waited_s_ = 1e9;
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

// The real server's devices as the soak plugs them in and out: sink name and device name.
struct SinkOnTheServer {
  const char* sink;
  const char* name;
};
constexpr SinkOnTheServer kSinks[] = {
    {sound_server::kSpeakers, sound_server::kSpeakersName},
    {sound_server::kHeadset, sound_server::kHeadsetName},
    {"headphones", "Headphones"},
};
constexpr const char* kChoices[] = {"", sound_server::kSpeakersName, sound_server::kHeadsetName, "Headphones"};
constexpr double kPluggedBackAfterSeconds = 1.5;
constexpr double kServerDownSeconds = 3.0;

// Real device trouble on the soak's own server: one event at a time, with the devices unplugged coming
// back a moment later and the killed server started again a few seconds later.
class ServerTrouble {
 public:
  explicit ServerTrouble(sound_server::PrivateServer& server) : server_(server) {
    plugged_.insert(sound_server::kSpeakers);
    plugged_.insert(sound_server::kHeadset);
  }

  // One event; returns its name.
  std::string provoke(Soak& soak, const godot_engine::ObjectRef& backend, uint32_t kind, uint32_t pick) {
    const std::string in_use = soak.call(backend, "output_device_in_use").stringify().utf8().get_data();
    switch (kind % 5) {
      case 0:
        for (const auto& s : kSinks) {
          if (in_use == s.name && plugged_.count(s.sink) != 0 && server_.remove_sink(s.sink)) {
            plugged_.erase(s.sink);
            back_at_.emplace_back(s.sink, Clock::now() + seconds(kPluggedBackAfterSeconds));
            return "the device in use unplugged";
          }
        }
        return "nothing unplugged (the device in use is not a sink of ours)";
      case 1: {
        const auto& s = kSinks[pick % std::size(kSinks)];
        if (plugged_.count(s.sink) == 0) return "no default change (that device is unplugged)";
        server_.set_default_sink(s.sink);
        return "the default device changed";
      }
      case 2:
        soak.call(backend, "set_output_device", {Variant(godot::String(kChoices[pick % std::size(kChoices)]))});
        return "a device chosen by name";
      case 3: {
        const auto& s = kSinks[2];
        if (plugged_.count(s.sink) == 0) {
          if (server_.add_sink(s.sink, s.name)) plugged_.insert(s.sink);
          return "a device plugged in";
        }
        if (server_.remove_sink(s.sink)) plugged_.erase(s.sink);
        return "a device unplugged";
      }
      default:
        soak.call(backend, "output_devices");
        return "the devices listed";
    }
  }

  void kill() {
    server_.kill_server();
    plugged_ = {sound_server::kSpeakers, sound_server::kHeadset};  // what it starts with again
    back_at_.clear();
    down_until_ = Clock::now() + seconds(kServerDownSeconds);
    down_ = true;
  }
  bool down() const { return down_; }

  // Plugs back what is due and starts a killed server again when its time comes.
  void tend() {
    const auto now = Clock::now();
    if (down_ && now >= down_until_) {
      if (!server_.start_again()) std::fprintf(stderr, "soak: %s\n", server_.report().c_str());
      down_ = false;
    }
    for (auto it = back_at_.begin(); it != back_at_.end();) {
      if (now < it->second) {
        ++it;
        continue;
      }
      for (const auto& s : kSinks) {
        if (it->first == s.sink && server_.add_sink(s.sink, s.name)) plugged_.insert(s.sink);
      }
      it = back_at_.erase(it);
    }
  }

 private:
  static Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  }
  sound_server::PrivateServer& server_;
  std::set<std::string> plugged_;
  std::vector<std::pair<std::string, Clock::time_point>> back_at_;
  Clock::time_point down_until_{};
  bool down_ = false;
};

// What the keeper said it reopened for, from its "Audio: reopen started (...)" lines, and how many
// reopens opened nothing.
struct KeeperLines {
  std::map<std::string, int> reasons;
  int opened_nothing = 0;
  void take(godot_engine::Engine& engine) {
    static const std::string started = "Audio: reopen started (";
    for (const auto& p : engine.take_prints()) {
      if (p.text.rfind(started, 0) == 0) reasons[p.text.substr(started.size(), p.text.size() - started.size() - 1)] += 1;
      if (p.text.rfind("Audio: the sound card changed and no device opened yet", 0) == 0) ++opened_nothing;
    }
  }
};

int64_t status_int(Soak& soak, const godot_engine::ObjectRef& b, const char* key) {
  const godot::Dictionary d = soak.call(b, "get_status").to_dictionary();
  return d.has(key) ? d[key].to_int() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = kDefaultSeconds;
  bool real_server = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--real-server") {
      real_server = true;
    } else {
      seconds = std::atoi(argv[i]);
    }
  }
  seconds = std::clamp(seconds, 1, kLongestSeconds);
  // The probes need a device that never fails of itself: miniaudio's Null device. The real server is
  // met by the library the game loads.
  std::unique_ptr<sound_server::PrivateServer> server;
  std::unique_ptr<ServerTrouble> trouble;
  if (real_server) {
    server = std::make_unique<sound_server::PrivateServer>();
    std::printf("soak: %s\n", server->report().c_str());
    if (!server->up()) return 2;
    trouble = std::make_unique<ServerTrouble>(*server);
  }
  const char* const library = real_server ? QUILLMERE_EXTENSION_PATH : QUILLMERE_NULL_DEVICE_EXTENSION_PATH;
  godot_engine::Engine& engine = godot_engine::Engine::get();
  if (!engine.load(library)) {
    std::fprintf(stderr, "soak: the engine refused %s\n", library);
    return 2;
  }
  Soak soak(engine);
  soak.waits_allowed = real_server;
  KeeperLines keeper_lines;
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
  auto last_provoked = start;
  auto last_kill = start;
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

    keeper_lines.take(engine);
    const double since_collected = std::chrono::duration<double>(Clock::now() - last_collected).count();
    const double since_provoked = std::chrono::duration<double>(Clock::now() - last_provoked).count();
    if (trouble) {
      // Real trouble: a moment after the last reopen was collected, or after a quiet while when the
      // last event needed no reopen; the server killed now and then.
      trouble->tend();
      const bool due = (!provoked_since_collection && since_collected > kSettleAfterCollectionSeconds) ||
                       since_provoked > 2 * kListCheckSpacingSeconds;
      if (!trouble->down() && std::chrono::duration<double>(Clock::now() - last_kill).count() > kServerKilledEverySeconds) {
        last_kill = Clock::now();
        last_provoked = last_kill;
        provoked_since_collection = true;
        trouble->kill();
        provoked["the server killed"] += 1;
      } else if (!trouble->down() && due) {
        last_provoked = Clock::now();
        provoked_since_collection = true;
        provoked[trouble->provoke(soak, backend, random(5), random(64))] += 1;
      }
    } else if (!provoked_since_collection && since_collected > 0.05) {
      // Device trouble through the probes, as soon as the last reopen has been collected.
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
    if (std::chrono::duration<double>(Clock::now() - last_reinitialise).count() > kReinitialiseEverySeconds &&
        !(trouble && trouble->down())) {
      last_reinitialise = Clock::now();
      reopens_before += status_int(soak, backend, "device_reopens");
      soak.call(backend, "shutdown");
      backend = engine.create("SteamAudioBackend");  // the old one goes, its stuck reopens left to end
      soak.last_poll_waited_s_ = -1;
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
  keeper_lines.take(engine);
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
  std::printf("soak: reopens started, by the keeper's reason:");
  for (const auto& [reason, count] : keeper_lines.reasons) std::printf(" %s: %d;", reason.c_str(), count);
  std::printf("\nsoak: reopens that opened no device yet: %d\n", keeper_lines.opened_nothing);
  std::printf("soak: longest main-thread call %.3f ms (%s)\n", soak.worst_call_.ms, soak.worst_call_.method.c_str());
  if (real_server) {
    std::printf("soak: calls that waited for the server over 1 ms (device-list checks inside polls, listings): %lld; "
                "polls among them %lld, the closest two of one backend %.2f s apart\n",
                static_cast<long long>(soak.waits_), static_cast<long long>(soak.polls_waited_),
                soak.closest_polls_waited_s_ < 1e9 ? soak.closest_polls_waited_s_ : 0.0);
    std::printf("soak: longest other main-thread call %.3f ms (%s)\n", soak.worst_other_.ms, soak.worst_other_.method.c_str());
  }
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
  // On the real server only the calls the keeper's rules let wait may pass 1 ms.
  const double worst_ms = real_server ? soak.worst_other_.ms : soak.worst_call_.ms;
  const bool ok = devices_left == 0 && !hanging && soak.call_errors_ == 0 && worst_ms <= 1.0;
  std::printf("soak: %s\n", ok ? "all targets met" : "TARGETS MISSED");
  return ok ? 0 : 1;
}
