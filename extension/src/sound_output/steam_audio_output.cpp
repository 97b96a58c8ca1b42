// SteamAudioOutput, the device side: one open attempt at a time, the open reports the scripts drain,
// device names and the route, the device's callbacks, and the two ways a device object is closed.
#include "sound_output/steam_audio_output.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "godot_cpp/variant/utility_functions.hpp"
#include "sound_output/binaural_mix.h"

using namespace godot;

namespace quillmere {

namespace {

constexpr size_t kReportsKept = 32;
constexpr int32_t kTriesAfterANewRoute = 2;
constexpr int32_t kRefusedPerformance = 10;
constexpr int32_t kRefusedBurst = 960;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kLateCloseWait = std::chrono::seconds(2);
constexpr size_t kNameBytes = 256;

// Counts a device callback as inside the output while it lives, so that an output destroyed with a
// reopen left running can wait for a callback that saw its device current to leave. Lock-free.
class CallbackInOutput {
 public:
  explicit CallbackInOutput(SteamAudioOutput::DeviceLink& link) : link_(link) {
    link_.callbacks_inside.fetch_add(1, std::memory_order_seq_cst);  // seq_cst: before the current-device load
  }
  ~CallbackInOutput() { link_.callbacks_inside.fetch_sub(1, std::memory_order_release); }  // release: its work
  CallbackInOutput(const CallbackInOutput&) = delete;
  CallbackInOutput& operator=(const CallbackInOutput&) = delete;

