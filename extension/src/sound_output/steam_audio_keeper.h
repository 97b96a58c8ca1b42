// SteamAudioBackend's device keeper: the poll the scripts call again and again to keep the output
// device alive, the first open, the reopen threads it starts (one current at a time; a reopen stuck
// inside the driver is given up and left to end on its own thread) with their tickets and back-off,
// the device-list check, the probes that provoke device trouble, the notice probe thread, and
// shutdown. It drives the output through OutputDevice and reads the time from the clock it is given.
//
// The main thread never opens or closes a device here: a reopen takes the device away from the output
// and hands it to the reopen thread, which closes it and opens the next. The main thread only reads
// flags and clocks, starts threads, and joins a thread that has already published its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound_output/keeper_clock.h"
#include "sound_output/keeper_schedule.h"
#include "sound_output/output_device.h"

namespace quillmere {

// Where a reopen may be held by the hold probe (the probe's stage numbers).
enum class HoldStage : int32_t {
  None = -1,
  BeforeTheFirstAttempt = 0,
  DeviceMade = 1,     // ma_device_init succeeded
  DeviceStarted = 2,  // ma_device_start succeeded
  AfterTheLastAttempt = 3,
};

class DeviceKeeper {
 public:
  // What the backend's status shows of the keeper.
  struct Status {
    int32_t device_reopens = 0;
    int32_t reopens_abandoned = 0;
    int64_t reopens_hanging = 0;
    int32_t notice_rounds = 0;
    bool reopening = false;  // a reopen runs or waits to be collected
  };

  // The output outlives the keeper while a reopen it left running holds it.
  explicit DeviceKeeper(std::shared_ptr<OutputDevice> output);
  ~DeviceKeeper();  // after shut_down
  DeviceKeeper(const DeviceKeeper&) = delete;
  DeviceKeeper& operator=(const DeviceKeeper&) = delete;

  // The clock the keeper's later readings and waits use; reopens running on the old one keep it.
  void use_clock(std::shared_ptr<KeeperClock> clock) { clock_ = std::move(clock); }
  KeeperClock& clock() const { return *clock_; }

  // Makes the shared context and opens the first device, retrying as the route allows.
  bool open_first_device();
  // A device is open, or a reopen is running that will publish one.
  bool in_use() const;
  // No reopen runs now: the output's devices may be listed on the main thread.
  bool idle() const;
  Status status() const;
  // Stops the notice probe and waits a while for reopens. True when none is left running and the
  // device and its contexts are released; false when one is left to end on its own thread.
  bool shut_down();

  // The poll (call only with the Steam Audio context made) and the script methods.
  bool keep_the_device();
  void lose_the_device_for_a_probe();
  void reopen_now() { ask_for_reopen(AskCode::ReopenNow); }
  void slow_reopens_for_a_probe(int milliseconds) { slow_reopens_ms_ = milliseconds; }
  void slow_the_close_for_a_probe(int milliseconds) { slow_close_ms_ = milliseconds; }
  bool hammer_device_notices_for_a_probe(bool on);
  void hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too);
  const std::string& device_chosen() const { return device_chosen_; }
  void set_output_device(const std::string& name);

 private:
  enum ReopenState : int32_t { ReopenIdle = 0, ReopenRunning = 1, ReopenDone = 2 };

  // What every reopen thread shares with the keeper and keeps after the keeper is gone.
  struct Shared {
    std::atomic<int32_t> hold_generation{0};  // raised by every hold probe; ends the holds in progress
  };

  // One per reopen, shared by the keeper and the reopen's thread.
  struct ReopenTicket {
    std::mutex mutex;
    bool abandoned = false;  // under mutex
    std::atomic<bool> finished{false};
    ma_device* opened = nullptr;  // under mutex
    HoldStage hold_stage = HoldStage::None;
    int32_t hold_ms = 0;
    int32_t hold_generation = 0;
  };

  // What a reopen thread is handed; it frees the job when it ends.
  struct ReopenJob {
    DeviceKeeper* keeper = nullptr;  // reached only while the ticket is not abandoned
    std::shared_ptr<OutputDevice> output;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<KeeperClock> clock;  // the keeper's when the reopen started
    std::shared_ptr<ReopenTicket> ticket;
    ma_device* old_device = nullptr;
    int32_t slow_reopens_ms = 0;
    int32_t slow_close_ms = 0;
    bool fresh = false;
    bool renew_context = false;  // a new context of the same back end: the old one lost its sound server
  };

