// SteamAudioBackend's clips, voices and listener: decoding clips to the mix rate, claiming and filling
// voice slots for the device thread, each voice's direction and gain from the listener and the
// distance law, and the voice equaliser.
#include "sound_output/steam_audio_backend.h"

#include <cmath>
#include <exception>

#include "sound_output/binaural_mix.h"
#include "sound_output/clip_decoder.h"
#include "sound_output/distance_law.h"
#include "sound_output/steam_audio_listener.h"
#include "sound_output/voice_equaliser.h"

using namespace godot;

namespace quillmere {

namespace {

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

// A pitch that is not a positive number plays at the normal pitch. So does an endless one: its
// position would become infinite, and a looping voice's wrap of it not a number.
double pitch_step(float pitch) { return pitch > 0.0f && std::isfinite(pitch) ? static_cast<double>(pitch) : 1.0; }

}  // namespace

// ---------------------------------------------------------------- clips

int SteamAudioBackend::create_buffer(PackedByteArray pcm, int mix_rate, bool stereo, int bits_per_sample) {
  if (!require_initialised("create_buffer")) return 0;
  if (const char* problem = clip_format_problem(static_cast<size_t>(pcm.size()), mix_rate, bits_per_sample)) {
    report_error(problem);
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
