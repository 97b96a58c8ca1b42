#include "sound_output/steam_audio_keeper.h"

#include <algorithm>
#include <system_error>

#include "common/utf8_text.h"
#include "common/library_pin.h"
#include "godot_cpp/variant/utility_functions.hpp"
#include "sound_output/device_com.h"

namespace quillmere {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerMilli = 1'000;
constexpr int64_t kHoldPollUs = 10'000;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
constexpr int64_t kRetryPauseUs = 100'000;
constexpr auto kNoticeRoundPause = std::chrono::milliseconds(20);
constexpr int64_t kShutdownWaitRoundUs = 10'000;
constexpr int64_t kShutdownWaitUs = 3'000'000;

}  // namespace

DeviceKeeper::DeviceKeeper(std::shared_ptr<OutputDevice> output) : output_(std::move(output)) {}

DeviceKeeper::~DeviceKeeper() = default;

void DeviceKeeper::print_line(const std::string& line) {
  godot::UtilityFunctions::print(string_from_utf8(line));
}

void DeviceKeeper::pause(KeeperClock& clock, int64_t microseconds) {
  if (microseconds <= 0) return;
  const int64_t until = clock.now_us() + microseconds;
  while (clock.now_us() < until) clock.wait_until(until);
}

// ---------------------------------------------------------------- the first open

bool DeviceKeeper::open_first_device() {
  open_began_us_ = clock().now_us();
  output_->open_first_context();
  for (int number = 1;; ++number) {
    OpenAttempt attempt(number);
    if (open_once(*output_, attempt, device_chosen_, nullptr, Waits{clock(), *shared_})) break;
    if (!attempt.retry()) return false;
    clock().pass(kRetryPauseUs);
  }
  last_open_us_ = clock().now_us();
  output_->collect_name();
  if (ask_pending_ && ask_us_ < open_began_us_) ask_pending_ = false;  // met by this open
  return true;
}

// ---------------------------------------------------------------- one open attempt

bool DeviceKeeper::ticket_abandoned(ReopenTicket* ticket) {
  if (ticket == nullptr) return false;
  std::lock_guard<std::mutex> lock(ticket->mutex);
  return ticket->abandoned;
}

// The steps of one open. Inside a reopen the keeper may give the reopen up while the open is still
// inside miniaudio: so after the device is made, at its publication and after its start, the open
// first asks the ticket, and a given-up open tells nothing and closes what it made.
bool DeviceKeeper::open_once(OutputDevice& output, OpenAttempt& attempt, const std::string& name,
                             ReopenTicket* ticket, const Waits& waits) {
  if (!output.make_device(attempt, name)) {
    if (!ticket_abandoned(ticket)) output.report_no_device(attempt);
    return false;
  }
  hold_reopen_stage(ticket, HoldStage::DeviceMade, waits);
  if (ticket_abandoned(ticket)) {
    output.close_now(attempt.device());
    return false;
  }
  if (!output.take_the_route(attempt)) return false;
  if (!publish_unless_abandoned(output, attempt, ticket)) {
    output.close_now(attempt.device());
    return false;
  }
  return start_unless_abandoned(output, attempt, ticket, waits);
}

bool DeviceKeeper::publish_unless_abandoned(OutputDevice& output, OpenAttempt& attempt, ReopenTicket* ticket) {
  if (ticket == nullptr) {
    output.publish(attempt);
    return true;
  }
  std::lock_guard<std::mutex> lock(ticket->mutex);
  if (ticket->abandoned) return false;
  ticket->opened = attempt.device();
  output.publish(attempt);
  return true;
}

bool DeviceKeeper::start_unless_abandoned(OutputDevice& output, OpenAttempt& attempt, ReopenTicket* ticket,
                                          const Waits& waits) {
  if (!output.start(attempt)) {
    bool abandoned = false;
    {
      std::unique_lock<std::mutex> lock;
      if (ticket != nullptr) {
        lock = std::unique_lock<std::mutex>(ticket->mutex);
        ticket->opened = nullptr;
        abandoned = ticket->abandoned;
      }
      if (!abandoned) output.withdraw(attempt);  // a give-up took it from the output already
    }
    output.close_now(attempt.device());
    if (!abandoned) output.report_not_started(attempt);
    return false;
  }
  hold_reopen_stage(ticket, HoldStage::DeviceStarted, waits);
  {
    std::unique_lock<std::mutex> lock;
    if (ticket != nullptr) {
      lock = std::unique_lock<std::mutex>(ticket->mutex);
      if (ticket->abandoned) {
        ticket->opened = nullptr;
        lock.unlock();
        output.close_later(attempt.device(), waits.clock);
        return false;
      }
    }
    output.settle_started(attempt);
  }
  return true;
}

