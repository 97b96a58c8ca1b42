// OpenALBackend: plain positional sound through OpenAL Soft. OpenAL pans and mixes; the distance law
// shared with SteamAudioBackend decides each source's gain.
#pragma once
#include <cstdint>
#include <memory>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

// Being RefCounted, the object closes its device and cuts off its sounds when the last reference
// goes, so a script has to hold on to it while anything plays.
class OpenALBackend : public godot::RefCounted {
  GDCLASS(OpenALBackend, godot::RefCounted)

 public:
  OpenALBackend();
  ~OpenALBackend();

  bool initialise(bool want_hrtf);
  void shutdown();
  bool is_initialised() const;
  godot::Dictionary get_status() const;
  int create_buffer(godot::PackedByteArray pcm, int mix_rate, bool stereo, int bits_per_sample);
  void destroy_buffer(int buffer_id);
  int play(int buffer_id, godot::Vector3 position, float gain_db, float pitch, bool looping);
  void set_source_position(int source_handle, godot::Vector3 position);
  void set_source_gain_db(int source_handle, float gain_db);
  void set_source_pitch(int source_handle, float pitch);
  void stop(int source_handle);
  bool is_playing(int source_handle) const;
  int reap_finished();
  int active_source_count() const;
  void set_listener(godot::Vector3 position, godot::Vector3 forward, godot::Vector3 up);
  void set_distance_law_enabled(bool enabled);
  bool is_distance_law_enabled() const;
  void set_master_gain_db(float db);
  float master_gain_db() const;
  float get_source_gain_db(int source_handle) const;
  godot::Array get_available_hrtfs() const;
  bool is_efx_available() const;
  godot::String get_last_error() const;
  bool had_error() const;
  void clear_error();

 protected:
  static void _bind_methods();

 private:
  // OpenAL's device, context, buffers and sources, in OpenAL's own types (openal_backend.cpp).
  struct Al;
  // Both types are only declared here, which keeps OpenAL's headers out of every file that
  // includes this one.
  struct ActiveSource;

  bool ready() const;
  // Const because it changes OpenAL's state and no member; get_status and is_playing need it too.
  void begin_al_calls() const;
  bool require_initialised(const char* method);
  bool check_al_error(const char* operation);
  void report_error(const godot::String& message);
  float source_db_before_master(const ActiveSource& source) const;
  void apply_gain_law(const ActiveSource& source) const;
  void apply_gain_law_to_all() const;
  ActiveSource* find_source(int source_handle);
  const ActiveSource* find_source(int source_handle) const;
  void forget_source(unsigned int id);  // an OpenAL source name

  // Set in the constructor and not replaced, so methods use it without a null check. Al is
  // incomplete here, so the constructor and destructor must be defined where it is complete.
  std::unique_ptr<Al> al_;
  bool want_hrtf_ = false;
  bool distance_law_ = true;
  float master_gain_db_ = 0.0f;
  bool efx_available_ = false;
  // A copy of the position given to OpenAL, from which the distance law measures.
  godot::Vector3 listener_position_;
  godot::String last_error_;
  // Kept apart from the text so scripts can test for a failure without comparing strings.
  bool had_error_ = false;
};

}  // namespace quillmere
