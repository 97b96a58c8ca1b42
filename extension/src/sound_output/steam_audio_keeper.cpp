// SteamAudioOutput's device keeper: the poll the scripts call again and again to keep the output device
// alive, the reopen threads it starts (one current at a time; a reopen stuck inside the driver is given
// up and left to end on its own thread), the probes that provoke device trouble, the notice probe
// thread, and shutdown.
//
// The main thread never opens or closes a device here: a reopen takes the device away from the output
// and hands it to the reopen thread, which closes it and opens the next. The main thread only reads
// flags and clocks, starts threads, and joins a thread that has already published its result.
#include <windows.h>
#include <ole2.h>  // COM and OLE Automation: left out of windows.h under WIN32_LEAN_AND_MEAN

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "godot_cpp/variant/utility_functions.hpp"
#include "sound_output/binaural_mix.h"
#include "sound_output/keeper_schedule.h"
#include "sound_output/steam_audio_output.h"

namespace quillmere {

namespace {

constexpr auto kHoldPoll = std::chrono::milliseconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr auto kNoticeRoundPause = std::chrono::milliseconds(20);
constexpr auto kShutdownWaitRound = std::chrono::milliseconds(10);
constexpr auto kShutdownWait = std::chrono::seconds(3);
constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerMilli = 1'000;

void sleep_ms(int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool context_lists_devices(const std::atomic<ma_context*>& context_slot) {
  ma_context* const context = context_slot.load(std::memory_order_acquire);  // acquire: its set-up
  ma_device_info* playback = nullptr;
  ma_uint32 count = 0;
  return context != nullptr && ma_context_get_devices(context, &playback, &count, nullptr, nullptr) == MA_SUCCESS;
}

bool uses_wasapi(const ma_device* device) {
  return device != nullptr && device->pContext != nullptr && device->pContext->backend == ma_backend_wasapi;
}

// Each reopen and notice thread runs in COM's multithreaded apartment while it lives.
class ComOnThisThread {
 public:
  ComOnThisThread() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComOnThisThread() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  HRESULT result_;
};

#if defined(MA_HAS_WASAPI)
// The method table of the IMMNotificationClient miniaudio registers for a WASAPI device, in COM's
// order. Only the two notices the probe sends are called.
struct NotificationClientMethods {
  void* query_interface;
  void* add_ref;
  void* release;
  HRESULT(STDMETHODCALLTYPE* on_device_state_changed)(ma_IMMNotificationClient*, const WCHAR*, DWORD);
  void* on_device_added;
  void* on_device_removed;
  HRESULT(STDMETHODCALLTYPE* on_default_device_changed)(ma_IMMNotificationClient*, int, int, const WCHAR*);
  void* on_property_value_changed;
};
constexpr int kRenderFlow = 0;                    // eRender
constexpr int kRoles[] = {0, 1, 2};               // eConsole, eMultimedia, eCommunications
constexpr DWORD kDeviceStateActive = 0x1;         // DEVICE_STATE_ACTIVE
constexpr DWORD kDeviceStateNotPresent = 0x4;     // DEVICE_STATE_NOTPRESENT
constexpr size_t kEndpointIdChars = 63;

// The notices Windows sends when an output comes and goes, delivered as Windows would deliver them.
void send_wasapi_notices(ma_device* device) {
  ma_IMMNotificationClient* client = &device->wasapi.notificationClient;
  if (client->lpVtbl == nullptr) return;
  const auto* methods = static_cast<const NotificationClientMethods*>(client->lpVtbl);
  WCHAR id[kEndpointIdChars + 1] = {};
  for (size_t i = 0; i < kEndpointIdChars && device->playback.id.wasapi[i] != 0; ++i) {
    id[i] = static_cast<WCHAR>(device->playback.id.wasapi[i]);
  }
  for (int role : kRoles) methods->on_default_device_changed(client, kRenderFlow, role, id);
  methods->on_device_state_changed(client, id, kDeviceStateNotPresent);
  methods->on_device_state_changed(client, id, kDeviceStateActive);
}
#else
void send_wasapi_notices(ma_device*) {}
#endif

}  // namespace

// ---------------------------------------------------------------- the poll

bool SteamAudioOutput::keep_the_device() {
  if (mix_.context() == nullptr || hanging_) return false;
  const int64_t now = steady_now_us();
  // acquire: a ReopenDone seen here comes with the reopen's result and its published device.
  const int32_t state = reopen_state_.load(std::memory_order_acquire);
  if (state == ReopenRunning) {
    if (now - reopen_started_us_ > kReopenGiveUpUs) abandon_reopen(now);
    return false;
  }
  if (state == ReopenDone) return finish_reopen(now);

  DeviceSight sight;
  sight.has_device = device_ != nullptr;
  sight.stopped = device_stopped_.load(std::memory_order_relaxed);  // relaxed: a lone flag
  sight.running = sight.has_device && ma_device_get_state(device_) == ma_device_state_started;
  // relaxed: a counter the device thread raises; only its movement matters.
  const int32_t callbacks = mix_.stats().callbacks.load(std::memory_order_relaxed);
  if (callbacks != callbacks_seen_) {
    callbacks_seen_ = callbacks;
    callbacks_changed_us_ = now;
    sight.callbacks_changed_us = 0;  // it just moved: not silent
  } else {
    sight.callbacks_changed_us = callbacks_changed_us_;
  }
  const char* reason = device_reason(sight, now);

  if (reason == nullptr && !ask_pending_ && now - last_list_check_us_ > kListCheckSpacingUs) {
    last_list_check_us_ = now;
    if (check_device_list()) ask_for_reopen(3);
  }
  if (reason == nullptr && !ask_pending_) return false;

  switch (reopen_gate(now, last_open_us_, backoff_until_us_)) {
    case ReopenGate::TooSoon:
      if (!notice_printed_) {
        notice_printed_ = true;
        print_line("Audio: a reopen was asked " + std::to_string((now - last_open_us_) / kMicrosPerMilli) +
                   " ms after the last open - it waits for two seconds since that open");
      }
      return false;
    case ReopenGate::BackingOff:
      notice_printed_ = false;
      return false;
    case ReopenGate::Open:
      break;
  }
  notice_printed_ = false;
  const std::string why = reason != nullptr ? reason : ask_reason(ask_code_);
  ask_pending_ = false;
  start_reopen(now, why, open_afresh_);
  return false;
}

void SteamAudioOutput::ask_for_reopen(int32_t code) {
  ask_code_ = code;
  ask_us_ = steady_now_us();
  ask_pending_ = true;
}

bool SteamAudioOutput::check_device_list() {
  std::vector<std::string> names;
  std::string default_name;
  if (!list_playback_devices(names, &default_name)) return false;
  device_names_ = names;
  return device_list_calls_for_reopen(names, default_name, device_chosen_, name_in_use_,
                                      device_fallback_.load(std::memory_order_relaxed));  // relaxed: idle keeper
}

// ---------------------------------------------------------------- reopens

void SteamAudioOutput::start_reopen(int64_t now, const std::string& reason, bool fresh) {
  print_line("Audio: reopen started (" + reason + ")");
  reopen_reason_ = reason;
  if (reopen_thread_.joinable()) reopen_thread_.join();  // it has published and only ends
  reopen_started_us_ = now;
  last_open_us_ = now;
  callbacks_changed_us_ = now;

  ma_device* old = device_;
  const bool was_started = device_started_;
  // seq_cst: pairs with the callbacks (see wait_for_callbacks_to_leave); the old device plays silence.
  link_->current_device.store(nullptr, std::memory_order_seq_cst);
  device_ = nullptr;
  device_started_ = false;
  reopen_ok_ = false;
  // relaxed: the thread started below is ordered after this store by its creation.
  reopen_state_.store(ReopenRunning, std::memory_order_relaxed);

  auto ticket = std::make_shared<ReopenTicket>();
  ticket->link = link_;
  if (!fresh || hold_fresh_too_) {
    ticket->hold_stage = hold_stage_;
    ticket->hold_ms = hold_ms_;
    ticket->hold_generation = link_->hold_generation.load(std::memory_order_relaxed);  // relaxed: main thread's own
  }
  ticket_ = ticket;

  auto job = std::make_unique<ReopenJob>();
  job->output = this;
  job->ticket = ticket;
  job->old_device = old;
  job->fresh = fresh;
  job->renew_context = renew_context_ && !fresh;
  renew_context_ = false;
  if (fresh) {
    open_afresh_ = false;
  } else {
    job->slow_reopens_ms = slow_reopens_ms_;
    job->slow_close_ms = slow_close_ms_;
  }
  try {
    reopen_thread_ = std::thread(&SteamAudioOutput::run_reopen, std::move(job));
  } catch (const std::system_error&) {
    // No thread for the reopen: the device goes back as it was, and the next poll tries again after
    // the usual two seconds.
    device_ = old;
    device_started_ = was_started;
    link_->current_device.store(old, std::memory_order_release);  // release: pairs with the callback's acquire
    reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no other thread saw it
    ticket_.reset();
    if (fresh) open_afresh_ = true;
  }
}

void SteamAudioOutput::run_reopen(std::unique_ptr<ReopenJob> job) {
  ComOnThisThread com;
  SteamAudioOutput& output = *job->output;
  ReopenTicket& ticket = *job->ticket;
  close_device_now(*ticket.link, job->old_device);
  sleep_ms(job->slow_close_ms);
  const bool ok = !output.ticket_abandoned(ticket) && output.reopen_attempts(*job);
  // A context whose sound server went away (a PulseAudio server that was restarted) opens nothing and
  // lists nothing ever again; the devices of a context that still lists are merely gone.
  const bool context_lost = !ok && !output.ticket_abandoned(ticket) && !context_lists_devices(output.device_context_);

  ma_device* to_drop = nullptr;
  {
    std::lock_guard<std::mutex> lock(ticket.mutex);
    if (!ticket.abandoned) {
      output.reopen_ok_ = ok;
      output.reopen_context_lost_ = context_lost;
      // release: the poll that sees ReopenDone sees reopen_ok_ and the published device.
      output.reopen_state_.store(ReopenDone, std::memory_order_release);
    } else if (ok) {
      to_drop = ticket.opened;  // the keeper took it from the output when it gave up
    }
    ticket.opened = nullptr;
  }
  if (to_drop != nullptr) close_device_later(to_drop);
  // release: whoever sees the reopen finished sees everything it did.
  ticket.finished.store(true, std::memory_order_release);
}

bool SteamAudioOutput::reopen_attempts(ReopenJob& job) {
  ReopenTicket& ticket = *job.ticket;
  if (job.fresh || job.renew_context) {
    make_fresh_context(ticket, job.renew_context);
    // The fresh context may have taken long: a reopen given up meanwhile goes no further.
    if (ticket_abandoned(ticket)) return false;
  }

  std::string name;
  int64_t began = 0;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    began = steady_now_us();
    name = device_chosen_;
  }
  {
    // A given-up reopen must not move the begin time of the reopen that replaced it.
    std::lock_guard<std::mutex> lock(ticket.mutex);
    if (!ticket.abandoned) open_began_us_ = began;
  }
  sleep_ms(job.slow_reopens_ms);
  hold_reopen_stage(&ticket, 0);