void DeviceKeeper::hold_reopen_stage(ReopenTicket* ticket, HoldStage stage, const Waits& waits) {
  if (ticket == nullptr || stage != ticket->hold_stage || ticket->hold_ms <= 0) return;
  KeeperClock& clock = waits.clock;
  const Shared& shared = waits.shared;
  const int64_t deadline = clock.now_us() + static_cast<int64_t>(ticket->hold_ms) * kMicrosPerMilli;
  // relaxed: a raised generation only has to be noticed, it hands nothing over.
  for (int64_t now = clock.now_us();
       now < deadline && shared.hold_generation.load(std::memory_order_relaxed) == ticket->hold_generation;
       now = clock.now_us()) {
    clock.wait_until(std::min(deadline, now + kHoldPollUs));
  }
}

// ---------------------------------------------------------------- the poll

bool DeviceKeeper::keep_the_device() {
  if (hanging_) return false;
  const int64_t now = clock().now_us();
  // acquire: a ReopenDone seen here comes with the reopen's result and its published device.
  const int32_t state = reopen_state_.load(std::memory_order_acquire);
  if (state == ReopenRunning) {
    if (now - reopen_started_us_ > kReopenGiveUpUs) abandon_reopen(now);
    return false;
  }
  if (state == ReopenDone) return finish_reopen(now);

  const DeviceTrouble trouble = look_at_the_device(now);
  if (trouble == DeviceTrouble::None && !ask_pending_) check_the_device_list(now);
  if (trouble == DeviceTrouble::None && !ask_pending_) return false;
  if (!wait_for_the_gate(now)) return false;
  const char* reason = trouble_reason(trouble);
  const std::string why = reason != nullptr ? reason : ask_reason(static_cast<int32_t>(ask_code_));
  ask_pending_ = false;
  start_reopen(now, why, open_afresh_);
  return false;
}

// The device's own troubles, then the silence watch.
DeviceTrouble DeviceKeeper::look_at_the_device(int64_t now) {
  DeviceSight sight;
  sight.has_device = output_->has_device();
  sight.stopped = output_->device_stopped();
  sight.running = sight.has_device && output_->device_running();
  const int32_t callbacks = output_->callbacks_served();
  if (callbacks != callbacks_seen_) {
    callbacks_seen_ = callbacks;
    callbacks_changed_us_ = now;
    sight.callbacks_changed_us = 0;  // it just moved: not silent
  } else {
    sight.callbacks_changed_us = callbacks_changed_us_;
  }
  return device_trouble(sight, now);
}

// At most every 3 s, on a keeper with nothing else to do: Windows' default or the chosen device moved.
void DeviceKeeper::check_the_device_list(int64_t now) {
  if (now - last_list_check_us_ <= kListCheckSpacingUs) return;
  last_list_check_us_ = now;
  std::vector<std::string> names;
  std::string default_name;
  if (!output_->list_playback_devices(names, &default_name)) return;
  const bool moved = device_list_calls_for_reopen(names, default_name, device_chosen_, output_->name_in_use(),
                                                  output_->fell_back());
  output_->remember_device_names(std::move(names));
  if (moved) ask_for_reopen(AskCode::DeviceList);
}

// True when a reopen wanted now may start; the first wait within 2 s of the last open is told once.
bool DeviceKeeper::wait_for_the_gate(int64_t now) {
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
  return true;
}

void DeviceKeeper::ask_for_reopen(AskCode code) {
  ask_code_ = code;
  ask_us_ = clock().now_us();
  ask_pending_ = true;
}

void DeviceKeeper::set_output_device(const std::string& name) {
  if (name == device_chosen_) return;
  std::lock_guard<std::mutex> lock(settings_mutex_);
  device_chosen_ = name;
  ask_for_reopen(AskCode::ChosenDevice);
}

// ---------------------------------------------------------------- reopens, on the main thread

