#include "sound_output/binaural_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace quillmere {

namespace {

// Raises a shared maximum. relaxed: only the value itself is handed over, nothing else with it.
template <class T>
void raise_to(std::atomic<T>& maximum, T value) {
  T current = maximum.load(std::memory_order_relaxed);
  while (value > current && !maximum.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

IPLAudioSettings mix_audio_settings() { return IPLAudioSettings{kMixSampleRate, kBlockFrames}; }

}  // namespace

int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1000;
}

bool render_clip_samples(const float* clip, size_t length, bool looping, double& position,
                         const std::atomic<double>& step, float gain, float* out, int count) {
  const double len = static_cast<double>(length);
  // relaxed: the pitch is a lone value; a change may land a block early or late.
  const double advance = step.load(std::memory_order_relaxed);
  double pos = position;
  for (int i = 0; i < count; ++i) {
    if (pos >= len) {
      if (!looping) {
        std::fill(out + i, out + count, 0.0f);
        position = pos;
        return true;
      }
      pos = std::fmod(pos, len);
    }
    const size_t i0 = static_cast<size_t>(pos);
    const float frac = static_cast<float>(pos - static_cast<double>(i0));
    const float a = clip[i0];
    const size_t next = i0 + 1 < length ? i0 + 1 : (looping ? 0 : length - 1);
    const float b = clip[next];
    out[i] = ((b - a) * frac + a) * gain;
    pos += advance;
  }
  position = pos;
  return false;
}

BinauralMix::BinauralMix() = default;

BinauralMix::~BinauralMix() { release_steam_objects(); }

IPLerror BinauralMix::create_context() {
  IPLContextSettings settings{};
  settings.version = kSteamAudioApiVersion;
  settings.logCallback = nullptr;
  settings.allocateCallback = nullptr;
  settings.freeCallback = nullptr;
  settings.simdLevel = IPL_SIMDLEVEL_SSE2;
  settings.flags = static_cast<IPLContextFlags>(0);
  const IPLerror status = iplContextCreate(&settings, &steam_context_);
  if (status != IPL_STATUS_SUCCESS) steam_context_ = nullptr;
  return status;
}

IPLerror BinauralMix::create_hrtf() {
  IPLAudioSettings audio = mix_audio_settings();
  IPLHRTFSettings settings{};
  settings.type = IPL_HRTFTYPE_DEFAULT;
  settings.sofaFileName = nullptr;
  settings.sofaData = nullptr;
  settings.sofaDataSize = 0;
  settings.volume = 1.0f;
  settings.normType = IPL_HRTFNORMTYPE_NONE;
  return iplHRTFCreate(steam_context_, &audio, &settings, &hrtf_);
}

IPLerror BinauralMix::create_effect(int slot) {
  IPLAudioSettings audio = mix_audio_settings();
  IPLBinauralEffectSettings settings{};
  settings.hrtf = hrtf_;
  return iplBinauralEffectCreate(steam_context_, &audio, &settings, &voices_[slot].binaural_effect);
}

IPLerror BinauralMix::allocate_buffer(MixBufferKind kind) {
  IPLAudioBuffer* buffer = &voice_buffer_;
  bool* allocated = &voice_buffer_allocated_;
  int channels = 1;
  if (kind == MixBufferKind::Binaural) {
    buffer = &binaural_buffer_;
    allocated = &binaural_buffer_allocated_;
    channels = 2;
  } else if (kind == MixBufferKind::Mix) {
    buffer = &mix_buffer_;
    allocated = &mix_buffer_allocated_;
    channels = 2;
  }
  const IPLerror status = iplAudioBufferAllocate(steam_context_, channels, kBlockFrames, buffer);
  // The mix renders through all three buffers: only a buffer that really holds samples counts.
  *allocated = status == IPL_STATUS_SUCCESS && buffer->data != nullptr;
  return *allocated ? IPL_STATUS_SUCCESS : (status != IPL_STATUS_SUCCESS ? status : IPL_STATUS_OUTOFMEMORY);
}

void BinauralMix::release_steam_objects() {
  for (VoiceSlot& v : voices_) {
    if (v.binaural_effect) iplBinauralEffectRelease(&v.binaural_effect);
    v.binaural_effect = nullptr;
    // No device runs now: a plain store is enough.
    v.state.store(VoiceState::Free, std::memory_order_relaxed);
    v.clip = nullptr;
    v.clip_length = 0;
    v.buffer_id = 0;
  }
  if (steam_context_) {
    if (voice_buffer_allocated_) iplAudioBufferFree(steam_context_, &voice_buffer_);
    voice_buffer_allocated_ = false;
    if (binaural_buffer_allocated_) iplAudioBufferFree(steam_context_, &binaural_buffer_);
    binaural_buffer_allocated_ = false;
    if (mix_buffer_allocated_) iplAudioBufferFree(steam_context_, &mix_buffer_);
    mix_buffer_allocated_ = false;
  }
  if (hrtf_) iplHRTFRelease(&hrtf_);
  hrtf_ = nullptr;
  if (steam_context_) iplContextRelease(&steam_context_);
  steam_context_ = nullptr;
}

int BinauralMix::claim_free_slot() {
  for (int i = 0; i < kVoiceSlots; ++i) {
    VoiceState expected = VoiceState::Free;
    // acquire: the device thread's last use of the slot (its release when it freed it) is complete
    // before we refill the slot's fields.
    if (voices_[i].state.compare_exchange_strong(expected, VoiceState::Held, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
      return i;
    }
  }
  return -1;
}

void BinauralMix::publish_params(int slot, IPLVector3 direction, float gain) {
  VoiceSlot& v = voices_[slot];
  VoiceParams& entry = v.params.writable();
  entry.direction = direction;
  entry.gain = gain;
  v.params.publish();
  v.gain_linear = gain;
}

void BinauralMix::start_voice(int slot) {
  // release: every field written while the slot was Held is visible to the device thread once it
  // sees Playing. An unconditional store: the device thread may have turned our Held into Free
  // meanwhile, and the claim must still complete (no other thread claims slots).
  voices_[slot].state.store(VoiceState::Playing, std::memory_order_release);
}

void BinauralMix::stop_voice(int slot) {
  VoiceState expected = VoiceState::Playing;
  // relaxed: the stop hands no data over; the device thread only stops rendering.
  voices_[slot].state.compare_exchange_strong(expected, VoiceState::Held, std::memory_order_relaxed);
}

int BinauralMix::reap_finished() {
  int count = 0;
  for (VoiceSlot& v : voices_) {
    VoiceState expected = VoiceState::Finished;
    // acquire: the device thread's release of Finished ends its use of the slot before we clear it.
    if (v.state.compare_exchange_strong(expected, VoiceState::Free, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      v.buffer_id = 0;
      v.clip = nullptr;
      v.clip_length = 0;
      ++count;
    }
  }
  return count;
}

int BinauralMix::active_count() const {
  int count = 0;
  for (const VoiceSlot& v : voices_) {
    // relaxed: a count for the scripts; no data is read on the strength of it.
    const VoiceState s = v.state.load(std::memory_order_relaxed);
    if (s == VoiceState::Playing || s == VoiceState::Finished) ++count;
  }
  return count;
}

bool BinauralMix::all_busy_or_finished() const { return active_count() == kVoiceSlots; }

void BinauralMix::set_master_gain_linear(float gain) {
  // relaxed: a lone value read once per block.
  master_gain_linear_.store(gain, std::memory_order_relaxed);
}

void BinauralMix::restart_for_new_device() {
  stats_.callbacks.store(0, std::memory_order_relaxed);
  stats_.late_callbacks.store(0, std::memory_order_relaxed);
  stats_.worst_gap_us.store(0, std::memory_order_relaxed);
  stats_.work_total_us.store(0, std::memory_order_relaxed);
  stats_.work_worst_us.store(0, std::memory_order_relaxed);
  stats_.frames_total.store(0, std::memory_order_relaxed);
  last_callback_us_ = 0;
  limiter_.restart();
}

void BinauralMix::forget_block() {
  block_frames_left_ = 0;
  block_position_ = 0;
}

void BinauralMix::serve_period(float* output, uint32_t frame_count, ClockUs clock) {
  const int64_t now = clock();
  if (last_callback_us_ != 0) {
    const int64_t gap = now - last_callback_us_;
    const int64_t period = static_cast<int64_t>(frame_count) * 1000000 / kMixSampleRate;
    // relaxed (all statistics): counters read by the scripts, publishing nothing else.
    if (gap > period * 3 / 2) stats_.late_callbacks.fetch_add(1, std::memory_order_relaxed);
    raise_to(stats_.worst_gap_us, static_cast<int32_t>(gap));
  }
  last_callback_us_ = now;
  stats_.callbacks.fetch_add(1, std::memory_order_relaxed);

  uint32_t done = 0;
  while (done < frame_count) {
    if (block_frames_left_ == 0) render_block();
    const uint32_t left = static_cast<uint32_t>(block_frames_left_);
    const uint32_t n = frame_count - done < left ? frame_count - done : left;
    std::memcpy(output + static_cast<size_t>(done) * kMixChannels, mix_block_ + block_position_ * kMixChannels,
                sizeof(float) * n * kMixChannels);
    block_position_ += static_cast<int32_t>(n);
    done += n;
    block_frames_left_ -= static_cast<int32_t>(n);
  }

  float peak = 0.0f;
  for (uint32_t i = 0; i < frame_count * kMixChannels; ++i) peak = std::fmax(peak, std::fabs(output[i]));
  raise_to(output_peak_, peak);

  const int64_t work = clock() - last_callback_us_;
  if (work >= 0) {
    stats_.work_total_us.fetch_add(work, std::memory_order_relaxed);
    stats_.frames_total.fetch_add(frame_count, std::memory_order_relaxed);
    raise_to(stats_.work_worst_us, static_cast<int32_t>(work));
  }
}

void BinauralMix::render_block() {
  for (int c = 0; c < kMixChannels; ++c) std::memset(mix_buffer_.data[c], 0, sizeof(float) * kBlockFrames);
  for (VoiceSlot& v : voices_) {
    // acquire: a voice seen Playing comes with every field the script thread filled before it.
    VoiceState s = v.state.load(std::memory_order_acquire);
    if (s == VoiceState::Held) {
      // release: our last reads of the slot (position, ring) finish before the script thread may
      // claim and refill it. A failure means play stored Playing meanwhile: next block.
      v.state.compare_exchange_strong(s, VoiceState::Free, std::memory_order_release, std::memory_order_relaxed);
    } else if (s == VoiceState::Playing) {
      if (v.is_stream) {
        render_stream_voice(v);
      } else {
        render_buffer_voice(v);
      }
    }
  }
  iplAudioBufferInterleave(steam_context_, &mix_buffer_, mix_block_);
  limit_block();
  block_frames_left_ = kBlockFrames;
  block_position_ = 0;
}

void BinauralMix::render_buffer_voice(VoiceSlot& v) {
  if (v.clip == nullptr || v.clip_length == 0) {
    // release: we are done with the slot; the reaper may clear it.
    v.state.store(VoiceState::Finished, std::memory_order_release);
    return;
  }
  const VoiceParams& params = v.params.newest();
  const bool ended = render_clip_samples(v.clip, v.clip_length, v.looping, v.play_position, v.step, params.gain,
                                         voice_buffer_.data[0], kBlockFrames);
  apply_effect_and_mix(v, params);
  // release: the block's reads of the clip are done before the reaper can let the clip go.
  if (ended) v.state.store(VoiceState::Finished, std::memory_order_release);
}

void BinauralMix::render_stream_voice(VoiceSlot& v) {
  const VoiceParams& params = v.params.newest();
  v.ring->pop_scaled(voice_buffer_.data[0], kBlockFrames, params.gain);
  apply_effect_and_mix(v, params);
}

void BinauralMix::apply_effect_and_mix(VoiceSlot& v, const VoiceParams& params) {
  IPLBinauralEffectParams effect{};
  effect.direction = params.direction;
  effect.interpolation = IPL_HRTFINTERPOLATION_BILINEAR;
  effect.spatialBlend = 1.0f;
  effect.hrtf = hrtf_;
  effect.peakDelays = nullptr;
  iplBinauralEffectApply(v.binaural_effect, &effect, &voice_buffer_, &binaural_buffer_);
  for (int c = 0; c < kMixChannels; ++c) {
    float* mix = mix_buffer_.data[c];
    const float* voice = binaural_buffer_.data[c];
    for (int k = 0; k < kBlockFrames; ++k) mix[k] += voice[k];
  }
}

void BinauralMix::limit_block() {
  // relaxed: a lone value, read once for the block.
  const float master = master_gain_linear_.load(std::memory_order_relaxed);
  float min_gain = 1.0f;
  int32_t limited = 0;
  int32_t clipped = 0;
  float left_peak = 0.0f;
  float right_peak = 0.0f;
  for (int f = 0; f < kBlockFrames; ++f) {
    float left = mix_block_[2 * f] * master;
    float right = mix_block_[2 * f + 1] * master;
    const float gain = limiter_.limit_frame(limiter_coefficients_, left, right);
    min_gain = std::fmin(min_gain, gain);
    if (gain < kLimitedMark) ++limited;
    clipped += hard_clip(left);
    clipped += hard_clip(right);
    mix_block_[2 * f] = left;
    mix_block_[2 * f + 1] = right;
    left_peak = std::fmax(left_peak, std::fabs(left));
    right_peak = std::fmax(right_peak, std::fabs(right));
  }
  // relaxed (all meters): counters read by the scripts, publishing nothing else.
  if (limited > 0) {
    limited_samples_.fetch_add(limited, std::memory_order_relaxed);
    const int32_t reduction = reduction_millidb(min_gain);
    if (reduction > limiter_max_reduction_.load(std::memory_order_relaxed)) {
      limiter_max_reduction_.store(reduction, std::memory_order_relaxed);
    }
  }
  if (clipped > 0) clipped_samples_.fetch_add(clipped, std::memory_order_relaxed);
  raise_to(left_peak_micro_, static_cast<int32_t>(left_peak * 1000000.0f));
  raise_to(right_peak_micro_, static_cast<int32_t>(right_peak * 1000000.0f));
}

float BinauralMix::take_output_peak() {
  // relaxed: the exchange itself keeps every raise either before or after the take; no peak is lost.
  return output_peak_.exchange(0.0f, std::memory_order_relaxed);
}

void BinauralMix::take_channel_peaks(int32_t& left_micro, int32_t& right_micro) {
  // relaxed: as take_output_peak.
  left_micro = left_peak_micro_.exchange(0, std::memory_order_relaxed);
  right_micro = right_peak_micro_.exchange(0, std::memory_order_relaxed);
}

}  // namespace quillmere
