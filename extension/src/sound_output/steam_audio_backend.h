// SteamAudioBackend: binaural (HRTF) sound for the scripts. Up to 32 voices placed around a listener,
// each through Steam Audio's binaural effect, mixed to stereo at 48 kHz and played on an output device
// of its own through miniaudio. The mix itself runs on the device thread (BinauralMix); this class is
// the script side: set-up, clips, voices, the listener, the device and its reports, and status.
#pragma once

#include <miniaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound_output/binaural_mix.h"
#include "godot_cpp/class_db.hpp"
#include "godot_cpp/wrapped.hpp"

namespace quillmere {

class SteamAudioBackend : public godot::RefCounted {
  GDCLASS(SteamAudioBackend, godot::RefCounted)

 public:
  // What a reopen thread, and the callbacks of a device it opened, may still touch once the backend that
  // started it is gone: a stuck reopen can outlive its backend. Shared by the backend and every ticket;
  // a device's user data points here.
  struct DeviceLink {  // public: the device callbacks' helpers name it
    explicit DeviceLink(SteamAudioBackend* owner) : backend(owner) {}
    ~DeviceLink();  // releases contexts_left: by now every reopen thread of the backend has ended
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;
    SteamAudioBackend* const backend;                 // reached only through the current device's callbacks
    std::atomic<ma_device*> current_device{nullptr};  // the device whose callbacks the backend serves
    std::mutex device_mutex;                          // notice rounds; taken before a device is released
    std::atomic<int32_t> hold_generation{0};          // raised by every hold probe; ends the holds in progress
    std::vector<ma_context*> contexts_left;           // of a backend destroyed while reopens still ran
    std::atomic<int32_t> callbacks_inside{0};         // device callbacks running now (any device of the link)
  };

  // One per device reopen, shared by the backend and the reopen's thread.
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

  SteamAudioBackend();
  ~SteamAudioBackend();

  // Set-up and status.
  bool initialise(bool want_hrtf);
  void shutdown();
  bool is_initialised() const;
  void set_audio_mode(godot::String mode);
  godot::Dictionary get_status() const;
  godot::Array get_available_hrtfs() const;
  bool is_efx_available() const;
  godot::String get_last_error() const;
  bool had_error() const;
  void clear_error();

  // Device keeper and its probes.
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

  // Meters.
  float take_output_peak_db();
  godot::Dictionary get_levels();

  // Clips and voices.
  int create_buffer(godot::PackedByteArray pcm, int mix_rate, bool stereo, int bits_per_sample);
  void destroy_buffer(int buffer_id);
  int play(int buffer_id, godot::Vector3 position, float gain_db, float pitch, bool looping);
  void set_source_position(int source_handle, godot::Vector3 position);
  void set_source_gain_db(int source_handle, float gain_db);
  void set_source_pitch(int source_handle, float pitch);
  void stop(int source_handle);
  int play_stream(godot::Vector3 position, float gain_db, float law_share);
  int push_stream(int source_handle, godot::PackedFloat32Array samples);
  int stream_waiting(int source_handle) const;
  bool is_playing(int source_handle) const;
  int reap_finished();
  int active_source_count() const;
  void set_listener(godot::Vector3 position, godot::Vector3 forward, godot::Vector3 up);
  void set_distance_law_enabled(bool enabled);
  bool is_distance_law_enabled() const;
  void set_master_gain_db(float db);
  float master_gain_db() const;
  float get_source_gain_db(int source_handle) const;

  static godot::PackedByteArray voice_eq(godot::PackedByteArray data, int rate, bool stereo, float highpass_hz,
                                         float peak_hz, float peak_db);

 protected:
  static void _bind_methods();

 private:
  struct ClipBuffer {
    int32_t id = 0;
    std::vector<float> samples;  // mono at 48 kHz, never changed after creation
  };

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

  // Errors.
  void report_error(const godot::String& message);
  bool require_initialised(const char* method);

  // Voices.
  int live_slot(int source_handle) const;  // -1 for a dead handle
  int start_claimed_voice(int slot);       // generation, effect reset, spatial update, Playing
  void update_voice_spatial(int slot);
  void update_playing_voices();

  // Device (opening, reports, notices, closing).
  bool open_first_device();
  bool open_output_device(int attempt, bool& retry, const std::string& name, ReopenTicket* ticket);
  bool route_decision(int attempt, bool& retry, OpenReport& report, OpenReport& route_report, ma_device* device);
  void push_open_report(const OpenReport& report);
  void report_failed_open(OpenReport& report, const char* message, const char* detail, int attempt, bool& retry);
  bool list_playback_devices(std::vector<std::string>& names, std::string* default_name) const;
  void close_device_now(ma_device* device);
  static void close_device_now(DeviceLink& link, ma_device* device);
  static void wait_for_callbacks_to_leave(DeviceLink& link);
  static void close_device_later(ma_device* device);  // static: a given-up reopen calls it after its backend may be gone
  void release_device();
  void release_device_context();
  static void device_data_callback(ma_device* device, void* output, const void* input, ma_uint32 frame_count);
  static void on_device_notification(const ma_device_notification* notification);

  // Keeper.
  // What a reopen thread is handed; it frees the job when it ends.
  struct ReopenJob {
    SteamAudioBackend* backend = nullptr;
    std::shared_ptr<ReopenTicket> ticket;
    ma_device* old_device = nullptr;
    int32_t slow_reopens_ms = 0;
    int32_t slow_close_ms = 0;
    bool fresh = false;
  };
  void ask_for_reopen(int32_t code);
  bool check_device_list();
  void start_reopen(int64_t now, const std::string& reason, bool fresh);
  static void run_reopen(std::unique_ptr<ReopenJob> job);
  bool reopen_attempts(ReopenJob& job);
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

  // ---- Set-up ----
  BinauralMix mix_;
  // A reopen's open stores its failures on the reopen thread while the scripts may read them.
  mutable std::mutex error_mutex_;  // guards last_error_ and had_error_; nothing else is taken under it
  godot::String last_error_;
  bool had_error_ = false;

  // ---- Clips, voices, listener, gains (script thread) ----
  std::vector<std::unique_ptr<ClipBuffer>> buffers_;
  int32_t next_buffer_id_ = 1;
  uint32_t next_generation_ = 1;
  bool distance_law_ = true;
  float master_gain_db_ = 0.0f;
  IPLVector3 listener_position_{0.0f, 0.0f, 0.0f};
  IPLVector3 listener_forward_{0.0f, 0.0f, -1.0f};
  IPLVector3 listener_up_{0.0f, 1.0f, 0.0f};
  int64_t plays_started_ = 0;
  int64_t plays_refused_ = 0;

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
  std::atomic<bool> device_fallback_{false};  // written by a reopen's open while get_status may read it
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
  static std::atomic<int32_t> live_devices_;  // device objects of every backend in the process

  // ---- Keeper ----
  std::atomic<int32_t> reopen_state_{ReopenIdle};
  bool reopen_ok_ = false;  // written by the reopen thread before it stores ReopenDone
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