std::shared_ptr<DeviceKeeper::ReopenTicket> DeviceKeeper::new_ticket(bool fresh) const {
  auto ticket = std::make_shared<ReopenTicket>();
  if (!fresh || hold_fresh_too_) {
    ticket->hold_stage = hold_stage_;
    ticket->hold_ms = hold_ms_;
    ticket->hold_generation = shared_->hold_generation.load(std::memory_order_relaxed);  // relaxed: our own
  }
  return ticket;
}

void DeviceKeeper::start_reopen(int64_t now, const std::string& reason, bool fresh) {
  print_line("Audio: reopen started (" + reason + ")");
  reopen_reason_ = reason;
  if (reopen_thread_.joinable()) reopen_thread_.join();  // it has published and only ends
  reopen_started_us_ = now;
  last_open_us_ = now;
  callbacks_changed_us_ = now;
  ma_device* const old = output_->take_device();
  reopen_ok_ = false;
  // relaxed: the thread started below is ordered after this store by its creation.
  reopen_state_.store(ReopenRunning, std::memory_order_relaxed);
  ticket_ = new_ticket(fresh);

  auto job = std::make_unique<ReopenJob>();
  *job = ReopenJob{this, output_, shared_, clock_, ticket_, old, 0, 0, fresh, renew_context_ && !fresh};
  renew_context_ = false;
  if (fresh) {
    open_afresh_ = false;
  } else {
    job->slow_reopens_ms = slow_reopens_ms_;
    job->slow_close_ms = slow_close_ms_;
  }
  clock_->thread_begins();
  try {
    reopen_thread_ = std::thread(&DeviceKeeper::run_reopen, std::move(job));
  } catch (const std::system_error&) {
    // No thread for the reopen: the device goes back as it was, and the next poll tries again after
    // the usual two seconds.
    clock_->thread_ends();
    output_->give_back(old);
    reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no other thread saw it
    ticket_.reset();
    if (fresh) open_afresh_ = true;
  }
}

bool DeviceKeeper::finish_reopen(int64_t now) {
  // The thread has published and only ends; it is joined when the next reopen starts or at shutdown,
  // so the poll never waits for a thread to be scheduled.
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: the thread has published
  device_reopens_ += 1;
  callbacks_seen_ = output_->callbacks_served();
  callbacks_changed_us_ = now;
  last_open_us_ = now;
  if (ask_pending_ && ask_us_ < open_began_us_) {
    ask_pending_ = false;
    print_line("Audio: an ask made before this open began is met by it - no second reopen");
  }
  output_->collect_name();
  renew_context_ = !reopen_ok_ && reopen_context_lost_;
  if (reopen_ok_ && output_->has_device()) {
    abandons_in_a_row_ = 0;
    print_line("Audio: the sound card changed - opened again on " + output_->name_in_use());
    return true;
  }
  print_line("Audio: the sound card changed and no device opened yet; trying again");
  return false;
}

void DeviceKeeper::abandon_reopen(int64_t now) {
  const std::shared_ptr<ReopenTicket> ticket = ticket_;
  if (!ticket) return;
  {
    std::lock_guard<std::mutex> lock(ticket->mutex);
    // acquire: a reopen that published meanwhile is collected by the next poll instead.
    if (reopen_state_.load(std::memory_order_acquire) == ReopenDone) return;
    ticket->abandoned = true;
    // A device the reopen's open published is its thread's to close when it sees the give-up.
    if (output_->has_device()) output_->take_device();
  }
  pin_this_library();  // the thread left behind may come back into the library at any time
  if (reopen_thread_.joinable()) reopen_thread_.detach();
  std::erase_if(abandoned_tickets_, [](const std::shared_ptr<ReopenTicket>& t) {
    return t->finished.load(std::memory_order_acquire);  // acquire: pairs with the thread's last store
  });
  abandoned_tickets_.push_back(ticket);
  reopens_abandoned_ += 1;
  abandons_in_a_row_ += 1;
  open_afresh_ = true;

  const std::string seconds = std::to_string(kReopenGiveUpSeconds);
  if (abandons_in_a_row_ > 1) {
    back_off(now, seconds);
    return;
  }
  print_line("Audio: the reopen (" + reopen_reason_ + ") has not finished after " + seconds +
             " s - it is left to end on its own thread, and the sound card is opened afresh");
  start_reopen(now, reopen_reason_ + ", opened afresh after " + seconds + " s", true);
}