  // The poll's parts.
  DeviceTrouble look_at_the_device(int64_t now);
  void check_the_device_list(int64_t now);
  bool wait_for_the_gate(int64_t now);
  void ask_for_reopen(AskCode code);

  // Reopens, on the main thread.
  void start_reopen(int64_t now, const std::string& reason, bool fresh);
  std::shared_ptr<ReopenTicket> new_ticket(bool fresh) const;
  bool finish_reopen(int64_t now);
  void abandon_reopen(int64_t now);
  void back_off(int64_t now, const std::string& seconds);

  // Reopens, on the reopen thread.
  static void run_reopen(std::unique_ptr<ReopenJob> job);
  static void run_reopen_steps(ReopenJob& job);
  static bool reopen_attempts(ReopenJob& job);
  static void make_fresh_context(ReopenJob& job);
  static void publish_result(ReopenJob& job, bool ok, bool context_lost);

  // One open attempt, with or without a ticket (the first open has none).
  // What an open waits on: the clock, and the holds' generation.
  struct Waits {
    KeeperClock& clock;
    const Shared& shared;
  };
  static bool open_once(OutputDevice& output, OpenAttempt& attempt, const std::string& name, ReopenTicket* ticket,
                        const Waits& waits);
  static bool publish_unless_abandoned(OutputDevice& output, OpenAttempt& attempt, ReopenTicket* ticket);
  static bool start_unless_abandoned(OutputDevice& output, OpenAttempt& attempt, ReopenTicket* ticket,
                                     const Waits& waits);
  static bool ticket_abandoned(ReopenTicket* ticket);
  static void hold_reopen_stage(ReopenTicket* ticket, HoldStage stage, const Waits& waits);
  static void pause(KeeperClock& clock, int64_t microseconds);

  // Shutdown and the notice probe.
  bool reopens_left_running() const;
  void wait_for_reopens_to_end();
  void leave_reopens_running();
  void release_everything();
  void run_notice_probe();
  static void print_line(const std::string& line);

  std::shared_ptr<OutputDevice> output_;
  std::shared_ptr<KeeperClock> clock_ = std::make_shared<SteadyKeeperClock>();
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

  // ---- Reopens ----
  std::atomic<int32_t> reopen_state_{ReopenIdle};
  bool reopen_ok_ = false;             // written by the reopen thread before it stores ReopenDone
  bool reopen_context_lost_ = false;   // likewise: the reopen opened nothing and its context lists nothing
  bool renew_context_ = false;         // the next reopen makes a new context of the same back end
  std::thread reopen_thread_;
  std::string reopen_reason_;
  int64_t reopen_started_us_ = 0;
  std::shared_ptr<ReopenTicket> ticket_;
  std::vector<std::shared_ptr<ReopenTicket>> abandoned_tickets_;
  int32_t device_reopens_ = 0;
  int32_t reopens_abandoned_ = 0;
  int32_t abandons_in_a_row_ = 0;
  int64_t backoff_until_us_ = 0;
  bool open_afresh_ = false;
  bool hanging_ = false;
  int64_t last_open_us_ = 0;

  // ---- Asks and the device they choose ----
  std::mutex settings_mutex_;  // device_chosen_ and open_began_us_ between the scripts and a reopen
  std::string device_chosen_;  // UTF-8; empty: the default device
  int64_t open_began_us_ = 0;  // a reopen thread writes it under settings_mutex_ before it publishes
  bool ask_pending_ = false;
  AskCode ask_code_ = AskCode::None;
  int64_t ask_us_ = 0;
  bool notice_printed_ = false;

  // ---- Watches ----
  int64_t last_list_check_us_ = 0;
  int32_t callbacks_seen_ = -1;
  int64_t callbacks_changed_us_ = 0;

  // ---- Probes ----
  std::thread notice_thread_;
  std::atomic<bool> notice_running_{false};
  std::atomic<int32_t> notice_rounds_{0};
  int32_t slow_reopens_ms_ = 0;
  int32_t slow_close_ms_ = 0;
  HoldStage hold_stage_ = HoldStage::None;
  int32_t hold_ms_ = 0;
  bool hold_fresh_too_ = false;
};

}  // namespace quillmere