  bool ok = false;
  bool retry = false;
  for (int attempt = 1;; ++attempt) {
    if (ticket_abandoned(ticket)) {
      ok = false;
      break;
    }
    ok = open_output_device(attempt, retry, name, &ticket);
    if (!retry) break;
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kRetryPause);
  }
  hold_reopen_stage(&ticket, 3);
  return ok;
}

// A new context replaces the old one unless the reopen was given up meanwhile. With same_back_end it
// keeps to the old context's back end: a sound server that is not back yet leaves the old context in
// place rather than letting miniaudio settle on another back end for good.
void SteamAudioOutput::make_fresh_context(ReopenTicket& ticket, bool same_back_end) {
  const ma_context* const current = device_context_.load(std::memory_order_acquire);  // acquire: its set-up
  const ma_backend back_end = current != nullptr ? current->backend : ma_backend_null;
  const bool keep_back_end = same_back_end && current != nullptr;
  auto* fresh = new ma_context{};
  if (ma_context_init(keep_back_end ? &back_end : nullptr, keep_back_end ? 1 : 0, nullptr, fresh) == MA_SUCCESS) {
    {
      std::lock_guard<std::mutex> lock(ticket.mutex);
      if (!ticket.abandoned) {
        // A given-up reopen may still be inside miniaudio with the old context: it is released
        // only by a complete shutdown, when every reopen thread has finished.
        // release: a later open that loads it sees it set up.
        ma_context* const old = device_context_.exchange(fresh, std::memory_order_acq_rel);
        if (old != nullptr) retired_contexts_.push_back(old);
        fresh = nullptr;
      }
    }
    if (fresh != nullptr) ma_context_uninit(fresh);
  }
  delete fresh;  // nullptr once it became the context
}

