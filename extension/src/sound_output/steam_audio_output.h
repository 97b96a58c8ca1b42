// SteamAudioBackend's output device, owned by the backend: the device opened through miniaudio one
// attempt at a time, the open reports the scripts drain, device names and the route, the device's
// callbacks and the two ways a device object is closed (steam_audio_output.cpp); and its keeper: the
// poll that keeps the device alive, the reopen threads it starts with their tickets and back-off, the
// probes that provoke device trouble, and shutdown (steam_audio_keeper.cpp). What the device thread
// does with each period is the mix's (BinauralMix::serve_period).
#pragma once
#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "godot_cpp/variant/variant.hpp"
#include "sound_output/guarded_last_error.h"

namespace quillmere {

class BinauralMix;

class SteamAudioOutput {
 public:
  // What a reopen thread, and the callbacks of a device it opened, may still touch once the output that
  // started it is gone: a stuck reopen can outlive its backend. Shared by the output and every ticket;
  // a device's user data points here.
  struct DeviceLink {  // public: the device callbacks' helpers name it
    explicit DeviceLink(SteamAudioOutput* owner) : output(owner) {}
    ~DeviceLink();  // releases contexts_left: by now every reopen thread of the output has ended
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    SteamAudioOutput* const output;                   // reached only through the current device's callbacks
    std::atomic<ma_device*> current_device{nullptr};  // the device whose callbacks the output serves
    std::mutex device_mutex;                          // notice rounds; taken before a device is released
    std::atomic<int32_t> hold_generation{0};          // raised by every hold probe; ends the holds in progress
    std::vector<ma_context*> contexts_left;           // of an output destroyed while reopens still ran
    std::atomic<int32_t> callbacks_inside{0};         // device callbacks running now (any device of the link)
  };

  // One per device reopen, shared by the output and the reopen's thread.
  struct ReopenTicket {
    std::mutex mutex;
    bool abandoned = false;            // under mutex
    std::atomic<bool> finished{false};
    ma_device* opened = nullptr;       // under mutex
    int32_t hold_stage = -1;
    int32_t hold_ms = 0;
    int32_t hold_generation = 0;
    std::shared_ptr<DeviceLink> link;  // keeps what the thread touches alive after a give-up
  };

  // What the backend's status shows of the device and its keeper.
  struct Status {
    int32_t device_reopens = 0;
    int32_t reopens_abandoned = 0;
    int64_t reopens_hanging = 0;
    int32_t notice_rounds = 0;
    int32_t device_reroutes = 0;
    std::string device_chosen;  // UTF-8; empty: the default device
    bool device_fallback = false;
    bool reopening = false;  // a reopen runs: the device fields below stay unread
    bool name_known = false;
    std::string device_name;  // UTF-8
    int64_t mix_channels = 0;
    int64_t device_channels = 0;
    const char* audio_backend = nullptr;  // nullptr: the device has no context
    int32_t device_period_frames = 0;
    int32_t device_sample_rate = 0;
  };

  // The device thread renders `mix`; failed opens are reported to `errors`. Both outlive the output.
  SteamAudioOutput(BinauralMix& mix, GuardedLastError& errors);
  ~SteamAudioOutput();  // after shut_down; hands a reopen left running what it may still use
  SteamAudioOutput(const SteamAudioOutput&) = delete;
  SteamAudioOutput& operator=(const SteamAudioOutput&) = delete;

  // Makes the shared device context and opens the first device (retrying as the route allows).
  bool open_first_device();
  // A device is open, or a reopen is running that will publish one.
  bool in_use() const;
  Status status() const;
  // Stops the notice probe and waits a while for reopens. True when none is left running and the
  // device and its contexts are released; false when one is left to end on its own thread (the
  // device is released, and what that thread may still reach stays).
  bool shut_down();

  // Keeper and its probes.
  bool keep_the_device();
  void lose_the_device_for_a_probe();
  void reopen_now();
  void slow_reopens_for_a_probe(int milliseconds);
  void slow_the_close_for_a_probe(int milliseconds);
  bool hammer_device_notices_for_a_probe(bool on);
  void hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too);

  // Output device and reports.
  void refuse_the_fast_lane_for_a_probe(int opens);
  int devices_open_for_a_probe() const;
  godot::PackedStringArray output_devices();
  godot::String output_device() const;
  godot::String output_device_in_use() const;
  void set_output_device(godot::String name);
  godot::Array take_open_reports();
  void set_output_route(godot::String route, bool bluetooth);

 private:
  // One record of how an open went, drained by take_open_reports.
  struct OpenReport {
    std::string kind;
    std::string mode;
    std::string backend;
    std::string detail;
    std::string mmap = "unknown";
    int32_t attempt = 1;
    int32_t performance = -1;
    int32_t burst = -1;
    int32_t buffer = -1;
    int32_t capacity = -1;
    int32_t sharing = -1;
    int32_t device_id = -1;
    int32_t rate = -1;
    int32_t hardware_rate = -1;
    int32_t period = -1;
    int32_t tries_left = 0;
    bool ok = false;
  };

