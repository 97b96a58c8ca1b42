#include "sound_output/binaural_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmere {

namespace {

// Raises a shared maximum. relaxed: only the value itself is handed over, nothing else with it.
template <class T>
void raise_to(std::atomic<T>& maximum, T value) {
  T current = maximum.load(std::memory_order_relaxed);
  while (value > current && !maximum.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// The block-wide helpers below work four frames at a time where SSE2 is there (always, on both
// x86 builds) and one at a time otherwise, with the same IEEE operations either way.
static_assert(kBlockFrames % 4 == 0);

// mix[k] += add[k] over one block.
void add_into(float* mix, const float* add) {
#if defined(__SSE2__)
  for (int k = 0; k < kBlockFrames; k += 4) {
    _mm_storeu_ps(mix + k, _mm_add_ps(_mm_loadu_ps(mix + k), _mm_loadu_ps(add + k)));
  }
#else
  for (int k = 0; k < kBlockFrames; ++k) mix[k] += add[k];
#endif
}

// Both channels times the master gain, and each frame's peak (the larger magnitude) for the
// limiter. Returns whether every frame's peak stays within the limiter's ceiling (a sample that is
// not a number does not).
bool scale_and_find_peaks(const float* left_in, const float* right_in, float master, float* left, float* right,
                          float* peaks) {
#if defined(__SSE2__)
  const __m128 gains = _mm_set1_ps(master);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 ceiling = _mm_set1_ps(kLimiterCeiling);
  __m128 within = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (int k = 0; k < kBlockFrames; k += 4) {
    const __m128 l = _mm_mul_ps(_mm_loadu_ps(left_in + k), gains);
    const __m128 r = _mm_mul_ps(_mm_loadu_ps(right_in + k), gains);
    _mm_storeu_ps(left + k, l);
    _mm_storeu_ps(right + k, r);
    const __m128 l_abs = _mm_and_ps(l, magnitude);
    const __m128 r_abs = _mm_and_ps(r, magnitude);
    _mm_storeu_ps(peaks + k, _mm_max_ps(l_abs, r_abs));
    within = _mm_and_ps(within, _mm_and_ps(_mm_cmple_ps(l_abs, ceiling), _mm_cmple_ps(r_abs, ceiling)));
  }
  // Where every lane is within the ceiling no sample is a NaN, so the vector maximum equals fmax.
  return _mm_movemask_ps(within) == 0xf;
#else
  bool quiet = true;
  for (int k = 0; k < kBlockFrames; ++k) {
    left[k] = left_in[k] * master;
    right[k] = right_in[k] * master;
    const float l_abs = std::fabs(left[k]);
    const float r_abs = std::fabs(right[k]);
    peaks[k] = std::fmax(l_abs, r_abs);
    quiet = quiet && l_abs <= kLimiterCeiling && r_abs <= kLimiterCeiling;
  }
  return quiet;
#endif
}

// Interleaves both channels times gain (which leaves them within the ceiling, so neither the
// limiter's guard nor the hard clip acts) and finds each channel's peak magnitude.
void interleave_scaled(const float* left, const float* right, float gain, float* block, float& left_peak,
                       float& right_peak) {
  float l_peak = 0.0f;
  float r_peak = 0.0f;
#if defined(__SSE2__)
  const __m128 gains = _mm_set1_ps(gain);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 l_max = _mm_setzero_ps();
  __m128 r_max = _mm_setzero_ps();
  for (int k = 0; k < kBlockFrames; k += 4) {
    const __m128 l = _mm_mul_ps(_mm_loadu_ps(left + k), gains);
    const __m128 r = _mm_mul_ps(_mm_loadu_ps(right + k), gains);
    _mm_storeu_ps(block + 2 * k, _mm_unpacklo_ps(l, r));
    _mm_storeu_ps(block + 2 * k + 4, _mm_unpackhi_ps(l, r));
    l_max = _mm_max_ps(l_max, _mm_and_ps(l, magnitude));
    r_max = _mm_max_ps(r_max, _mm_and_ps(r, magnitude));
  }
  float lanes[4];
  _mm_storeu_ps(lanes, l_max);
  for (float x : lanes) l_peak = std::fmax(l_peak, x);
  _mm_storeu_ps(lanes, r_max);
  for (float x : lanes) r_peak = std::fmax(r_peak, x);
#else
  for (int k = 0; k < kBlockFrames; ++k) {
    const float l = left[k] * gain;
    const float r = right[k] * gain;
    block[2 * k] = l;
    block[2 * k + 1] = r;
    l_peak = std::fmax(l_peak, std::fabs(l));
    r_peak = std::fmax(r_peak, std::fabs(r));
  }
#endif
  left_peak = l_peak;
  right_peak = r_peak;
}

IPLAudioSettings mix_audio_settings() { return IPLAudioSettings{kMixSampleRate, kBlockFrames}; }

// One sample of a clip at a position below its end, exactly as the mix defines it: linear
// interpolation in 32-bit float towards the next sample (the first again when looping, the last
// held otherwise), times the voice's gain.
float clip_sample_at(const float* clip, size_t length, bool looping, double pos, float gain) {
  const size_t i0 = static_cast<size_t>(pos);
  const float frac = static_cast<float>(pos - static_cast<double>(i0));
  const float a = clip[i0];
  const size_t next = i0 + 1 < length ? i0 + 1 : (looping ? 0 : length - 1);
  const float b = clip[next];
  return ((b - a) * frac + a) * gain;
}

// The position advances by one double addition per sample, and that chain of additions would set
// the pace of the whole voice. Within one binade [2^e, 2^(e+1)) every double is a whole multiple of
// the same unit, so each addition of the same step rounds by the same amount (unless the step sits
// exactly half-way between two multiples, where ties-to-even alternates): the positions there are
// start + k x increment, with every product and sum exact. A run is the stretch of positions that
// stays inside the binade of its start and below a limit; its samples need no addition chain and no
// branch per sample.
struct PositionRun {
  double start = 0.0;
  double increment = 0.0;
  int count = 0;  // 0: no run can start here; take one exact step instead
};

constexpr double kUnitPerBinadeTop = 0x1p-53;  // the unit of [2^e, 2^(e+1)) is 2^(e+1) x 2^-53

// The top of pos's binade: 2^(e+1) for pos in [2^e, 2^(e+1)). pos is a positive normal double.
double binade_top(double pos) {
  int exponent = 0;
  std::frexp(pos, &exponent);  // pos = m x 2^exponent, m in [0.5, 1)
  return std::ldexp(1.0, exponent);
}

PositionRun position_run(double pos, double advance, double limit, int most) {
  PositionRun run;
  // Zero, subnormal, non-finite or past the limit: no binade to run in.
  if (!(pos >= std::numeric_limits<double>::min() && pos < limit) || !std::isfinite(advance)) return run;
  const double top = binade_top(pos);
  const double increment = (pos + advance) - pos;  // exact: both lie within a factor of two (or the run is 1)
  const double unit = top * kUnitPerBinadeTop;
  if (!(increment >= 0.0) || std::fabs(advance - increment) == 0.5 * unit) return run;
  const double end = std::min(top, limit);
  run.start = pos;
  run.increment = increment;
  // The comparisons below are exact: a position inside the binade is computed without rounding,
  // and one outside it rounds to a value that still compares the same against end.
  int count = most;
  if (increment > 0.0) {
    const double estimate = std::ceil((end - pos) / increment);
    if (estimate < static_cast<double>(most)) count = std::max(1, static_cast<int>(estimate));
  }
  while (count > 1 && pos + static_cast<double>(count - 1) * increment >= end) --count;
  while (count < most && pos + static_cast<double>(count) * increment < end) ++count;
  run.count = count;
  return run;
}

// The samples of a run whose positions all lie below length - 1, so that the next sample is always
// i0 + 1. Four at a time: the positions, indices and fractions in double, the interpolation and gain
// in float, each operation the same IEEE operation as clip_sample_at's.
void interpolate_run(const float* clip, const PositionRun& run, float gain, float* out) {
  int k = 0;
#if defined(__SSE2__)
  const __m128d start = _mm_set1_pd(run.start);
  const __m128d increment = _mm_set1_pd(run.increment);
  const __m128 gains = _mm_set1_ps(gain);
  // Every position of the run and every sum of increments within it is exact, so the positions can
  // also be stepped by four increments at a time and still equal start + k x increment.
  __m128d pos01 = _mm_add_pd(start, _mm_mul_pd(_mm_set_pd(1.0, 0.0), increment));
  __m128d pos23 = _mm_add_pd(start, _mm_mul_pd(_mm_set_pd(3.0, 2.0), increment));
  const __m128d four_increments = _mm_mul_pd(_mm_set1_pd(4.0), increment);
  for (; k + 4 <= run.count; k += 4) {
    const __m128i i01 = _mm_cvttpd_epi32(pos01);
    const __m128i i23 = _mm_cvttpd_epi32(pos23);
    const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(pos01, _mm_cvtepi32_pd(i01))),
                                      _mm_cvtpd_ps(_mm_sub_pd(pos23, _mm_cvtepi32_pd(i23))));
    const int j0 = _mm_cvtsi128_si32(i01);
    const int j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i01, 1));
    const int j2 = _mm_cvtsi128_si32(i23);
    const int j3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i23, 1));
    // Each load takes a sample and its successor: [a0 b0 a1 b1] and [a2 b2 a3 b3]. (The pair loads
    // need only a float's alignment.)
    const __m128 none = _mm_setzero_ps();
    const __m128 ab01 = _mm_loadh_pi(_mm_loadl_pi(none, reinterpret_cast<const __m64*>(clip + j0)),
                                     reinterpret_cast<const __m64*>(clip + j1));
    const __m128 ab23 = _mm_loadh_pi(_mm_loadl_pi(none, reinterpret_cast<const __m64*>(clip + j2)),
                                     reinterpret_cast<const __m64*>(clip + j3));
    const __m128 a = _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps(ab01, ab23, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(out + k, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, a), frac), a), gains));
    pos01 = _mm_add_pd(pos01, four_increments);
    pos23 = _mm_add_pd(pos23, four_increments);
  }