bool SteamAudioOutput::ticket_abandoned(ReopenTicket& ticket) {
  std::lock_guard<std::mutex> lock(ticket.mutex);
  return ticket.abandoned;
}

bool SteamAudioOutput::finish_reopen(int64_t now) {
  // The thread has published and touches nothing of the output any more (only its ticket and the
  // link it holds): it is let end by itself, so the poll never waits for a thread to be scheduled.
  if (reopen_thread_.joinable()) reopen_thread_.detach();
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: the thread is gone
  device_reopens_ += 1;
  callbacks_seen_ = mix_.stats().callbacks.load(std::memory_order_relaxed);  // relaxed: a counter
  callbacks_changed_us_ = now;
  last_open_us_ = now;
  if (ask_pending_ && ask_us_ < open_began_us_) {
    ask_pending_ = false;
    print_line("Audio: an ask made before this open began is met by it - no second reopen");
  }
  name_collected_ = name_in_use_;
  renew_context_ = !reopen_ok_ && reopen_context_lost_;
  if (reopen_ok_ && device_ != nullptr) {
    abandons_in_a_row_ = 0;
    print_line("Audio: the sound card changed - opened again on " + name_in_use_);
    return true;
  }
  print_line("Audio: the sound card changed and no device opened yet; trying again");
  return false;
}