void DeviceKeeper::back_off(int64_t now, const std::string& seconds) {
  const int64_t backoff = backoff_after_give_ups_us(abandons_in_a_row_);
  last_open_us_ = now;
  backoff_until_us_ = now + backoff;
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: the thread will not publish
  print_line("Audio: the reopen (" + reopen_reason_ + ") has not finished after " + seconds + " s either - " +
             std::to_string(abandons_in_a_row_) + " let go in a row; the sound card is tried again in " +
             std::to_string(backoff / kMicrosPerSecond) + " s");
}

// ---------------------------------------------------------------- reopens, on the reopen thread

void DeviceKeeper::run_reopen(std::unique_ptr<ReopenJob> job) {
  {
    const ComOnThisThread com;
    run_reopen_steps(*job);
  }
  job->clock->thread_ends();  // after everything the reopen did, its COM included
}

void DeviceKeeper::run_reopen_steps(ReopenJob& job) {
  ReopenTicket& ticket = *job.ticket;
  job.output->close_now(job.old_device);
  pause(*job.clock, job.slow_close_ms * kMicrosPerMilli);
  const bool ok = !ticket_abandoned(&ticket) && reopen_attempts(job);
  // A context whose sound server went away (a PulseAudio server that was restarted) opens nothing and
  // lists nothing ever again; the devices of a context that still lists are merely gone.
  const bool context_lost = !ok && !ticket_abandoned(&ticket) && !job.output->context_lists_devices();
  publish_result(job, ok, context_lost);
  // release: whoever sees the reopen finished sees everything it did.
  ticket.finished.store(true, std::memory_order_release);
}

void DeviceKeeper::publish_result(ReopenJob& job, bool ok, bool context_lost) {
  ReopenTicket& ticket = *job.ticket;
  ma_device* to_drop = nullptr;
  {
    std::lock_guard<std::mutex> lock(ticket.mutex);
    if (!ticket.abandoned) {
      job.keeper->reopen_ok_ = ok;
      job.keeper->reopen_context_lost_ = context_lost;
      // release: the poll that sees ReopenDone sees reopen_ok_ and the published device.
      job.keeper->reopen_state_.store(ReopenDone, std::memory_order_release);
    } else if (ok) {
      to_drop = ticket.opened;  // the keeper took it from the output when it gave up
    }
    ticket.opened = nullptr;
  }
  if (to_drop != nullptr) job.output->close_later(to_drop, *job.clock);
}

bool DeviceKeeper::reopen_attempts(ReopenJob& job) {
  ReopenTicket& ticket = *job.ticket;
  if (job.fresh || job.renew_context) {
    make_fresh_context(job);
    // The fresh context may have taken long: a reopen given up meanwhile goes no further.
    if (ticket_abandoned(&ticket)) return false;
  }
  KeeperClock& clock = *job.clock;
  const Waits waits{clock, *job.shared};
  // The keeper is reached only while the ticket says the reopen is not given up.
  if (ticket_abandoned(&ticket)) return false;
  std::string name;
  int64_t began = 0;
  {
    std::lock_guard<std::mutex> settings(job.keeper->settings_mutex_);
    began = clock.now_us();
    name = job.keeper->device_chosen_;
  }
  {
    // A given-up reopen must not move the begin time of the reopen that replaced it.
    std::lock_guard<std::mutex> lock(ticket.mutex);
    if (!ticket.abandoned) job.keeper->open_began_us_ = began;
  }
  pause(clock, job.slow_reopens_ms * kMicrosPerMilli);
  hold_reopen_stage(&ticket, HoldStage::BeforeTheFirstAttempt, waits);
  bool ok = false;
  for (int number = 1; !ticket_abandoned(&ticket); ++number) {
    OpenAttempt attempt(number);
    ok = open_once(*job.output, attempt, name, &ticket, waits);
    if (!attempt.retry()) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  hold_reopen_stage(&ticket, HoldStage::AfterTheLastAttempt, waits);
  return ok;
}

// A new context replaces the old one unless the reopen was given up meanwhile. A renewed one keeps to
// the old context's back end: a sound server that is not back yet leaves the old context in place
// rather than letting miniaudio settle on another back end for good.
void DeviceKeeper::make_fresh_context(ReopenJob& job) {
  ma_context* const fresh = job.output->make_context(job.renew_context);
  if (fresh == nullptr) return;
  std::lock_guard<std::mutex> lock(job.ticket->mutex);
  if (job.ticket->abandoned) {
    job.output->drop_context(fresh);
  } else {
    job.output->use_context(fresh);
  }
}

// ---------------------------------------------------------------- probes

bool DeviceKeeper::idle() const {
  // acquire: pairs with a reopen thread's publication of its state.
  return reopen_state_.load(std::memory_order_acquire) == ReopenIdle;
}

bool DeviceKeeper::in_use() const { return !idle() || output_->has_device(); }

DeviceKeeper::Status DeviceKeeper::status() const {
  Status s;
  s.device_reopens = device_reopens_;
  s.reopens_abandoned = reopens_abandoned_;
  for (const auto& t : abandoned_tickets_) {
    // acquire: pairs with the reopen thread's last store.
    if (!t->finished.load(std::memory_order_acquire)) ++s.reopens_hanging;
  }
  s.notice_rounds = notice_rounds_.load(std::memory_order_relaxed);  // relaxed: a counter
  s.reopening = !idle();
  return s;
}

void DeviceKeeper::lose_the_device_for_a_probe() {
  if (!idle() || !output_->has_device() || !output_->device_started()) return;
  output_->stop_device();  // its stop notice raises the stopped flag
}

void DeviceKeeper::hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too) {
  hold_ms_ = milliseconds;
  hold_fresh_too_ = fresh_too;
  hold_stage_ = milliseconds > 0 ? static_cast<HoldStage>(stage) : HoldStage::None;
  shared_->hold_generation.fetch_add(1, std::memory_order_relaxed);  // relaxed: a lone counter the holds poll
}

