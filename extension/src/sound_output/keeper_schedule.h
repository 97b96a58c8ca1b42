// The device keeper's rules as pure functions of the clock readings they are given: why a device needs
// reopening, when a reopen may start, how long the keeper backs off after reopens that hung, and whether
// the list of playback devices calls for a reopen. The keeper feeds them steady-clock microseconds;
// tests feed them a clock of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {

inline constexpr int64_t kReopenSpacingUs = 2'000'000;     // a reopen starts at least this long after the last open
inline constexpr int64_t kReopenGiveUpUs = 5'000'000;      // a reopen still running after this is given up
inline constexpr int32_t kReopenGiveUpSeconds = 5;         // the same, as the lines say it
inline constexpr int64_t kSilenceLimitUs = 2'000'000;      // a started device without a callback this long is lost
inline constexpr int64_t kListCheckSpacingUs = 3'000'000;  // the playback devices are listed at most this often
inline constexpr int64_t kFirstBackoffUs = 10'000'000;
inline constexpr int64_t kLongestBackoffUs = 120'000'000;

// How long the keeper waits after the given number of give-ups in a row. The first give-up opens afresh
// at once (0); from the second on: 10 s, doubling, at most 120 s.
constexpr int64_t backoff_after_give_ups_us(int32_t give_ups_in_a_row) {
  if (give_ups_in_a_row < 2) return 0;
  int64_t backoff = kFirstBackoffUs;
  for (int32_t n = 2; n < give_ups_in_a_row && backoff < kLongestBackoffUs; ++n) backoff *= 2;
  return backoff < kLongestBackoffUs ? backoff : kLongestBackoffUs;
}

// What the keeper sees of its device at one poll.
struct DeviceSight {
  bool has_device = false;
  bool stopped = false;            // the device's stop notice came
  bool running = false;            // miniaudio says the device is started
  int64_t callbacks_changed_us = 0;  // when the callback count last moved; 0 = never seen to move
};

// Why the device needs a reopen, tested in this order; None: it is fine.
enum class DeviceTrouble { None, NoDevice, Stopped, NotRunning, Silent };

constexpr DeviceTrouble device_trouble(const DeviceSight& sight, int64_t now_us) {
  if (!sight.has_device) return DeviceTrouble::NoDevice;
  if (sight.stopped) return DeviceTrouble::Stopped;
  if (!sight.running) return DeviceTrouble::NotRunning;
  if (sight.callbacks_changed_us != 0 && now_us - sight.callbacks_changed_us > kSilenceLimitUs) {
    return DeviceTrouble::Silent;
  }
  return DeviceTrouble::None;
}

// The reason a reopen for that trouble starts with; nullptr for None.
constexpr const char* trouble_reason(DeviceTrouble trouble) {
  switch (trouble) {
    case DeviceTrouble::NoDevice: return "no device open";
    case DeviceTrouble::Stopped: return "the device stopped";
    case DeviceTrouble::NotRunning: return "the device is not running";
    case DeviceTrouble::Silent: return "the device asked for no sound for 2 s";
    case DeviceTrouble::None: break;
  }
  return nullptr;
}

// Why the device needs a reopen, or nullptr when it is fine. The first reason that holds wins.
inline const char* device_reason(const DeviceSight& sight, int64_t now_us) {
  return trouble_reason(device_trouble(sight, now_us));
}

// Who asked for a reopen (the codes the asks are recorded with).
enum class AskCode : int32_t { None = 0, ReopenNow = 1, ChosenDevice = 2, DeviceList = 3 };

// The reason a reopen asked for by code starts with.
inline const char* ask_reason(int32_t code) {
  switch (static_cast<AskCode>(code)) {
    case AskCode::ReopenNow: return "the phone says an output came or went";
    case AskCode::ChosenDevice: return "the chosen device changed";
    case AskCode::DeviceList: return "Windows' default or the chosen device changed";
    default: return "asked";
  }
}

enum class ReopenGate { Open, TooSoon, BackingOff };

// Whether a reopen wanted now may start.
constexpr ReopenGate reopen_gate(int64_t now_us, int64_t last_open_us, int64_t backoff_until_us) {
  if (now_us - last_open_us < kReopenSpacingUs) return ReopenGate::TooSoon;
  if (now_us < backoff_until_us) return ReopenGate::BackingOff;
  return ReopenGate::Open;
}

// Whether the playback devices just listed call for a reopen. With no device chosen: Windows' default
// is no longer the device in use. With one chosen: it appeared since an open fell back to the default,
// or vanished since an open found it.
inline bool device_list_calls_for_reopen(const std::vector<std::string>& names, const std::string& default_name,
                                         const std::string& chosen, const std::string& in_use, bool fallback) {
  if (chosen.empty()) return !default_name.empty() && !in_use.empty() && default_name != in_use;
  bool found = false;
  for (const std::string& n : names) found = found || n == chosen;
  return found == fallback;
}

}  // namespace quillmere