#endif
  for (; k < run.count; ++k) {
    const double pos = run.start + static_cast<double>(k) * run.increment;
    const int i0 = static_cast<int>(pos);
    const float frac = static_cast<float>(pos - static_cast<double>(i0));
    const float a = clip[i0];
    const float b = clip[i0 + 1];
    out[k] = ((b - a) * frac + a) * gain;
  }
}

// Runs index the clip through 32-bit integers.
constexpr size_t kLongestRunClip = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         1000;
}

bool render_clip_samples(const float* clip, size_t length, bool looping, double& position,
                         const std::atomic<double>& step, float gain, float* out, int count) {
  const double len = static_cast<double>(length);
  // Below this every position has its successor inside the clip.
  const double run_limit = length <= kLongestRunClip ? len - 1.0 : 0.0;
  // relaxed: the pitch is a lone value; a change may land a block early or late.
  const double advance = step.load(std::memory_order_relaxed);
  double pos = position;
  int i = 0;
  while (i < count) {
    if (pos >= len) {
      if (!looping) {
        std::fill(out + i, out + count, 0.0f);
        position = pos;
        return true;
      }
      pos = std::fmod(pos, len);
    }
    const PositionRun run = position_run(pos, advance, run_limit, count - i);
    if (run.count > 0) {
      interpolate_run(clip, run, gain, out + i);
      i += run.count;
      // The last position of the run, then the next addition of the chain as it would have been.
      pos = (run.start + static_cast<double>(run.count - 1) * run.increment) + advance;
    } else {
      out[i] = clip_sample_at(clip, length, looping, pos, gain);
      pos += advance;
      ++i;
    }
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
  // The limiter reads both channels of mix_buffer_ and writes the interleaved block itself.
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
  for (int c = 0; c < kMixChannels; ++c) add_into(mix_buffer_.data[c], binaural_buffer_.data[c]);
}

void BinauralMix::limit_block() {
  // relaxed: a lone value, read once for the block.
  const float master = master_gain_linear_.load(std::memory_order_relaxed);
  float left[kBlockFrames];
  float right[kBlockFrames];
  float peaks[kBlockFrames];
  const bool quiet = scale_and_find_peaks(mix_buffer_.data[0], mix_buffer_.data[1], master, left, right, peaks);
  float min_gain = 1.0f;
  int32_t limited = 0;
  int32_t clipped = 0;
  float left_peak = 0.0f;
  float right_peak = 0.0f;
  if (quiet && limiter_.steady_when_quiet(limiter_coefficients_)) {
    // Nothing reaches the ceiling and the gain stands still: every frame is only scaled by it.
    limiter_.follow_quiet(limiter_coefficients_, peaks, kBlockFrames);
    const float gain = limiter_.gain;
    min_gain = gain;
    if (gain < kLimitedMark) limited = kBlockFrames;
    interleave_scaled(left, right, gain, mix_block_, left_peak, right_peak);
  } else {
    for (int f = 0; f < kBlockFrames; ++f) {
      float l = left[f];
      float r = right[f];
      const float gain = limiter_.limit_frame(limiter_coefficients_, l, r);
      min_gain = std::fmin(min_gain, gain);
      if (gain < kLimitedMark) ++limited;
      clipped += hard_clip(l);
      clipped += hard_clip(r);
      mix_block_[2 * f] = l;
      mix_block_[2 * f + 1] = r;
      left_peak = std::fmax(left_peak, std::fabs(l));
      right_peak = std::fmax(right_peak, std::fabs(r));
    }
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
