// SteamAudioBackend's device keeper: the poll the scripts call to keep the device alive, its probes,
// and shutdown. Reopening a lost device on a thread of its own is not built yet: the poll reports
// whether the device runs, the probes record their settings for the reopens to come, and shutdown
// releases everything (no reopen can be running).
#include <chrono>
#include <thread>

#include "steam_audio_backend.h"

namespace quillmere {

namespace {
constexpr auto kHoldPoll = std::chrono::milliseconds(10);
}

bool SteamAudioBackend::keep_the_device() {
  if (mix_.context() == nullptr || hanging_ || device_ == nullptr) return false;
  // relaxed: a lone flag raised by the stop notice.
  if (device_stopped_.load(std::memory_order_relaxed)) return false;
  return ma_device_get_state(device_) == ma_device_state_started;
}

void SteamAudioBackend::lose_the_device_for_a_probe() {
  // acquire: pairs with a reopen thread's publication of its state.
  if (reopen_state_.load(std::memory_order_acquire) != ReopenIdle || device_ == nullptr || !device_started_) return;
  ma_device_stop(device_);  // its stop notice raises device_stopped_
}

void SteamAudioBackend::reopen_now() { ask_for_reopen(1); }

void SteamAudioBackend::slow_reopens_for_a_probe(int milliseconds) { slow_reopens_ms_ = milliseconds; }

void SteamAudioBackend::slow_the_close_for_a_probe(int milliseconds) { slow_close_ms_ = milliseconds; }

bool SteamAudioBackend::hammer_device_notices_for_a_probe(bool on) {
  if (!on) {
    notice_running_.store(false, std::memory_order_relaxed);  // relaxed: a lone run flag
    return true;
  }
  // The notices to hammer are WASAPI's, and the notice thread comes with the reopens: none starts.
  return false;
}

void SteamAudioBackend::hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too) {
  hold_ms_ = milliseconds;
  hold_fresh_too_ = fresh_too;
  hold_stage_ = milliseconds > 0 ? stage : -1;
  hold_generation_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a lone counter the holds poll
}

void SteamAudioBackend::ask_for_reopen(int32_t code) {
  ask_code_ = code;
  ask_us_ = steady_now_us();
  ask_pending_ = true;
}

void SteamAudioBackend::hold_reopen_stage(ReopenTicket* ticket, int stage) {
  if (ticket == nullptr || stage != ticket->hold_stage || ticket->hold_ms <= 0) return;
  const int64_t deadline = steady_now_us() + static_cast<int64_t>(ticket->hold_ms) * 1000;
  // relaxed: a raised generation only has to be noticed, it hands nothing over.
  while (steady_now_us() < deadline && hold_generation_.load(std::memory_order_relaxed) == ticket->hold_generation) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHoldPoll);
  }
}

void SteamAudioBackend::shutdown() {
  notice_running_.store(false, std::memory_order_relaxed);  // relaxed: a lone run flag
  hanging_ = false;
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no reopen thread exists
  release_device();
  release_device_context();
  mix_.release_steam_objects();
  buffers_.clear();
  mix_.forget_block();
}

}  // namespace quillmere
