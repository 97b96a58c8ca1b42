// SteamAudioBackend: the method table, set-up, status and errors, clips and voices, meters and the
// voice equaliser. The device methods go to SteamAudioOutput (opened in steam_audio_output.cpp, kept
// and shut in steam_audio_keeper.cpp); the device thread's mix lives in binaural_mix.cpp.
#include "sound_output/steam_audio_backend.h"

#include <phonon.h>

#include <cmath>
#include <exception>

#include "sound_output/binaural_mix.h"
#include "sound_output/clip_decoder.h"
#include "sound_output/distance_law.h"
#include "sound_output/steam_audio_output.h"
#include "sound_output/voice_equaliser.h"

using namespace godot;

namespace quillmere {

namespace {

constexpr const char* kHrtfName = "Steam Audio built-in";
constexpr float kDirectionEpsilon = 1e-4f;
constexpr float kSilentGainDb = -60.0f;

float length_of(IPLVector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// v scaled to length 1, or the fallback when v is (nearly) zero or not a number.
IPLVector3 unit_or(IPLVector3 v, IPLVector3 fallback) {
  const float length = length_of(v);
  if (!(length > kDirectionEpsilon)) return fallback;
  return IPLVector3{v.x / length, v.y / length, v.z / length};
}

IPLVector3 to_ipl(Vector3 v) { return IPLVector3{v.x, v.y, v.z}; }

float distance_between(IPLVector3 a, IPLVector3 b) {
  return length_of(IPLVector3{a.x - b.x, a.y - b.y, a.z - b.z});
}

double pitch_step(float pitch) { return pitch > 0.0f ? static_cast<double>(pitch) : 1.0; }

Variant as_int(int64_t v) { return Variant(v); }
Variant as_float(float v) { return Variant(static_cast<double>(v)); }

}  // namespace

void SteamAudioBackend::_bind_methods() {
  using C = SteamAudioBackend;
  ClassDB::bind_method(D_METHOD("initialise", "want_hrtf"), &C::initialise);
  ClassDB::bind_method(D_METHOD("shutdown"), &C::shutdown);
  ClassDB::bind_method(D_METHOD("keep_the_device"), &C::keep_the_device);
  ClassDB::bind_method(D_METHOD("lose_the_device_for_a_probe"), &C::lose_the_device_for_a_probe);
  ClassDB::bind_method(D_METHOD("reopen_now"), &C::reopen_now);
  ClassDB::bind_method(D_METHOD("take_output_peak_db"), &C::take_output_peak_db);
  ClassDB::bind_method(D_METHOD("slow_reopens_for_a_probe", "milliseconds"), &C::slow_reopens_for_a_probe);
  ClassDB::bind_method(D_METHOD("slow_the_close_for_a_probe", "milliseconds"), &C::slow_the_close_for_a_probe);
  ClassDB::bind_method(D_METHOD("hammer_device_notices_for_a_probe", "on"), &C::hammer_device_notices_for_a_probe);
  ClassDB::bind_method(D_METHOD("refuse_the_fast_lane_for_a_probe", "opens"), &C::refuse_the_fast_lane_for_a_probe);
  ClassDB::bind_method(D_METHOD("hold_the_reopens_for_a_probe", "stage", "milliseconds", "fresh_too"),
                       &C::hold_the_reopens_for_a_probe);
  ClassDB::bind_method(D_METHOD("devices_open_for_a_probe"), &C::devices_open_for_a_probe);
  ClassDB::bind_method(D_METHOD("is_initialised"), &C::is_initialised);
  ClassDB::bind_method(D_METHOD("output_devices"), &C::output_devices);
  ClassDB::bind_method(D_METHOD("output_device"), &C::output_device);
  ClassDB::bind_method(D_METHOD("output_device_in_use"), &C::output_device_in_use);
  ClassDB::bind_method(D_METHOD("set_output_device", "name"), &C::set_output_device);
  ClassDB::bind_method(D_METHOD("take_open_reports"), &C::take_open_reports);
  ClassDB::bind_method(D_METHOD("set_output_route", "route", "bluetooth"), &C::set_output_route);
  ClassDB::bind_method(D_METHOD("set_audio_mode", "mode"), &C::set_audio_mode);
  ClassDB::bind_method(D_METHOD("get_status"), &C::get_status);
  ClassDB::bind_method(D_METHOD("get_levels"), &C::get_levels);
  ClassDB::bind_method(D_METHOD("create_buffer", "pcm", "mix_rate", "stereo", "bits_per_sample"), &C::create_buffer);
  ClassDB::bind_method(D_METHOD("destroy_buffer", "buffer_id"), &C::destroy_buffer);
  ClassDB::bind_method(D_METHOD("play", "buffer_id", "position", "gain_db", "pitch", "looping"), &C::play);
  ClassDB::bind_method(D_METHOD("set_source_position", "source_handle", "position"), &C::set_source_position);
  ClassDB::bind_method(D_METHOD("set_source_gain_db", "source_handle", "gain_db"), &C::set_source_gain_db);
  ClassDB::bind_method(D_METHOD("set_source_pitch", "source_handle", "pitch"), &C::set_source_pitch);
  ClassDB::bind_method(D_METHOD("stop", "source_handle"), &C::stop);
  ClassDB::bind_method(D_METHOD("play_stream", "position", "gain_db", "law_share"), &C::play_stream);
  ClassDB::bind_method(D_METHOD("push_stream", "source_handle", "samples"), &C::push_stream);
  ClassDB::bind_method(D_METHOD("stream_waiting", "source_handle"), &C::stream_waiting);
  ClassDB::bind_method(D_METHOD("is_playing", "source_handle"), &C::is_playing);
  ClassDB::bind_method(D_METHOD("reap_finished"), &C::reap_finished);
  ClassDB::bind_method(D_METHOD("active_source_count"), &C::active_source_count);
  ClassDB::bind_method(D_METHOD("set_listener", "position", "forward", "up"), &C::set_listener);
  ClassDB::bind_method(D_METHOD("set_distance_law_enabled", "enabled"), &C::set_distance_law_enabled);
  ClassDB::bind_method(D_METHOD("is_distance_law_enabled"), &C::is_distance_law_enabled);
  ClassDB::bind_method(D_METHOD("set_master_gain_db", "db"), &C::set_master_gain_db);
  ClassDB::bind_method(D_METHOD("master_gain_db"), &C::master_gain_db);
  ClassDB::bind_method(D_METHOD("get_source_gain_db", "source_handle"), &C::get_source_gain_db);
  ClassDB::bind_static_method("SteamAudioBackend", D_METHOD("attenuation_db_at", "distance"), &attenuation_db_at);
  ClassDB::bind_static_method("SteamAudioBackend",
                              D_METHOD("voice_eq", "data", "rate", "stereo", "highpass_hz", "peak_hz", "peak_db"),
                              &C::voice_eq);
  ClassDB::bind_method(D_METHOD("get_available_hrtfs"), &C::get_available_hrtfs);
  ClassDB::bind_method(D_METHOD("is_efx_available"), &C::is_efx_available);
  ClassDB::bind_method(D_METHOD("get_last_error"), &C::get_last_error);
  ClassDB::bind_method(D_METHOD("had_error"), &C::had_error);
  ClassDB::bind_method(D_METHOD("clear_error"), &C::clear_error);
}

struct SteamAudioBackend::Listener {
  IPLVector3 position{0.0f, 0.0f, 0.0f};
  IPLVector3 forward{0.0f, 0.0f, -1.0f};
  IPLVector3 up{0.0f, 1.0f, 0.0f};
};

SteamAudioBackend::SteamAudioBackend()
    : mix_(std::make_unique<BinauralMix>()),
      output_(std::make_unique<SteamAudioOutput>(*mix_, last_error_)),
      listener_(std::make_unique<Listener>()) {}

SteamAudioBackend::~SteamAudioBackend() {
  shutdown();
  // The output goes first: it hands a reopen left running what that reopen may still reach, and waits
  // for a device callback still inside the mix, which goes next.
  output_.reset();
}

// ---------------------------------------------------------------- set-up, status and errors

bool SteamAudioBackend::initialise(bool want_hrtf) {
  if (mix_->context() != nullptr) {
    report_error("already initialised");
    return false;
  }
  if (!want_hrtf) {
    report_error("initialise(false): this backend is the HRTF. Use OpenALBackend for plain panning.");
    return false;
  }
  if (mix_->create_context() != IPL_STATUS_SUCCESS) {
    report_error("iplContextCreate failed - phonon.dll probably does not match phonon.h");
    return false;
  }
  if (mix_->create_hrtf() != IPL_STATUS_SUCCESS) {
    report_error("iplHRTFCreate failed");
    shutdown();
    return false;
  }
  for (int slot = 0; slot < kVoiceSlots; ++slot) {
    if (mix_->create_effect(slot) != IPL_STATUS_SUCCESS) {
      report_error("iplBinauralEffectCreate failed for voice " + String::num_int64(slot));
      shutdown();
      return false;
    }
  }
  // The mix renders through all three buffers, so a buffer that could not be made stops here.
  const struct {
    MixBufferKind kind;
    const char* name;
  } buffers[] = {{MixBufferKind::Voice, "voice"}, {MixBufferKind::Binaural, "binaural"}, {MixBufferKind::Mix, "mix"}};
  for (const auto& b : buffers) {
    if (mix_->allocate_buffer(b.kind) != IPL_STATUS_SUCCESS) {
      report_error(String("iplAudioBufferAllocate failed for the ") + b.name + " buffer");
      shutdown();
      return false;
    }
  }
  if (!output_->open_first_device()) {
    shutdown();
    return false;
  }
  return true;
}

bool SteamAudioBackend::is_initialised() const { return mix_->context() != nullptr && output_->in_use(); }

void SteamAudioBackend::shutdown() {
  // With a reopen left running the Steam Audio objects and the clips stay: that reopen's device may
  // still come back into the mix.
  if (!output_->shut_down()) return;
  mix_->release_steam_objects();
  buffers_.clear();
  mix_->forget_block();
}

void SteamAudioBackend::set_audio_mode(String) {}

Dictionary SteamAudioBackend::get_status() const {
  Dictionary d;
  if (!is_initialised()) {
    d["available"] = false;
    d["hrtf_enabled"] = false;
    d["hrtf_status"] = "not initialised";
    return d;
  }
  d["hrtf_enabled"] = true;
  d["hrtf_status"] = "enabled - Steam Audio binaural effect";
  d["hrtf_name"] = kHrtfName;
  d["hrtf_requested"] = true;
  const SteamAudioOutput::Status device = output_->status();
  d["device_reopens"] = as_int(device.device_reopens);
  d["reopens_abandoned"] = as_int(device.reopens_abandoned);
  d["reopens_hanging"] = as_int(device.reopens_hanging);
  d["notice_rounds"] = as_int(device.notice_rounds);
  d["plays_started"] = as_int(plays_started_);
  d["plays_refused"] = as_int(plays_refused_);
  d["device_reroutes"] = as_int(device.device_reroutes);
  d["device_chosen"] = device.device_chosen.empty()
                           ? String("default")
                           : String::utf8(device.device_chosen.data(), device.device_chosen.size());
  d["device_fallback"] = device.device_fallback;
  d["audio_mode_requested"] = "auto";
  d["audio_mode_fell_back"] = false;
  if (device.reopening) {
    d["device"] = "reopening the sound card";
    return d;
  }
  if (!device.name_known) {
    d["device"] = "unknown";
  } else {
    String shown = String::utf8(device.device_name.c_str());
    if (device.device_fallback) shown += " (your chosen device was not found)";
    d["device"] = shown;
  }
  d["audio_mix_channels"] = as_int(device.mix_channels);
  d["audio_device_channels"] = as_int(device.device_channels);
  if (device.audio_backend != nullptr) d["audio_backend"] = device.audio_backend;
  d["mix_rate"] = as_int(kMixSampleRate);
  d["frame_size"] = as_int(kBlockFrames);
  d["buffers"] = as_int(static_cast<int64_t>(buffers_.size()));
  d["sources"] = as_int(mix_->active_count());
  d["max_sources"] = as_int(kVoiceSlots);
  d["distance_law"] = distance_law_;
  d["master_gain_db"] = as_float(master_gain_db_);
  d["clipped_samples"] = as_int(mix_->clipped_samples());
  d["limited_samples"] = as_int(mix_->limited_samples());
  d["limiter_max_reduction_db"] = as_float(static_cast<float>(mix_->limiter_max_reduction_millidb()) / 1000.0f);
  // relaxed (the statistics below): each is a lone counter read once.
  const BinauralMix::CallbackStats& s = mix_->stats();
  const int32_t callbacks = s.callbacks.load(std::memory_order_relaxed);
  const int64_t work_total = s.work_total_us.load(std::memory_order_relaxed);
  const int64_t frames_total = s.frames_total.load(std::memory_order_relaxed);
  d["callbacks"] = as_int(callbacks);
  d["late_callbacks"] = as_int(s.late_callbacks.load(std::memory_order_relaxed));
  d["worst_gap_ms"] = as_float(static_cast<float>(s.worst_gap_us.load(std::memory_order_relaxed)) / 1000.0f);
  d["device_period_frames"] = as_int(device.device_period_frames);
  d["device_sample_rate"] = as_int(device.device_sample_rate);
  d["work_worst_ms"] = as_float(static_cast<float>(s.work_worst_us.load(std::memory_order_relaxed)) / 1000.0f);
  d["work_ms_a_callback"] =
      as_float(callbacks > 0 ? static_cast<float>(work_total) / static_cast<float>(callbacks) / 1000.0f : 0.0f);
  const double budget_us = static_cast<double>(frames_total) * 1000000.0 / kMixSampleRate;
  d["work_share"] = as_float(frames_total > 0 ? static_cast<float>(static_cast<double>(work_total) / budget_us) : 0.0f);
  d["efx_available"] = false;
  d["vendor"] = "Valve - Steam Audio";
  d["version"] = String::num_int64(STEAMAUDIO_VERSION_MAJOR) + "." + String::num_int64(STEAMAUDIO_VERSION_MINOR) +
                 "." + String::num_int64(STEAMAUDIO_VERSION_PATCH);
  return d;
}

Array SteamAudioBackend::get_available_hrtfs() const {
  Array names;
  names.push_back(String(kHrtfName));
  return names;
}

bool SteamAudioBackend::is_efx_available() const { return false; }

String SteamAudioBackend::get_last_error() const { return last_error_.get(); }

bool SteamAudioBackend::had_error() const { return last_error_.had(); }

void SteamAudioBackend::clear_error() { last_error_.clear(); }

void SteamAudioBackend::report_error(const String& message) { last_error_.report(message); }

bool SteamAudioBackend::require_initialised(const char* method) {
  if (is_initialised()) return true;
  report_error(String(method) + ": backend is not initialised");
  return false;
}

// ---------------------------------------------------------------- clips

int SteamAudioBackend::create_buffer(PackedByteArray pcm, int mix_rate, bool stereo, int bits_per_sample) {
  if (!require_initialised("create_buffer")) return 0;
  if (pcm.is_empty()) {
    report_error("create_buffer: no sample data");
    return 0;
  }
  if (bits_per_sample != 8 && bits_per_sample != 16) {
    report_error("create_buffer: bits_per_sample must be 8 or 16");
    return 0;
  }
  if (mix_rate <= 0) {
    report_error("create_buffer: mix_rate must be positive");
    return 0;
  }
  const int64_t frames = whole_frames(static_cast<size_t>(pcm.size()), bits_per_sample, stereo);
  if (frames < 1) {
    report_error("create_buffer: sample data is shorter than one frame");
    return 0;
  }
  auto clip = std::make_unique<ClipBuffer>();
  try {
    clip->samples = resample_to_mix_rate(decode_to_mono(pcm.ptr(), frames, bits_per_sample, stereo), mix_rate);
  } catch (const std::exception&) {
    // A very low rate asks for a huge clip; refuse it rather than stop the game.
    report_error("create_buffer: the clip is too long to hold at 48000 Hz");
    return 0;
  }
  clip->id = next_buffer_id_++;
  const int id = clip->id;
  buffers_.push_back(std::move(clip));
  return id;
}

void SteamAudioBackend::destroy_buffer(int buffer_id) {
  if (!is_initialised() || buffer_id == 0) return;
  for (int i = 0; i < kVoiceSlots; ++i) {
    const VoiceSlot& v = mix_->voice(i);
    // acquire: a slot seen Free or Finished has been let go by the device thread.
    if (v.state.load(std::memory_order_acquire) != VoiceState::Free && v.buffer_id == buffer_id) {
      report_error("destroy_buffer: still playing; stop the source first");
      return;
    }
  }
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
    if ((*it)->id == buffer_id) {
      buffers_.erase(it);
      return;
    }
  }
}

// ---------------------------------------------------------------- voices

int SteamAudioBackend::live_slot(int source_handle) const {
  if (source_handle == 0) return -1;
  const uint32_t slot = handle_slot(source_handle);
  if (slot >= static_cast<uint32_t>(kVoiceSlots)) return -1;
  const VoiceSlot& v = mix_->voice(static_cast<int>(slot));
  if (handle_generation(source_handle) != v.generation) return -1;
  // relaxed: no data is read on the strength of it; a voice being freed may count as live a moment longer.
  if (v.state.load(std::memory_order_relaxed) == VoiceState::Free) return -1;
  return static_cast<int>(slot);
}

int SteamAudioBackend::start_claimed_voice(int slot) {
  VoiceSlot& v = mix_->voice(slot);
  v.generation = next_generation_;
  next_generation_ = following_generation(next_generation_);
  // The slot is Held: the device thread does not use its effect now.
  iplBinauralEffectReset(v.binaural_effect);
  update_voice_spatial(slot);
  mix_->start_voice(slot);
  plays_started_ += 1;
  return voice_handle(v.generation, slot);
}

int SteamAudioBackend::play(int buffer_id, Vector3 position, float gain_db, float pitch, bool looping) {
  if (!require_initialised("play")) return 0;
  const ClipBuffer* clip = nullptr;
  for (const auto& b : buffers_) {
    if (b->id == buffer_id) {
      clip = b.get();
      break;
    }
  }
  if (clip == nullptr || clip->samples.empty()) {
    plays_refused_ += 1;
    report_error("play: invalid buffer");
    return 0;
  }
  if (mix_->all_busy_or_finished()) mix_->reap_finished();
  const int slot = mix_->claim_free_slot();
  if (slot < 0) {
    plays_refused_ += 1;
    report_error("play: no free voice; all " + String::num_int64(kVoiceSlots) + " are sounding at once");
    return 0;
  }
  VoiceSlot& v = mix_->voice(slot);
  v.gain_db = gain_db;
  v.buffer_id = buffer_id;
  v.position = to_ipl(position);
  v.clip = clip->samples.data();
  v.clip_length = clip->samples.size();
  v.is_stream = false;
  v.law_share = 1.0f;
  v.play_position = 0.0;
  // relaxed: the release store of Playing publishes it with the rest of the fill.
  v.step.store(pitch_step(pitch), std::memory_order_relaxed);
  v.looping = looping;
  return start_claimed_voice(slot);
}

int SteamAudioBackend::play_stream(Vector3 position, float gain_db, float law_share) {
  if (!require_initialised("play_stream")) return 0;
  if (mix_->all_busy_or_finished()) mix_->reap_finished();
  const int slot = mix_->claim_free_slot();
  if (slot < 0) {
    plays_refused_ += 1;
    report_error("play_stream: no free voice");
    return 0;
  }
  VoiceSlot& v = mix_->voice(slot);
  if (!v.ring) v.ring = std::make_unique<StreamRing>();  // here, never on the device thread
  v.ring->restart();
  v.gain_db = gain_db;
  v.buffer_id = 0;
  v.position = to_ipl(position);
  v.clip = nullptr;
  v.clip_length = 0;
  v.is_stream = true;
  v.play_position = 0.0;
  v.looping = false;
  v.law_share = law_share < 0.0f ? 0.0f : (law_share > 1.0f ? 1.0f : law_share);
  v.step.store(1.0, std::memory_order_relaxed);  // relaxed: published by the store of Playing
  return start_claimed_voice(slot);
}

void SteamAudioBackend::update_voice_spatial(int slot) {
  VoiceSlot& v = mix_->voice(slot);
  const IPLVector3 raw = iplCalculateRelativeDirection(mix_->context(), v.position, listener_->position,
                                                       listener_->forward, listener_->up);
  const IPLVector3 direction = unit_or(raw, IPLVector3{0.0f, 0.0f, -1.0f});
  float db = v.gain_db;
  if (distance_law_) db += attenuation_db_at(distance_between(v.position, listener_->position)) * v.law_share;
  db = floor_at_silence_db(db);
  mix_->publish_params(slot, direction, linear_gain_from_db(db));
}

void SteamAudioBackend::update_playing_voices() {
  for (int i = 0; i < kVoiceSlots; ++i) {
    // relaxed: only the script thread makes a slot Playing.
    if (mix_->voice(i).state.load(std::memory_order_relaxed) == VoiceState::Playing) update_voice_spatial(i);
  }
}

void SteamAudioBackend::set_source_position(int source_handle, Vector3 position) {
  const int slot = live_slot(source_handle);
  if (slot < 0) return;
  mix_->voice(slot).position = to_ipl(position);
  update_voice_spatial(slot);
}

void SteamAudioBackend::set_source_gain_db(int source_handle, float gain_db) {
  const int slot = live_slot(source_handle);
  if (slot < 0) return;
  mix_->voice(slot).gain_db = gain_db;
  update_voice_spatial(slot);
}

void SteamAudioBackend::set_source_pitch(int source_handle, float pitch) {
  const int slot = live_slot(source_handle);
  if (slot < 0) return;
  // relaxed: a lone value the device thread reads once per sample.
  mix_->voice(slot).step.store(pitch_step(pitch), std::memory_order_relaxed);
}

void SteamAudioBackend::stop(int source_handle) {
  const int slot = live_slot(source_handle);
  if (slot >= 0) mix_->stop_voice(slot);
}

int SteamAudioBackend::push_stream(int source_handle, PackedFloat32Array samples) {
  const int slot = live_slot(source_handle);
  if (slot < 0) return 0;
  VoiceSlot& v = mix_->voice(slot);
  if (!v.is_stream || !v.ring) return 0;
  return static_cast<int>(v.ring->push(samples.ptr(), static_cast<uint64_t>(samples.size())));
}

int SteamAudioBackend::stream_waiting(int source_handle) const {
  const int slot = live_slot(source_handle);
  if (slot < 0) return 0;
  const VoiceSlot& v = mix_->voice(slot);
  if (!v.is_stream || !v.ring) return 0;
  return static_cast<int>(v.ring->waiting());
}

bool SteamAudioBackend::is_playing(int source_handle) const {
  const int slot = live_slot(source_handle);
  // relaxed: a report for the scripts.
  return slot >= 0 && mix_->voice(slot).state.load(std::memory_order_relaxed) == VoiceState::Playing;
}

int SteamAudioBackend::reap_finished() { return mix_->reap_finished(); }

int SteamAudioBackend::active_source_count() const { return mix_->active_count(); }

void SteamAudioBackend::set_listener(Vector3 position, Vector3 forward, Vector3 up) {
  listener_->position = to_ipl(position);
  listener_->forward = unit_or(to_ipl(forward), IPLVector3{0.0f, 0.0f, -1.0f});
  listener_->up = unit_or(to_ipl(up), IPLVector3{0.0f, 1.0f, 0.0f});
  update_playing_voices();
}

void SteamAudioBackend::set_distance_law_enabled(bool enabled) {
  distance_law_ = enabled;
  update_playing_voices();
}

bool SteamAudioBackend::is_distance_law_enabled() const { return distance_law_; }

void SteamAudioBackend::set_master_gain_db(float db) {
  master_gain_db_ = db;
  mix_->set_master_gain_linear(linear_gain_from_db(db));
}

float SteamAudioBackend::master_gain_db() const { return master_gain_db_; }

float SteamAudioBackend::get_source_gain_db(int source_handle) const {
  const int slot = live_slot(source_handle);
  if (slot < 0) return kSilentGainDb;
  const float gain = mix_->voice(slot).gain_linear;
  return gain <= 0.0f ? kSilentGainDb : 20.0f * std::log10(gain);
}


// ---------------------------------------------------------------- the output device and its keeper

bool SteamAudioBackend::keep_the_device() { return output_->keep_the_device(); }

void SteamAudioBackend::lose_the_device_for_a_probe() { output_->lose_the_device_for_a_probe(); }

void SteamAudioBackend::reopen_now() { output_->reopen_now(); }

void SteamAudioBackend::slow_reopens_for_a_probe(int milliseconds) { output_->slow_reopens_for_a_probe(milliseconds); }

void SteamAudioBackend::slow_the_close_for_a_probe(int milliseconds) {
  output_->slow_the_close_for_a_probe(milliseconds);
}

bool SteamAudioBackend::hammer_device_notices_for_a_probe(bool on) {
  return output_->hammer_device_notices_for_a_probe(on);
}

void SteamAudioBackend::hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too) {
  output_->hold_the_reopens_for_a_probe(stage, milliseconds, fresh_too);
}

