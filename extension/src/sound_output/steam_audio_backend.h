// SteamAudioBackend: binaural (HRTF) sound for the scripts. Up to 32 voices placed around a listener,
// each through Steam Audio's binaural effect, mixed to stereo at 48 kHz and played on an output device
// of its own through miniaudio. The mix itself runs on the device thread (BinauralMix); the device and
// its reports are SteamAudioOutput's (steam_audio_output.h) and the device's keeper is DeviceKeeper
// (steam_audio_keeper.h), which this class owns and hands the device methods to. This class is the
// script side: the method table, set-up, clips, voices, the listener, meters and status.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"
#include "sound_output/guarded_last_error.h"

namespace quillmere {

class BinauralMix;
class DeviceKeeper;
class HandClock;
class SteamAudioOutput;

class SteamAudioBackend : public godot::RefCounted {
  GDCLASS(SteamAudioBackend, godot::RefCounted)

 public:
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
  int move_the_clock_for_a_probe(int milliseconds);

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
  struct Listener;  // in Steam Audio's own vectors (steam_audio_listener.h)

  // Errors.
  void report_error(const godot::String& message);
  bool require_initialised(const char* method);

  // Voices.
  int live_slot(int source_handle) const;  // -1 for a dead handle
  int start_claimed_voice(int slot);       // generation, effect reset, spatial update, Playing
  void update_voice_spatial(int slot);
  void update_playing_voices();

  // Shutdown; false when a reopen was left running and the Steam Audio objects stay.
  bool release_everything();

  // ---- Set-up ----
  // The device thread's mix, the output device that runs it and the device's keeper; the keeper and the
  // output go first (see the destructor). A reopen's open reports its failures on the reopen thread
  // while the scripts may read them. A reopen left running holds the output until it ends.
  std::unique_ptr<BinauralMix> mix_;
  GuardedLastError last_error_;
  std::shared_ptr<SteamAudioOutput> output_;
  std::unique_ptr<DeviceKeeper> keeper_;
  std::shared_ptr<HandClock> hand_clock_;  // the keeper's clock once the clock probe has moved it

  // ---- Clips, voices, listener, gains (script thread) ----
  std::vector<std::unique_ptr<ClipBuffer>> buffers_;
  int32_t next_buffer_id_ = 1;
  uint32_t next_generation_ = 1;
  bool distance_law_ = true;
  float master_gain_db_ = 0.0f;
  std::unique_ptr<Listener> listener_;
  int64_t plays_started_ = 0;
  int64_t plays_refused_ = 0;
};

}  // namespace quillmere