bool DeviceKeeper::hammer_device_notices_for_a_probe(bool on) {
  if (!on) {
    notice_running_.store(false, std::memory_order_relaxed);  // relaxed: a lone run flag
    if (notice_thread_.joinable()) notice_thread_.join();
    return true;
  }
  if (notice_thread_.joinable()) return true;
  if (!output_->current_device_uses_wasapi()) return false;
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

void DeviceKeeper::run_notice_probe() {
  const ComOnThisThread com;
  while (notice_running_.load(std::memory_order_relaxed)) {  // relaxed: a lone run flag
    output_->send_notices_to_current_device();
    notice_rounds_.fetch_add(1, std::memory_order_relaxed);  // relaxed: a counter for the status
    std::this_thread::sleep_for(kNoticeRoundPause);
  }
}

// ---------------------------------------------------------------- shutdown

bool DeviceKeeper::reopens_left_running() const {
  // acquire (both): a reopen seen ended comes with everything it did.
  if (reopen_state_.load(std::memory_order_acquire) == ReopenRunning) return true;
  for (const auto& t : abandoned_tickets_) {
    if (!t->finished.load(std::memory_order_acquire)) return true;
  }
  return false;
}

void DeviceKeeper::wait_for_reopens_to_end() {
  // By the clock, not by counted rounds: a system whose sleeps end early must not shorten the wait.
  const int64_t give_up = clock().now_us() + kShutdownWaitUs;
  while (reopens_left_running() && clock().now_us() < give_up) clock().pass(kShutdownWaitRoundUs);
}

bool DeviceKeeper::shut_down() {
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
void DeviceKeeper::leave_reopens_running() {
  bool gave_up = false;
  if (ticket_ && reopen_state_.load(std::memory_order_acquire) == ReopenRunning) {  // acquire: as above
    std::lock_guard<std::mutex> lock(ticket_->mutex);
    if (reopen_state_.load(std::memory_order_acquire) == ReopenRunning) {
      ticket_->abandoned = true;
      output_->take_device();
      gave_up = true;
    }
  }
  pin_this_library();  // threads are left running past this shutdown
  if (reopen_thread_.joinable()) {
    if (gave_up) {
      reopen_thread_.detach();
    } else {
      reopen_thread_.join();  // it has published and only ends
    }
  }
  if (gave_up) abandoned_tickets_.push_back(ticket_);
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no thread will publish
  output_->release_device();
  hanging_ = true;
}

void DeviceKeeper::release_everything() {
  hanging_ = false;
  if (reopen_thread_.joinable()) reopen_thread_.join();  // an uncollected result goes with it
  reopen_state_.store(ReopenIdle, std::memory_order_relaxed);  // relaxed: no reopen thread exists
  ticket_.reset();
  abandoned_tickets_.clear();
  output_->release_device();
  output_->release_contexts();
  // The next device's callbacks start from zero: the silence watch starts over with them.
  callbacks_seen_ = -1;
  callbacks_changed_us_ = 0;
}

}  // namespace quillmere