void SteamAudioOutput::abandon_reopen(int64_t now) {
  const std::shared_ptr<ReopenTicket> ticket = ticket_;
  if (!ticket) return;
  {
    std::lock_guard<std::mutex> lock(ticket->mutex);
    // acquire: a reopen that published meanwhile is collected by the next poll instead.
    if (reopen_state_.load(std::memory_order_acquire) == ReopenDone) return;
    ticket->abandoned = true;
    if (device_ != nullptr) {
      // The reopen's open published this device; its thread closes it when it sees the give-up.
      link_->current_device.store(nullptr, std::memory_order_seq_cst);  // seq_cst: pairs with the callbacks
      device_ = nullptr;
      device_started_ = false;
    }
  }
  if (reopen_thread_.joinable()) reopen_thread_.detach();
  std::erase_if(abandoned_tickets_, [](const std::shared_ptr<ReopenTicket>& t) {
    return t->finished.load(std::memory_order_acquire);  // acquire: pairs with the thread's last store
  });
  abandoned_tickets_.push_back(ticket);
  reopens_abandoned_ += 1;
  abandons_in_a_row_ += 1;
  open_afresh_ = true;

  const std::string seconds = std::to_string(kReopenGiveUpSeconds);
  if (abandons_in_a_row_ == 1) {
    print_line("Audio: the reopen (" + reopen_reason_ + ") has not finished after " + seconds +
               " s - it is left to end on its own thread, and the sound card is opened afresh");
    start_reopen(now, reopen_reason_ + ", opened afresh after " + seconds + " s", true);
    return;
  }
  const int64_t backoff = backoff_after_give_ups_us(abandons_in_a_row_);
  last_open_us_ = now;
  backoff_until_us_ = now + backoff;
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: the thread will not publish
  print_line("Audio: the reopen (" + reopen_reason_ + ") has not finished after " + seconds + " s either - " +
             std::to_string(abandons_in_a_row_) + " let go in a row; the sound card is tried again in " +
             std::to_string(backoff / kMicrosPerSecond) + " s");
}

void SteamAudioOutput::hold_reopen_stage(ReopenTicket* ticket, int stage) {
  if (ticket == nullptr || stage != ticket->hold_stage || ticket->hold_ms <= 0) return;
  const int64_t deadline = steady_now_us() + static_cast<int64_t>(ticket->hold_ms) * kMicrosPerMilli;
  // relaxed: a raised generation only has to be noticed, it hands nothing over.
  const DeviceLink& link = *ticket->link;
  while (steady_now_us() < deadline && link.hold_generation.load(std::memory_order_relaxed) == ticket->hold_generation) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kHoldPoll);
  }
}

void SteamAudioOutput::print_line(const std::string& line) const {
  godot::UtilityFunctions::print(godot::String::utf8(line.data(), static_cast<int64_t>(line.size())));
}

// ---------------------------------------------------------------- probes

void SteamAudioOutput::lose_the_device_for_a_probe() {
  // acquire: pairs with a reopen thread's publication of its state.
  if (reopen_state_.load(std::memory_order_acquire) != ReopenIdle || device_ == nullptr || !device_started_) return;
  ma_device_stop(device_);  // its stop notice raises device_stopped_
}

void SteamAudioOutput::reopen_now() { ask_for_reopen(1); }

void SteamAudioOutput::slow_reopens_for_a_probe(int milliseconds) { slow_reopens_ms_ = milliseconds; }

void SteamAudioOutput::slow_the_close_for_a_probe(int milliseconds) { slow_close_ms_ = milliseconds; }

