// SteamAudioBackend's output device: the device opened through miniaudio one step at a time, the open
// reports the scripts drain, device names and the route, the device's callbacks, the contexts devices
// are opened with, and the two ways a device object is closed. Which device to open and when, and
// everything about reopens, is the keeper's (steam_audio_keeper.h), which drives this class through
// OutputDevice. What the device thread does with each period is the mix's (BinauralMix::serve_period).
#pragma once
#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "godot_cpp/variant/variant.hpp"
#include "sound_output/guarded_last_error.h"
#include "sound_output/output_device.h"

namespace quillmere {

class BinauralMix;

class SteamAudioOutput final : public OutputDevice {
 public:
  // What the backend's status shows of the device.
  struct Status {
    int32_t device_reroutes = 0;
    bool device_fallback = false;
    bool name_known = false;
    std::string device_name;  // UTF-8
    int64_t mix_channels = 0;
    int64_t device_channels = 0;
    const char* audio_backend = nullptr;  // nullptr: the device has no context
    int32_t device_period_frames = 0;
    int32_t device_sample_rate = 0;
  };

  // The device thread renders `mix`; failed opens are reported to `errors`. Both outlive every device
  // the backend serves (see let_go_of_the_mix).
  SteamAudioOutput(BinauralMix& mix, GuardedLastError& errors);
  ~SteamAudioOutput() override;  // by then no device and no reopen thread is left
  SteamAudioOutput(const SteamAudioOutput&) = delete;
  SteamAudioOutput& operator=(const SteamAudioOutput&) = delete;

  // On the main thread. The device's own fields only with device_fields, when no reopen runs that
  // could be writing them.
  Status status(bool device_fields) const;
  // The backend goes while a reopen left running may still start a device: from now on no callback
  // reaches the mix, and the one inside leaves first.
  void let_go_of_the_mix();

  // Script methods.
  void refuse_the_fast_lane_for_a_probe(int opens);
  int devices_open_for_a_probe() const;
  // Lists afresh when listing_allowed (no reopen runs), else returns the last list.
  godot::PackedStringArray output_devices(bool listing_allowed);
  godot::String output_device_in_use() const;
  godot::Array take_open_reports();
  void set_output_route(godot::String route, bool bluetooth);

  // OutputDevice.
  bool make_device(OpenAttempt& attempt, const std::string& name) override;
  void report_no_device(OpenAttempt& attempt) override;
  bool take_the_route(OpenAttempt& attempt) override;
  void publish(OpenAttempt& attempt) override;
  bool start(OpenAttempt& attempt) override;
  void withdraw(OpenAttempt& attempt) override;
  void report_not_started(OpenAttempt& attempt) override;
  void settle_started(OpenAttempt& attempt) override;
  void close_now(ma_device* device) override;
  void close_later(ma_device* device, KeeperClock& clock) override;
  ma_device* take_device() override;
  void give_back(ma_device* device) override;
  bool has_device() const override { return device_ != nullptr; }
  bool device_stopped() const override;
  bool device_running() const override;
  bool device_started() const override { return device_started_; }
  void stop_device() override;
  int32_t callbacks_served() const override;
  std::string name_in_use() const override;
  void collect_name() override { name_collected_ = name_in_use(); }
  bool fell_back() const override;
  bool list_playback_devices(std::vector<std::string>& names, std::string* default_name) const override;
  void remember_device_names(std::vector<std::string> names) override { device_names_ = std::move(names); }
  void release_device() override;
  void open_first_context() override;
  ma_context* make_context(bool same_back_end) override;
  void use_context(ma_context* context) override;
  void drop_context(ma_context* context) override;
  bool context_lists_devices() const override;
  void release_contexts() override;
  bool current_device_uses_wasapi() const override;
  void send_notices_to_current_device() override;

 private:
  void choose_device(OpenAttempt& attempt, const std::string& name, ma_context* context, ma_device_id& id,
                     bool& have_id) const;
  ma_device_config device_config(const ma_device_id* id);
  void push_open_report(const OpenReport& report);
  void report_failed_open(OpenAttempt& attempt, const char* message, const char* detail);
  void wait_for_callbacks_to_leave() const;
  void free_device(ma_device* device);
  static void device_data_callback(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
  static void on_device_notification(const ma_device_notification* notification);

  BinauralMix& mix_;
  GuardedLastError& errors_;

  // ---- Device ----
  // A fresh reopen replaces it while a given-up reopen may still read it: acquire loads, release stores.
  std::atomic<ma_context*> device_context_{nullptr};
  ma_context* first_context_ = nullptr;  // made on the main thread by the first open; released there
  // Replaced by fresh reopens, and contexts made by reopens that were given up: released with the rest.
  std::vector<ma_context*> retired_contexts_;  // under retired_mutex_
  std::mutex retired_mutex_;
  ma_device* device_ = nullptr;
  std::atomic<ma_device*> current_device_{nullptr};  // the device whose callbacks the output serves
  mutable std::mutex device_mutex_;                  // notice rounds; taken before a device is released
  std::atomic<int32_t> callbacks_inside_{0};         // device callbacks inside the output now
  std::atomic<bool> mix_let_go_{false};              // the backend is gone: callbacks serve nothing
  bool device_started_ = false;
  std::atomic<bool> device_stopped_{false};
  std::string name_in_use_;     // under name_mutex_: a reopen's open writes it
  std::string name_collected_;  // name_in_use_ as the main thread last took it
  mutable std::mutex name_mutex_;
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
  static std::atomic<int32_t> live_devices_;  // device objects of every output in the process
};

}  // namespace quillmere
