// SteamAudioOutput: the steps of one open, the open reports the scripts drain, device names and the
// route, the device's callbacks, the contexts, and the two ways a device object is closed.
#include "sound_output/steam_audio_output.h"

#include <cstring>
#include <thread>

#include "common/utf8_text.h"
#include "godot_cpp/variant/utility_functions.hpp"
#include "sound_output/binaural_mix.h"
#include "sound_output/device_com.h"
#include "sound_output/keeper_clock.h"

using namespace godot;

namespace quillmere {

namespace {

constexpr size_t kReportsKept = 32;
constexpr int32_t kTriesAfterANewRoute = 2;
constexpr int32_t kRefusedPerformance = 10;
constexpr int32_t kRefusedBurst = 960;
constexpr int64_t kLateCloseWaitUs = 2'000'000;
constexpr size_t kNameBytes = 256;

// Counts a device callback as inside the output while it lives, so that a backend going away with a
// reopen left running can wait for a callback that saw its device current to leave. Lock-free.
class CallbackInOutput {
 public:
  explicit CallbackInOutput(std::atomic<int32_t>& inside) : inside_(inside) {
    inside_.fetch_add(1, std::memory_order_seq_cst);  // seq_cst: before the current-device load
  }
  ~CallbackInOutput() { inside_.fetch_sub(1, std::memory_order_release); }  // release: its work
  CallbackInOutput(const CallbackInOutput&) = delete;
  CallbackInOutput& operator=(const CallbackInOutput&) = delete;