void SteamAudioOutput::hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too) {
  hold_ms_ = milliseconds;
  hold_fresh_too_ = fresh_too;
  hold_stage_ = milliseconds > 0 ? stage : -1;
  link_->hold_generation.fetch_add(1, std::memory_order_relaxed);  // relaxed: a lone counter the holds poll
}

bool SteamAudioOutput::hammer_device_notices_for_a_probe(bool on) {
  if (!on) {
    notice_running_.store(false, std::memory_order_relaxed);  // relaxed: a lone run flag
    if (notice_thread_.joinable()) notice_thread_.join();
    return true;
  }
  if (notice_thread_.joinable()) return true;
  bool wasapi = false;
  {
    // Under the device mutex the current device cannot be freed while it is looked at.
    std::lock_guard<std::mutex> lock(link_->device_mutex);
    wasapi = uses_wasapi(link_->current_device.load(std::memory_order_acquire));  // acquire: its fields
  }
  if (!wasapi) return false;
  notice_running_.store(true, std::memory_order_relaxed);  // relaxed: the thread's creation orders it
  notice_rounds_.store(0, std::memory_order_relaxed);      // relaxed: a counter for the status
  try {
    notice_thread_ = std::thread([this] { run_notice_probe(); });
  } catch (const std::system_error&) {
    notice_running_.store(false, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void SteamAudioOutput::run_notice_probe() {
  ComOnThisThread com;
  while (notice_running_.load(std::memory_order_relaxed)) {  // relaxed: a lone run flag
    {
      // A device is never released while a round holds this: close_device_now takes it first.
      std::lock_guard<std::mutex> lock(link_->device_mutex);
      ma_device* device = link_->current_device.load(std::memory_order_acquire);  // acquire: its fields
      if (uses_wasapi(device)) send_wasapi_notices(device);
      notice_rounds_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a counter for the status
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kNoticeRoundPause);
  }
}

// ---------------------------------------------------------------- shutdown

bool SteamAudioOutput::reopens_left_running() const {
  // acquire (both): a reopen seen ended comes with everything it did.
  if (reopen_state_.load(std::memory_order_acquire) == ReopenRunning) return true;
  for (const auto& t : abandoned_tickets_) {
    if (!t->finished.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void SteamAudioOutput::wait_for_reopens_to_end() {
  // By the clock, not by counted rounds: a system whose sleeps end early must not shorten the wait.
  const auto give_up = std::chrono::steady_clock::now() + kShutdownWait;
  while (reopens_left_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kShutdownWaitRound);
  }
}

bool SteamAudioOutput::shut_down() {
  notice_running_.store(false, std::memory_order_relaxed);  // relaxed: a lone run flag
  if (notice_thread_.joinable()) notice_thread_.join();
  if (!hanging_) wait_for_reopens_to_end();
  if (reopens_left_running()) {
    leave_reopens_running();
    return false;
  }
  release_everything();
  return true;
}

// A reopen still stuck: it is left to end on its own thread, the device goes, and the Steam Audio
// objects stay (the backend keeps them), since that thread may still come back into the mix.
void SteamAudioOutput::leave_reopens_running() {
  bool gave_up = false;
  if (ticket_ && reopen_state_.load(std::memory_order_acquire) == ReopenRunning) {  // acquire: as above
    std::lock_guard<std::mutex> lock(ticket_->mutex);
    if (reopen_state_.load(std::memory_order_acquire) == ReopenRunning) {
      ticket_->abandoned = true;
      link_->current_device.store(nullptr, std::memory_order_seq_cst);  // seq_cst: pairs with the callbacks
      device_ = nullptr;
      device_started_ = false;
      gave_up = true;
    }
  }
  if (reopen_thread_.joinable()) {
    if (gave_up) {
      reopen_thread_.detach();
    } else {
      reopen_thread_.join();  // it has published and only ends
    }
  }
  if (gave_up) abandoned_tickets_.push_back(ticket_);
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no thread will publish
  release_device();
  hanging_ = true;
}

void SteamAudioOutput::release_everything() {
  hanging_ = false;
  if (reopen_thread_.joinable()) reopen_thread_.join();  // an uncollected result goes with it
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no reopen thread exists
  ticket_.reset();
  abandoned_tickets_.clear();
  release_device();
  release_device_context();
  for (ma_context* context : retired_contexts_) {
    ma_context_uninit(context);
    delete context;
  }
  retired_contexts_.clear();
  // The next device's callbacks start from zero: the silence watch starts over with them.
  callbacks_seen_ = -1;
  callbacks_changed_us_ = 0;
}

}  // namespace quillmere