void SteamAudioBackend::refuse_the_fast_lane_for_a_probe(int opens) { output_->refuse_the_fast_lane_for_a_probe(opens); }

int SteamAudioBackend::devices_open_for_a_probe() const { return output_->devices_open_for_a_probe(); }

PackedStringArray SteamAudioBackend::output_devices() { return output_->output_devices(); }

String SteamAudioBackend::output_device() const { return output_->output_device(); }

String SteamAudioBackend::output_device_in_use() const { return output_->output_device_in_use(); }

void SteamAudioBackend::set_output_device(String name) { output_->set_output_device(name); }

Array SteamAudioBackend::take_open_reports() { return output_->take_open_reports(); }

void SteamAudioBackend::set_output_route(String route, bool bluetooth) { output_->set_output_route(route, bluetooth); }

// ---------------------------------------------------------------- meters

float SteamAudioBackend::take_output_peak_db() {
  const float peak = mix_->take_output_peak();
  return peak > 0.0f ? 20.0f * std::log10(peak) : -200.0f;
}

Dictionary SteamAudioBackend::get_levels() {
  int32_t left_micro = 0;
  int32_t right_micro = 0;
  mix_->take_channel_peaks(left_micro, right_micro);
  const auto level = [](int32_t micro) {
    return micro > 0 ? 20.0f * std::log10(static_cast<float>(micro) / 1000000.0f) : -120.0f;
  };
  const float left = level(left_micro);
  const float right = level(right_micro);
  Dictionary d;
  d["left_db"] = as_float(left);
  d["right_db"] = as_float(right);
  d["right_minus_left_db"] = as_float(right - left);
  return d;
}

// ---------------------------------------------------------------- voice equaliser

PackedByteArray SteamAudioBackend::voice_eq(PackedByteArray data, int rate, bool stereo, float highpass_hz,
                                            float peak_hz, float peak_db) {
  const VoiceEqSettings settings{rate, stereo, highpass_hz, peak_hz, peak_db};
  const size_t size = static_cast<size_t>(data.size());
  if (!voice_eq_applies(size, settings)) return data;
  PackedByteArray out;
  out.resize(data.size());
  voice_eq_filter(data.ptr(), size, settings, out.ptrw());
  return out;
}

}  // namespace quillmere
