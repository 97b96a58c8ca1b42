// What the device keeper drives: the output device, reached through steps that know nothing of
// reopens. The keeper runs an open as a sequence of these steps and decides between them, under a
// reopen's own lock, whether the reopen was given up meanwhile; the output only opens, publishes,
// starts, closes and reports devices.
#pragma once
#include <miniaudio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {

class KeeperClock;

// One record of how an open went, drained by the scripts' take_open_reports.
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

// One open attempt, handed from step to step. What it carries is the output's; whoever runs the
// steps reads only its device and whether it asks for another attempt.
class OpenAttempt {
 public:
  explicit OpenAttempt(int number) : number_(number) {}
  ma_device* device() const { return device_; }
  // Make attempt number + 1 after a short pause.
  bool retry() const { return retry_; }

 private:
  friend class SteamAudioOutput;
  int number_;
  bool retry_ = false;
  ma_device* device_ = nullptr;
  bool fallback_ = false;
  std::string name_;
  OpenReport report_;
  OpenReport route_report_;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;

  // ---- One open, in this order; a step that answers false ends the attempt ----
  // Allocates, configures and initialises a device for the named one (empty: the default). False:
  // no device, and nothing told yet.
  virtual bool make_device(OpenAttempt& attempt, const std::string& name) = 0;
  // Tells the failure of make_device: the message, the report, and the retry rule.
  virtual void report_no_device(OpenAttempt& attempt) = 0;
  // Fills the report, takes the route decision and reads the device's name. False: the route
  // refused the device, which is closed, told and retried.
  virtual bool take_the_route(OpenAttempt& attempt) = 0;
  // The device becomes the output's and the one its callbacks serve.
  virtual void publish(OpenAttempt& attempt) = 0;
  virtual bool start(OpenAttempt& attempt) = 0;
  // A published device that would not start is the output's no longer.
  virtual void withdraw(OpenAttempt& attempt) = 0;
  virtual void report_not_started(OpenAttempt& attempt) = 0;
  // The device runs: the start flags are set and the reports pushed.
  virtual void settle_started(OpenAttempt& attempt) = 0;

  // ---- Devices ----
  virtual void close_now(ma_device* device) = 0;
  // Waits 2 s on the clock before closing: for a device that already ran, whose callbacks may still
  // be under way.
  virtual void close_later(ma_device* device, KeeperClock& clock) = 0;
  // The device is taken from the output (its callbacks then serve nothing), or handed back.
  virtual ma_device* take_device() = 0;
  virtual void give_back(ma_device* device) = 0;
  virtual bool has_device() const = 0;
  virtual bool device_stopped() const = 0;
  virtual bool device_running() const = 0;
  virtual bool device_started() const = 0;
  virtual void stop_device() = 0;
  virtual int32_t callbacks_served() const = 0;
  virtual std::string name_in_use() const = 0;
  // The main thread takes its own copy of the name in use, for the scripts (after an open it collected).
  virtual void collect_name() = 0;
  virtual bool fell_back() const = 0;
  virtual bool list_playback_devices(std::vector<std::string>& names, std::string* default_name) const = 0;
  virtual void remember_device_names(std::vector<std::string> names) = 0;
  virtual void release_device() = 0;

  // ---- Contexts ----
  virtual void open_first_context() = 0;
  // A new context, not yet in use (nullptr when none could be made); with same_back_end it keeps to
  // the back end of the one in use.
  virtual ma_context* make_context(bool same_back_end) = 0;
  virtual void use_context(ma_context* context) = 0;
  virtual void drop_context(ma_context* context) = 0;
  virtual bool context_lists_devices() const = 0;
  virtual void release_contexts() = 0;

  // ---- The notice probe ----
  virtual bool current_device_uses_wasapi() const = 0;
  // One round of the notices Windows sends when an output comes and goes, to the current device.
  virtual void send_notices_to_current_device() = 0;
};

}  // namespace quillmere