 private:
  std::atomic<int32_t>& inside_;
};


Dictionary report_dictionary(const OpenReport& r, int32_t opens_taken) {
  Dictionary d;
  d["kind"] = string_from_utf8(r.kind);
  d["mode"] = string_from_utf8(r.mode);
  d["ok"] = r.ok;
  d["open"] = Variant(int64_t{opens_taken});
  d["attempt"] = Variant(int64_t{r.attempt});
  d["backend"] = string_from_utf8(r.backend);
  d["detail"] = string_from_utf8(r.detail);
  d["rate"] = Variant(int64_t{r.rate});
  d["period"] = Variant(int64_t{r.period});
  d["performance"] = Variant(int64_t{r.performance});
  d["burst"] = Variant(int64_t{r.burst});
  d["buffer"] = Variant(int64_t{r.buffer});
  d["capacity"] = Variant(int64_t{r.capacity});
  d["sharing"] = Variant(int64_t{r.sharing});
  d["mmap"] = string_from_utf8(r.mmap);
  d["device_id"] = Variant(int64_t{r.device_id});
  d["hardware_rate"] = Variant(int64_t{r.hardware_rate});
  d["tries_left"] = Variant(int64_t{r.tries_left});
  d["tries"] = Variant(int64_t{kTriesAfterANewRoute});
  return d;
}

}  // namespace

std::atomic<int32_t> SteamAudioOutput::live_devices_{0};

SteamAudioOutput::SteamAudioOutput(BinauralMix& mix, GuardedLastError& errors) : mix_(mix), errors_(errors) {}

SteamAudioOutput::~SteamAudioOutput() {
  // Left over only when the backend went while a reopen still ran; this may then be the last reopen
  // thread, so even the first open's context goes on a thread of the multithreaded apartment.
  std::vector<ma_context*> left;
  if (ma_context* context = device_context_.exchange(nullptr, std::memory_order_acquire)) left.push_back(context);
  left.insert(left.end(), retired_contexts_.begin(), retired_contexts_.end());
  release_contexts_in_the_mta(std::move(left));
}

void SteamAudioOutput::let_go_of_the_mix() {
  // seq_cst: pairs with the callbacks' count and load. A callback that comes in after this sees no
  // device current and leaves the mix alone; one already inside leaves within a period.
  mix_let_go_.store(true, std::memory_order_seq_cst);
  current_device_.store(nullptr, std::memory_order_seq_cst);
  wait_for_callbacks_to_leave();
}

SteamAudioOutput::Status SteamAudioOutput::status(bool device_fields) const {
  Status s;
  s.device_reroutes = device_reroutes_.load(std::memory_order_relaxed);  // relaxed: a counter
  s.device_fallback = fell_back();
  // The name the open read with ma_device_get_name. Asking miniaudio again would make every status
  // call wait for the sound system (a PulseAudio server answers over its socket, for milliseconds, or
  // not at all while it hangs), and an open device keeps its name.
  s.name_known = !name_collected_.empty();
  s.device_name = name_collected_;
  if (!device_fields || device_ == nullptr) return s;
  s.mix_channels = device_->playback.channels;
  s.device_channels = device_->playback.internalChannels;
  if (device_->pContext != nullptr) s.audio_backend = ma_get_backend_name(device_->pContext->backend);
  s.device_period_frames = device_period_frames_;
  s.device_sample_rate = device_sample_rate_;
  return s;
}

// ---------------------------------------------------------------- the device thread's entry

void SteamAudioOutput::device_data_callback(ma_device* device, void* output, const void*, ma_uint32 frame_count) {
  auto* self = static_cast<SteamAudioOutput*>(device->pUserData);
  const CallbackInOutput inside(self->callbacks_inside_);
  // seq_cst (acquire at least): the statistics were reset before this device was published; seq_cst
  // so that a backend being destroyed either sees this callback serving or is seen gone by it.
  if (self->current_device_.load(std::memory_order_seq_cst) != device) {
    std::memset(output, 0,
                static_cast<size_t>(frame_count) *
                    ma_get_bytes_per_frame(device->playback.format, device->playback.channels));
    return;
  }
  self->mix_.serve_period(static_cast<float*>(output), frame_count, &steady_now_us);
}

void SteamAudioOutput::on_device_notification(const ma_device_notification* notification) {
  if (notification == nullptr || notification->pDevice == nullptr) return;
  auto* self = static_cast<SteamAudioOutput*>(notification->pDevice->pUserData);
  if (self == nullptr) return;
  const CallbackInOutput inside(self->callbacks_inside_);
  // seq_cst: as in the data callback; only the identity is compared.
  if (self->current_device_.load(std::memory_order_seq_cst) != notification->pDevice) return;
  if (notification->type == ma_device_notification_type_stopped) {
    self->device_stopped_.store(true, std::memory_order_relaxed);  // relaxed: a lone flag the keeper polls
  } else if (notification->type == ma_device_notification_type_rerouted) {
    self->device_reroutes_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a counter
  }
}

// ---------------------------------------------------------------- the steps of an open

bool SteamAudioOutput::make_device(OpenAttempt& attempt, const std::string& name) {
  attempt.retry_ = false;
  ma_context* const context = device_context_.load(std::memory_order_acquire);  // acquire: its set-up
  ma_device_id chosen_id{};
  bool have_id = false;
  choose_device(attempt, name, context, chosen_id, have_id);
  const ma_device_config config = device_config(have_id ? &chosen_id : nullptr);
  attempt.report_ = OpenReport{};
  attempt.report_.attempt = attempt.number_;
  attempt.report_.mode = "auto";
  attempt.route_report_ = OpenReport{};

  auto* device = new ma_device{};
  live_devices_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a count for the probe
  if (ma_device_init(context, &config, device) != MA_SUCCESS) {
    free_device(device);
    return false;
  }
  attempt.device_ = device;
  return true;
}

// The last match wins when several devices carry the name; no match (or no list) opens the default.
void SteamAudioOutput::choose_device(OpenAttempt& attempt, const std::string& name, ma_context* context,
                                     ma_device_id& id, bool& have_id) const {
  attempt.fallback_ = false;
  if (name.empty() || context == nullptr) return;
  ma_device_info* playback = nullptr;
  ma_uint32 playback_count = 0;
  if (ma_context_get_devices(context, &playback, &playback_count, nullptr, nullptr) == MA_SUCCESS) {
    for (ma_uint32 i = 0; i < playback_count; ++i) {
      if (name == playback[i].name) {
        id = playback[i].id;
        have_id = true;
      }
    }
  }
  attempt.fallback_ = !have_id;
}

ma_device_config SteamAudioOutput::device_config(const ma_device_id* id) {
  ma_device_config config = ma_device_config_init(ma_device_type_playback);
  config.sampleRate = kMixSampleRate;
  config.playback.format = ma_format_f32;
  config.playback.channels = kMixChannels;
  config.playback.pDeviceID = id;
  config.dataCallback = &SteamAudioOutput::device_data_callback;
  config.notificationCallback = &SteamAudioOutput::on_device_notification;
  config.pUserData = this;
  config.wasapi.noAutoStreamRouting = MA_TRUE;
  return config;
}

void SteamAudioOutput::report_no_device(OpenAttempt& attempt) {
  attempt.report_.kind = "open";
  report_failed_open(attempt, "ma_device_init failed - no usable audio output device", "no usable audio output device");
}

// Fills the report, then, while the probe refuses fast lanes, takes the route decision: a refusal
// with tries left closes the device and asks for another attempt.
bool SteamAudioOutput::take_the_route(OpenAttempt& attempt) {
  ma_device* const device = attempt.device_;
  OpenReport& report = attempt.report_;
  report.kind = "open";
  report.ok = true;
  report.backend = ma_get_backend_name(device->pContext->backend);
  report.rate = static_cast<int32_t>(device->playback.internalSampleRate);
  report.period = static_cast<int32_t>(device->playback.internalPeriodSizeInFrames);
  // relaxed: a probe setting; only opens lower it.
  if (fast_lane_refusals_.load(std::memory_order_relaxed) > 0) {
    fast_lane_refusals_.fetch_sub(1, std::memory_order_relaxed);
    report.performance = kRefusedPerformance;
    report.burst = kRefusedBurst;
    OpenReport& route = attempt.route_report_;
    route = report;
    if (route_bluetooth_) {
      route.kind = "bluetooth";
    } else if (tries_left_ > 0) {
      tries_left_ -= 1;
      route.kind = "refused";
      route.tries_left = tries_left_;
      push_open_report(report);
      push_open_report(route);
      close_now(device);
      attempt.device_ = nullptr;
      attempt.retry_ = true;
      return false;
    } else {
      route.kind = attempt.number_ > 1 ? "gave_up" : "no_tries_left";
    }
  }
  char name_buffer[kNameBytes] = {};
  attempt.name_.clear();
  if (ma_device_get_name(device, ma_device_type_playback, name_buffer, kNameBytes, nullptr) == MA_SUCCESS) {
    attempt.name_.assign(name_buffer, strnlen(name_buffer, kNameBytes));
  }
  return true;
}

void SteamAudioOutput::publish(OpenAttempt& attempt) {
  // The mix is about to start afresh for this device: a callback of a device taken away from the
  // output (one a given-up reopen still has to close) may still be inside it.
  wait_for_callbacks_to_leave();
  ma_device* const device = attempt.device_;
  device_ = device;
  {
    std::lock_guard<std::mutex> lock(name_mutex_);
    name_in_use_ = attempt.name_;
  }
  device_fallback_.store(attempt.fallback_, std::memory_order_relaxed);  // relaxed: a lone flag for the status
  device_period_frames_ = static_cast<int32_t>(device->playback.internalPeriodSizeInFrames);
  device_sample_rate_ = static_cast<int32_t>(device->playback.internalSampleRate);
  mix_.restart_for_new_device();
  // release: the callback that sees this device sees the statistics and limiter reset above.
  if (!mix_let_go_.load(std::memory_order_seq_cst)) current_device_.store(device, std::memory_order_release);
}

bool SteamAudioOutput::start(OpenAttempt& attempt) { return ma_device_start(attempt.device_) == MA_SUCCESS; }

void SteamAudioOutput::withdraw(OpenAttempt&) {
  current_device_.store(nullptr, std::memory_order_release);  // release: pairs with the callback's acquire
  device_ = nullptr;
}

void SteamAudioOutput::report_not_started(OpenAttempt& attempt) {
  report_failed_open(attempt, "ma_device_start failed", "it would not start");
}

void SteamAudioOutput::settle_started(OpenAttempt& attempt) {
  device_started_ = true;
  device_stopped_.store(false, std::memory_order_relaxed);  // relaxed: a lone flag
  push_open_report(attempt.report_);
  if (!attempt.route_report_.kind.empty()) push_open_report(attempt.route_report_);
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
void SteamAudioOutput::report_failed_open(OpenAttempt& attempt, const char* message, const char* detail) {
  errors_.report(message);
  attempt.report_.ok = false;
  attempt.report_.detail = detail;
  push_open_report(attempt.report_);
  if (attempt.number_ == 2 || attempt.number_ == 3) {
    tries_left_ = 0;
    attempt.retry_ = true;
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
    result.push_back(report_dictionary(r, opens_taken_));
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

PackedStringArray SteamAudioOutput::output_devices(bool listing_allowed) {
  if (listing_allowed) {
    std::vector<std::string> names;
    if (list_playback_devices(names, nullptr)) device_names_ = std::move(names);
  }
  PackedStringArray result;
  for (const std::string& n : device_names_) result.push_back(string_from_utf8(n));
  return result;
}

// The name as the main thread last took it: a running reopen may be writing name_in_use_ meanwhile.
String SteamAudioOutput::output_device_in_use() const { return string_from_utf8(name_collected_); }

std::string SteamAudioOutput::name_in_use() const {
  std::lock_guard<std::mutex> lock(name_mutex_);
  return name_in_use_;
}

bool SteamAudioOutput::fell_back() const {
  return device_fallback_.load(std::memory_order_relaxed);  // relaxed: a lone flag
}

void SteamAudioOutput::set_output_route(String route, bool bluetooth) {
  route_bluetooth_ = bluetooth;
  const std::string bytes = utf8_up_to_zero(route);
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

// ---------------------------------------------------------------- the device as the keeper sees it

bool SteamAudioOutput::device_stopped() const {
  return device_stopped_.load(std::memory_order_relaxed);  // relaxed: a lone flag
}

bool SteamAudioOutput::device_running() const {
  return device_ != nullptr && ma_device_get_state(device_) == ma_device_state_started;
}

void SteamAudioOutput::stop_device() {
  if (device_ != nullptr) ma_device_stop(device_);  // its stop notice raises device_stopped_
}

int32_t SteamAudioOutput::callbacks_served() const {
  // relaxed: a counter the device thread raises; only its movement matters.
  return mix_.stats().callbacks.load(std::memory_order_relaxed);
}

ma_device* SteamAudioOutput::take_device() {
  ma_device* const old = device_;
  // seq_cst: pairs with the callbacks (see wait_for_callbacks_to_leave); the old device plays silence.
  current_device_.store(nullptr, std::memory_order_seq_cst);
  device_ = nullptr;
  device_started_ = false;
  return old;
}

void SteamAudioOutput::give_back(ma_device* device) {
  device_ = device;
  device_started_ = device != nullptr;
  current_device_.store(device, std::memory_order_release);  // release: pairs with the callback's acquire
}

// ---------------------------------------------------------------- closing

void SteamAudioOutput::wait_for_callbacks_to_leave() const {
  // seq_cst: pairs with the callbacks' count and load. No device is current now, so a callback that
  // comes in after this sees none and leaves the mix alone; one already inside leaves within a period.
  while (callbacks_inside_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void SteamAudioOutput::free_device(ma_device* device) {
  delete device;
  live_devices_.fetch_sub(1, std::memory_order_relaxed);  // relaxed: a count for the probe
}

void SteamAudioOutput::close_now(ma_device* device) {
  if (device == nullptr) return;
  // A notice round that picked this device up finishes before it goes.
  { std::lock_guard<std::mutex> barrier(device_mutex_); }
  ma_device_uninit(device);
  free_device(device);
}

void SteamAudioOutput::close_later(ma_device* device, KeeperClock& clock) {
  if (device == nullptr) return;
  const int64_t until = clock.now_us() + kLateCloseWaitUs;
  while (clock.now_us() < until) clock.wait_until(until);
  ma_device_uninit(device);
  free_device(device);
}

void SteamAudioOutput::release_device() {
  if (device_ == nullptr) return;
  current_device_.store(nullptr, std::memory_order_release);  // release: pairs with the callback's acquire
  close_now(device_);
  device_ = nullptr;
  device_started_ = false;
}

// ---------------------------------------------------------------- contexts

void SteamAudioOutput::open_first_context() {
  auto* context = new ma_context{};
  if (ma_context_init(nullptr, 0, nullptr, context) != MA_SUCCESS) {
    delete context;  // not fatal: devices then open with a context of their own
    return;
  }
  device_context_.store(context, std::memory_order_release);  // release: no reopen runs yet; for form
  first_context_ = context;
}

ma_context* SteamAudioOutput::make_context(bool same_back_end) {
  const ma_context* const current = device_context_.load(std::memory_order_acquire);  // acquire: its set-up
  const ma_backend back_end = current != nullptr ? current->backend : ma_backend_null;
  const bool keep_back_end = same_back_end && current != nullptr;
  auto* fresh = new ma_context{};
  if (ma_context_init(keep_back_end ? &back_end : nullptr, keep_back_end ? 1 : 0, nullptr, fresh) != MA_SUCCESS) {
    delete fresh;
    return nullptr;
  }
  return fresh;
}

void SteamAudioOutput::use_context(ma_context* context) {
  // A given-up reopen may still be inside miniaudio with the old context: it is released only with
  // the rest, when every reopen thread has finished. acq_rel: a later open that loads it sees it set up.
  ma_context* const old = device_context_.exchange(context, std::memory_order_acq_rel);
  if (old != nullptr) drop_context(old);
}

void SteamAudioOutput::drop_context(ma_context* context) {
  std::lock_guard<std::mutex> lock(retired_mutex_);
  retired_contexts_.push_back(context);
}

bool SteamAudioOutput::context_lists_devices() const {
  ma_context* const context = device_context_.load(std::memory_order_acquire);  // acquire: its set-up
  ma_device_info* playback = nullptr;
  ma_uint32 count = 0;
  return context != nullptr && ma_context_get_devices(context, &playback, &count, nullptr, nullptr) == MA_SUCCESS;
}

void SteamAudioOutput::release_contexts() {
  std::vector<ma_context*> made_by_reopens;
  {
    std::lock_guard<std::mutex> lock(retired_mutex_);
    made_by_reopens.swap(retired_contexts_);
  }
  // relaxed: released only once no reopen thread is left.
  if (ma_context* current = device_context_.exchange(nullptr, std::memory_order_relaxed)) {
    made_by_reopens.push_back(current);
  }
  // The context of the first open was made on this, the main, thread and holds its COM: it goes
  // here. Every other was made on a reopen thread and goes on a thread of that apartment.
  std::erase(made_by_reopens, first_context_);
  if (first_context_ != nullptr) {
    ma_context_uninit(first_context_);
    delete first_context_;
    first_context_ = nullptr;
  }
  release_contexts_in_the_mta(std::move(made_by_reopens));
}

// ---------------------------------------------------------------- the notice probe

bool SteamAudioOutput::current_device_uses_wasapi() const {
  // Under the device mutex the current device cannot be freed while it is looked at.
  std::lock_guard<std::mutex> lock(device_mutex_);
  return uses_wasapi(current_device_.load(std::memory_order_acquire));  // acquire: its fields
}

void SteamAudioOutput::send_notices_to_current_device() {
  // A device is never released while a round holds this: close_now takes it first.
  std::lock_guard<std::mutex> lock(device_mutex_);
  ma_device* device = current_device_.load(std::memory_order_acquire);  // acquire: its fields
  if (uses_wasapi(device)) send_wasapi_notices(device);
}

}  // namespace quillmere