 private:
  SteamAudioOutput::DeviceLink& link_;
};

std::string utf8_bytes(const String& text) {
  const CharString utf8 = text.utf8();
  const char* data = utf8.get_data();
  return std::string(data, std::strlen(data));  // up to the first zero character
}

String from_utf8(const std::string& bytes) { return String::utf8(bytes.data(), static_cast<int64_t>(bytes.size())); }

}  // namespace

std::atomic<int32_t> SteamAudioOutput::live_devices_{0};

SteamAudioOutput::SteamAudioOutput(BinauralMix& mix, GuardedLastError& errors) : mix_(mix), errors_(errors) {}

SteamAudioOutput::~SteamAudioOutput() {
  if (!hanging_) return;
  // A reopen left running may still be inside miniaudio with these contexts: they go with the last
  // reference to the link, which that reopen's thread holds until it ends.
  // relaxed: every reopen that could replace it has been given up.
  if (ma_context* context = device_context_.exchange(nullptr, std::memory_order_relaxed)) {
    link_->contexts_left.push_back(context);
  }
  link_->contexts_left.insert(link_->contexts_left.end(), retired_contexts_.begin(), retired_contexts_.end());
  retired_contexts_.clear();
  // A callback of the left reopen's device that saw it current may still be in the mix, which goes
  // with the backend right after this object: wait for it to leave (at most one period). seq_cst:
  // pairs with the callbacks.
  link_->current_device.store(nullptr, std::memory_order_seq_cst);
  while (link_->callbacks_inside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

SteamAudioOutput::DeviceLink::~DeviceLink() {
  for (ma_context* context : contexts_left) {
    ma_context_uninit(context);
    delete context;
  }
}

bool SteamAudioOutput::in_use() const {
  // acquire: a reopen thread publishes its result before it moves the state on.
  if (reopen_state_.load(std::memory_order_acquire) != ReopenIdle) return true;
  return device_ != nullptr;
}

SteamAudioOutput::Status SteamAudioOutput::status() const {
  Status s;
  s.device_reopens = device_reopens_;
  s.reopens_abandoned = reopens_abandoned_;
  for (const auto& t : abandoned_tickets_) {
    // acquire: pairs with the reopen thread's last store.
    if (!t->finished.load(std::memory_order_acquire)) ++s.reopens_hanging;
  }
  s.notice_rounds = notice_rounds_.load(std::memory_order_relaxed);      // relaxed: a counter
  s.device_reroutes = device_reroutes_.load(std::memory_order_relaxed);  // relaxed: a counter
  s.device_chosen = device_chosen_;
  s.device_fallback = device_fallback_.load(std::memory_order_relaxed);  // relaxed: a lone flag
  if (reopen_state_.load(std::memory_order_acquire) != ReopenIdle) {
    s.reopening = true;
    return s;
  }
  // The name the open read with ma_device_get_name. Asking miniaudio again would make every status
  // call wait for the sound system (a PulseAudio server answers over its socket, for milliseconds, or
  // not at all while it hangs), and an open device keeps its name.
  s.name_known = !name_collected_.empty();
  s.device_name = name_collected_;
  s.mix_channels = device_->playback.channels;
  s.device_channels = device_->playback.internalChannels;
  if (device_->pContext != nullptr) s.audio_backend = ma_get_backend_name(device_->pContext->backend);
  s.device_period_frames = device_period_frames_;
  s.device_sample_rate = device_sample_rate_;
  return s;
}

// ---------------------------------------------------------------- the device thread's entry

void SteamAudioOutput::device_data_callback(ma_device* device, void* output, const void*, ma_uint32 frame_count) {
  auto* link = static_cast<DeviceLink*>(device->pUserData);
  const CallbackInOutput inside(*link);
  // seq_cst (acquire at least): the statistics were reset before this device was published; seq_cst
  // so that a backend being destroyed either sees this callback serving or is seen gone by it.
  if (link->current_device.load(std::memory_order_seq_cst) != device) {
    std::memset(output, 0,
                static_cast<size_t>(frame_count) *
                    ma_get_bytes_per_frame(device->playback.format, device->playback.channels));
    return;
  }
  link->output->mix_.serve_period(static_cast<float*>(output), frame_count, &steady_now_us);
}

void SteamAudioOutput::on_device_notification(const ma_device_notification* notification) {
  if (notification == nullptr || notification->pDevice == nullptr) return;
  auto* link = static_cast<DeviceLink*>(notification->pDevice->pUserData);
  if (link == nullptr) return;
  const CallbackInOutput inside(*link);
  // seq_cst: as in the data callback; only the identity is compared.
  if (link->current_device.load(std::memory_order_seq_cst) != notification->pDevice) return;
  SteamAudioOutput* self = link->output;
  if (notification->type == ma_device_notification_type_stopped) {
    // relaxed: a lone flag the keeper polls.
    self->device_stopped_.store(true, std::memory_order_relaxed);
  } else if (notification->type == ma_device_notification_type_rerouted) {
    self->device_reroutes_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a counter
  }
}

// ---------------------------------------------------------------- opening

bool SteamAudioOutput::open_first_device() {
  open_began_us_ = steady_now_us();
  auto* context = new ma_context{};
  if (ma_context_init(nullptr, 0, nullptr, context) == MA_SUCCESS) {
    device_context_.store(context, std::memory_order_release);  // release: no reopen runs yet; for form
  } else {
    delete context;  // not fatal: devices then open with a context of their own
  }
  bool retry = false;
  for (int attempt = 1;; ++attempt) {
    if (open_output_device(attempt, retry, device_chosen_, nullptr)) break;
    if (!retry) return false;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kRetryPause);
  }
  last_open_us_ = steady_now_us();
  name_collected_ = name_in_use_;
  if (ask_pending_ && ask_us_ < open_began_us_) ask_pending_ = false;  // met by this open
  return true;
}

bool SteamAudioOutput::open_output_device(int attempt, bool& retry, const std::string& name, ReopenTicket* ticket) {
  retry = false;
  // A reopen's thread works through its ticket's link, which outlives a backend that gave it up.
  DeviceLink& link = *(ticket != nullptr ? ticket->link.get() : link_.get());
  ma_context* const context = device_context_.load(std::memory_order_acquire);  // acquire: its set-up
  ma_device* device = new ma_device{};
  live_devices_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a count for the probe

  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  bool fallback = false;
  ma_device_id chosen_id{};
  bool have_id = false;
  if (!name.empty() && context != nullptr) {
    ma_device_info* playback = nullptr;
    ma_uint32 playback_count = 0;
    if (ma_context_get_devices(context, &playback, &playback_count, nullptr, nullptr) == MA_SUCCESS) {
      // The last match wins when several devices carry the name.
      for (ma_uint32 i = 0; i < playback_count; ++i) {
        if (name == playback[i].name) {
          chosen_id = playback[i].id;
          have_id = true;
        }
      }
    }
    fallback = !have_id;
  }
  config.sampleRate = kMixSampleRate;
  config.playback.format = ma_format_f32;
  config.playback.channels = kMixChannels;
  config.playback.pDeviceID = have_id ? &chosen_id : nullptr;
  config.dataCallback = &SteamAudioOutput::device_data_callback;
  config.notificationCallback = &SteamAudioOutput::on_device_notification;
  config.pUserData = &link;
  config.wasapi.noAutoStreamRouting = MA_TRUE;

  OpenReport report;
  report.attempt = attempt;
  report.mode = "auto";
  OpenReport route_report;

  if (ma_device_init(context, &config, device) != MA_SUCCESS) {
    delete device;
    live_devices_.fetch_sub(1, std::memory_order_relaxed);
    if (ticket != nullptr) {
      std::lock_guard<std::mutex> lock(ticket->mutex);
      if (ticket->abandoned) return false;
    }
    report.kind = "open";
    report_failed_open(report, "ma_device_init failed - no usable audio output device", "no usable audio output device",
                       attempt, retry);
    return false;
  }
  if (ticket != nullptr) {
    hold_reopen_stage(ticket, 1);
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> lock(ticket->mutex);
      abandoned = ticket->abandoned;
    }
    if (abandoned) {
      close_device_now(link, device);
      return false;
    }
  }
  report.kind = "open";
  report.ok = true;
  report.backend = ma_get_backend_name(device->pContext->backend);
  report.rate = static_cast<int32_t>(device->playback.internalSampleRate);
  report.period = static_cast<int32_t>(device->playback.internalPeriodSizeInFrames);

  // relaxed: a probe setting; only opens lower it.
  if (fast_lane_refusals_.load(std::memory_order_relaxed) > 0 &&
      !route_decision(attempt, retry, report, route_report, device)) {
    return false;
  }

  char name_buffer[kNameBytes] = {};
  std::string device_name;
  if (ma_device_get_name(device, ma_device_type_playback, name_buffer, kNameBytes, nullptr) == MA_SUCCESS) {
    device_name.assign(name_buffer, strnlen(name_buffer, kNameBytes));
  }

  // The mix is about to start afresh for this device: a callback of a device taken away from the
  // backend (one a given-up reopen still has to close) may still be inside it.
  wait_for_callbacks_to_leave(link);
  {
    std::unique_lock<std::mutex> lock;
    if (ticket != nullptr) {
      lock = std::unique_lock<std::mutex>(ticket->mutex);
      if (ticket->abandoned) {
        lock.unlock();
        close_device_now(link, device);
        return false;
      }
      ticket->opened = device;
    }
    device_ = device;
    name_in_use_ = device_name;
    device_fallback_.store(fallback, std::memory_order_relaxed);  // relaxed: a lone flag for the status
    device_period_frames_ = static_cast<int32_t>(device->playback.internalPeriodSizeInFrames);
    device_sample_rate_ = static_cast<int32_t>(device->playback.internalSampleRate);
    mix_.restart_for_new_device();
    // release: the callback that sees this device sees the statistics and limiter reset above.
    link.current_device.store(device, std::memory_order_release);
  }

  if (ma_device_start(device) != MA_SUCCESS) {
    bool abandoned = false;
    {
      std::unique_lock<std::mutex> lock;
      if (ticket != nullptr) {
        lock = std::unique_lock<std::mutex>(ticket->mutex);
        ticket->opened = nullptr;
        abandoned = ticket->abandoned;
      }
      if (!abandoned) {
        link.current_device.store(nullptr, std::memory_order_release);  // release: pairs with the callback's acquire
        device_ = nullptr;
      }
    }
    close_device_now(link, device);
    if (!abandoned) report_failed_open(report, "ma_device_start failed", "it would not start", attempt, retry);
    return false;
  }

  if (ticket != nullptr) {
    hold_reopen_stage(ticket, 2);
    std::unique_lock<std::mutex> lock(ticket->mutex);
    if (ticket->abandoned) {
      ticket->opened = nullptr;
      lock.unlock();
      close_device_later(device);
      return false;
    }
    device_started_ = true;
    device_stopped_.store(false, std::memory_order_relaxed);  // relaxed: a lone flag
  } else {
    device_started_ = true;
    device_stopped_.store(false, std::memory_order_relaxed);  // relaxed: a lone flag
  }
  push_open_report(report);
  if (!route_report.kind.empty()) push_open_report(route_report);
  return true;
}

// The fast-lane probe's refusal of an open, and what the route makes of it. False ends the attempt.
bool SteamAudioOutput::route_decision(int attempt, bool& retry, OpenReport& report, OpenReport& route_report,
                                       ma_device* device) {
  fast_lane_refusals_.fetch_sub(1, std::memory_order_relaxed);  // relaxed: a probe counter
  report.performance = kRefusedPerformance;
  report.burst = kRefusedBurst;
  route_report = report;
  if (route_bluetooth_) {
    route_report.kind = "bluetooth";
    return true;
  }
  if (tries_left_ > 0) {
    tries_left_ -= 1;
    route_report.kind = "refused";
    route_report.tries_left = tries_left_;
    push_open_report(report);
    push_open_report(route_report);
    close_device_now(device);
    retry = true;
    return false;
  }
  route_report.kind = attempt > 1 ? "gave_up" : "no_tries_left";
  return true;
}

// ---------------------------------------------------------------- reports

void SteamAudioOutput::push_open_report(const OpenReport& report) {
  std::lock_guard<std::mutex> lock(reports_mutex_);
  if (open_reports_.size() >= kReportsKept) open_reports_.erase(open_reports_.begin());
  open_reports_.push_back(report);
  // relaxed: a quick hint for take_open_reports; the list itself is read under the lock.
  reports_waiting_.store(static_cast<int32_t>(open_reports_.size()), std::memory_order_relaxed);
}

// A failed open: its message and its report. Attempts 2 and 3 only come inside a route retry; their
// failure spends the fast lane's remaining tries and asks for one more retry.
void SteamAudioOutput::report_failed_open(OpenReport& report, const char* message, const char* detail, int attempt,
                                           bool& retry) {
  errors_.report(message);
  report.ok = false;
  report.detail = detail;
  push_open_report(report);
  if (attempt == 2 || attempt == 3) {
    tries_left_ = 0;
    retry = true;
  }
}

Array SteamAudioOutput::take_open_reports() {
  Array result;
  if (reports_waiting_.load(std::memory_order_relaxed) == 0) return result;  // relaxed: only a hint
  std::vector<OpenReport> taken;
  {
    std::lock_guard<std::mutex> lock(reports_mutex_);
    taken.swap(open_reports_);
    reports_waiting_.store(0, std::memory_order_relaxed);
  }
  for (const OpenReport& r : taken) {
    if (r.kind == "open") opens_taken_ += 1;
    Dictionary d;
    d["kind"] = from_utf8(r.kind);
    d["mode"] = from_utf8(r.mode);
    d["ok"] = r.ok;
    d["open"] = Variant(int64_t{opens_taken_});
    d["attempt"] = Variant(int64_t{r.attempt});
    d["backend"] = from_utf8(r.backend);
    d["detail"] = from_utf8(r.detail);
    d["rate"] = Variant(int64_t{r.rate});
    d["period"] = Variant(int64_t{r.period});
    d["performance"] = Variant(int64_t{r.performance});
    d["burst"] = Variant(int64_t{r.burst});
    d["buffer"] = Variant(int64_t{r.buffer});
    d["capacity"] = Variant(int64_t{r.capacity});
    d["sharing"] = Variant(int64_t{r.sharing});
    d["mmap"] = from_utf8(r.mmap);
    d["device_id"] = Variant(int64_t{r.device_id});
    d["hardware_rate"] = Variant(int64_t{r.hardware_rate});
    d["tries_left"] = Variant(int64_t{r.tries_left});
    d["tries"] = Variant(int64_t{kTriesAfterANewRoute});
    result.push_back(d);
  }
  return result;
}

// ---------------------------------------------------------------- names and route

bool SteamAudioOutput::list_playback_devices(std::vector<std::string>& names, std::string* default_name) const {
  names.clear();
  ma_context* const context = device_context_.load(std::memory_order_acquire);  // acquire: its set-up
  if (context == nullptr) return false;
  ma_device_info* playback = nullptr;
  ma_uint32 count = 0;
  if (ma_context_get_devices(context, &playback, &count, nullptr, nullptr) != MA_SUCCESS) return false;
  for (ma_uint32 i = 0; i < count; ++i) {
    names.emplace_back(playback[i].name, strnlen(playback[i].name, sizeof playback[i].name));
    if (default_name != nullptr && playback[i].isDefault) *default_name = names.back();
  }
  return true;
}

PackedStringArray SteamAudioOutput::output_devices() {
  // acquire: pairs with a reopen thread's publication of its state.
  if (reopen_state_.load(std::memory_order_acquire) == ReopenIdle) {
    std::vector<std::string> names;
    if (list_playback_devices(names, nullptr)) device_names_ = std::move(names);
  }
  PackedStringArray result;
  for (const std::string& n : device_names_) result.push_back(from_utf8(n));
  return result;
}

String SteamAudioOutput::output_device() const { return from_utf8(device_chosen_); }

// The name as the main thread last took it: a running reopen may be writing name_in_use_ meanwhile.
String SteamAudioOutput::output_device_in_use() const { return from_utf8(name_collected_); }

void SteamAudioOutput::set_output_device(String name) {
  const std::string bytes = utf8_bytes(name);
  if (bytes == device_chosen_) return;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  device_chosen_ = bytes;
  ask_for_reopen(2);
}

void SteamAudioOutput::set_output_route(String route, bool bluetooth) {
  route_bluetooth_ = bluetooth;
  const std::string bytes = utf8_bytes(route);
  if (bytes != route_) {
    route_ = bytes;
    tries_left_ = kTriesAfterANewRoute;
  }
}

void SteamAudioOutput::refuse_the_fast_lane_for_a_probe(int opens) {
  fast_lane_refusals_.store(opens, std::memory_order_relaxed);  // relaxed: a probe setting
}

int SteamAudioOutput::devices_open_for_a_probe() const {
  return live_devices_.load(std::memory_order_relaxed);  // relaxed: a count for the probe
}

// ---------------------------------------------------------------- closing

void SteamAudioOutput::close_device_now(ma_device* device) { close_device_now(*link_, device); }

void SteamAudioOutput::wait_for_callbacks_to_leave(DeviceLink& link) {
  // seq_cst: pairs with the callbacks' count and load. No device is current now, so a callback that
  // comes in after this sees none and leaves the mix alone; one already inside leaves within a period.
  while (link.callbacks_inside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void SteamAudioOutput::close_device_now(DeviceLink& link, ma_device* device) {
  if (device == nullptr) return;
  // A notice round that picked this device up finishes before it goes.
  { std::lock_guard<std::mutex> barrier(link.device_mutex); }
  ma_device_uninit(device);
  delete device;
  live_devices_.fetch_sub(1, std::memory_order_relaxed);
}

void SteamAudioOutput::close_device_later(ma_device* device) {
  if (device == nullptr) return;
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + kLateCloseWait);
  ma_device_uninit(device);
  delete device;
  live_devices_.fetch_sub(1, std::memory_order_relaxed);
}

void SteamAudioOutput::release_device() {
  if (device_ == nullptr) return;
  link_->current_device.store(nullptr, std::memory_order_release);  // release: pairs with the callback's acquire
  { std::lock_guard<std::mutex> barrier(link_->device_mutex); }
  ma_device_uninit(device_);
  delete device_;
  live_devices_.fetch_sub(1, std::memory_order_relaxed);
  device_ = nullptr;
  device_started_ = false;
}

void SteamAudioOutput::release_device_context() {
  // relaxed: released only once no reopen thread is left.
  ma_context* const context = device_context_.exchange(nullptr, std::memory_order_relaxed);
  if (context == nullptr) return;
  ma_context_uninit(context);
  delete context;
}

}  // namespace quillmere