  enum ReopenState : int32_t { ReopenIdle = 0, ReopenRunning = 1, ReopenDone = 2 };

  // What a reopen thread is handed; it frees the job when it ends.
  struct ReopenJob {
    SteamAudioOutput* output = nullptr;
    std::shared_ptr<ReopenTicket> ticket;
    ma_device* old_device = nullptr;
    int32_t slow_reopens_ms = 0;
    int32_t slow_close_ms = 0;
    bool fresh = false;
    bool renew_context = false;  // a new context of the same back end: the old one lost its sound server
  };

  // Device (opening, reports, notices, closing).
  bool open_output_device(int attempt, bool& retry, const std::string& name, ReopenTicket* ticket);
  bool route_decision(int attempt, bool& retry, OpenReport& report, OpenReport& route_report, ma_device* device);
  void push_open_report(const OpenReport& report);
  void report_failed_open(OpenReport& report, const char* message, const char* detail, int attempt, bool& retry);
  bool list_playback_devices(std::vector<std::string>& names, std::string* default_name) const;
  void close_device_now(ma_device* device);
  static void close_device_now(DeviceLink& link, ma_device* device);
  static void wait_for_callbacks_to_leave(DeviceLink& link);
  static void close_device_later(ma_device* device);  // static: a given-up reopen calls it after its output may be gone
  void release_device();
  void release_device_context();
  static void device_data_callback(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
  static void on_device_notification(const ma_device_notification* notification);

  // Keeper.
  void ask_for_reopen(int32_t code);
  bool check_device_list();
  void start_reopen(int64_t now, const std::string& reason, bool fresh);
  static void run_reopen(std::unique_ptr<ReopenJob> job);
  bool reopen_attempts(ReopenJob& job);
  void make_fresh_context(ReopenTicket& ticket, bool same_back_end);
  static bool ticket_abandoned(ReopenTicket& ticket);
  bool finish_reopen(int64_t now);
  void abandon_reopen(int64_t now);
  static void hold_reopen_stage(ReopenTicket* ticket, int stage);
  void run_notice_probe();
  bool reopens_left_running() const;
  void wait_for_reopens_to_end();
  void leave_reopens_running();
  void release_everything();
  void print_line(const std::string& line) const;

  BinauralMix& mix_;
  GuardedLastError& errors_;

  // ---- Device ----
  // A fresh reopen replaces it while a given-up reopen may still read it: acquire loads, release stores.
  std::atomic<ma_context*> device_context_{nullptr};
  std::vector<ma_context*> retired_contexts_;  // replaced by fresh reopens; released by a complete shutdown
  ma_device* device_ = nullptr;
  std::shared_ptr<DeviceLink> link_ = std::make_shared<DeviceLink>(this);  // the current device and its mutex
  bool device_started_ = false;
  std::atomic<bool> device_stopped_{false};
  std::string device_chosen_;  // UTF-8; empty: the default device
  std::string name_in_use_;
  std::string name_collected_;  // name_in_use_ as the main thread last took it (an open or a collected reopen)
  std::atomic<bool> device_fallback_{false};  // written by a reopen's open while status may read it
  std::atomic<int32_t> device_reroutes_{0};
  int32_t device_period_frames_ = 0;
  int32_t device_sample_rate_ = 0;
  std::string route_;
  bool route_bluetooth_ = false;
  int32_t tries_left_ = 2;
  std::atomic<int32_t> fast_lane_refusals_{0};
  std::vector<std::string> device_names_;
  std::vector<OpenReport> open_reports_;  // under reports_mutex_
  std::atomic<int32_t> reports_waiting_{0};
  int32_t opens_taken_ = 0;
  std::mutex reports_mutex_;
  std::mutex settings_mutex_;
  static std::atomic<int32_t> live_devices_;  // device objects of every output in the process

  // ---- Keeper ----
  std::atomic<int32_t> reopen_state_{ReopenIdle};
  bool reopen_ok_ = false;  // written by the reopen thread before it stores ReopenDone
  bool reopen_context_lost_ = false;  // likewise: the reopen opened nothing and its context lists no devices
  bool renew_context_ = false;       // the next reopen makes a new context of the same back end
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
  int64_t open_began_us_ = 0;  // a reopen thread writes it under settings_mutex_ before it publishes
  bool ask_pending_ = false;
  int32_t ask_code_ = 0;
  int64_t ask_us_ = 0;
  bool notice_printed_ = false;
  int64_t last_list_check_us_ = 0;
  int32_t callbacks_seen_ = -1;
  int64_t callbacks_changed_us_ = 0;
  std::thread notice_thread_;
  std::atomic<bool> notice_running_{false};
  std::atomic<int32_t> notice_rounds_{0};
  int32_t slow_reopens_ms_ = 0;
  int32_t slow_close_ms_ = 0;
  int32_t hold_stage_ = -1;
  int32_t hold_ms_ = 0;
  bool hold_fresh_too_ = false;
};

}  // namespace quillmere
