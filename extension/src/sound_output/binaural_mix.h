// BinauralMix: everything the playback device thread touches. 32 voice slots, each rendered through
// its own Steam Audio binaural effect, mixed in 256-frame blocks at 48 kHz, then master gain, limiter
// and meters. The script thread claims, fills, moves and stops voices; the device thread renders them.
// Every hand-over between the two is an atomic store, exchange or compare-exchange: the device thread
// never takes a lock, never waits and never allocates.
#pragma once

#include <phonon.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sound_output/mix_format.h"
#include "sound_output/mix_limiter.h"
#include "sound_output/stream_ring.h"
#include "sound_output/triple_buffer.h"

namespace quillmere {

inline constexpr uint32_t kSteamAudioApiVersion = (4u << 16) | (8u << 8) | 1u;  // 4.8.1

enum class VoiceState : int32_t {
  Free = 0,      // holds no voice; may be claimed
  Playing = 1,   // rendered every block
  Held = 2,      // being filled by the script thread, or asked to stop; the device thread frees it
  Finished = 3,  // a clip that ran out; silent until reaped
};

// What the device thread needs to place a voice: where it is heard from and how loud.
struct VoiceParams {
  IPLVector3 direction{0.0f, 0.0f, -1.0f};
  float gain = 1.0f;
};

struct VoiceSlot {
  std::atomic<VoiceState> state{VoiceState::Free};
  TripleBuffer<VoiceParams> params;
  float gain_linear = 1.0f;  // the gain last published; script thread only
  int32_t buffer_id = 0;
  float gain_db = 0.0f;
  IPLVector3 position{0.0f, 0.0f, 0.0f};
  uint32_t generation = 0;
  const float* clip = nullptr;  // the clip's samples (owned by the clip list), or none
  size_t clip_length = 0;
  std::unique_ptr<StreamRing> ring;  // made at the slot's first stream voice, kept from then on
  bool is_stream = false;
  float law_share = 1.0f;
  double play_position = 0.0;  // device thread while Playing
  std::atomic<double> step{1.0};
  bool looping = false;
  IPLBinauralEffect binaural_effect = nullptr;
};

// Voice handles for the scripts: the generation in bits 8 to 31, the slot in bits 0 to 7. Generations
// run 1 to 2^24 - 1 and start again at 1, so a handle is never 0 and reads as a negative int once the
// generation passes 2^23 - 1.
inline constexpr uint32_t kLastVoiceGeneration = 16777215;
inline constexpr int kVoiceSlotBits = 8;
inline int32_t voice_handle(uint32_t generation, int slot) {
  return static_cast<int32_t>((generation << kVoiceSlotBits) | static_cast<uint32_t>(slot));
}
inline uint32_t handle_generation(int32_t handle) { return static_cast<uint32_t>(handle) >> kVoiceSlotBits; }
inline uint32_t handle_slot(int32_t handle) {
  return static_cast<uint32_t>(handle) & ((1u << kVoiceSlotBits) - 1);
}
inline uint32_t following_generation(uint32_t generation) {
  return generation >= kLastVoiceGeneration ? 1 : generation + 1;
}

// Which of the three Steam Audio work buffers.
enum class MixBufferKind { Voice, Binaural, Mix };

// Renders one block of a clip voice's mono samples: linear interpolation at the voice's step, times
// gain. Returns true when the clip ran out (not looping); the rest of the block is then zeros.
bool render_clip_samples(const float* clip, size_t length, bool looping, double& position,
                         const std::atomic<double>& step, float gain, float* out, int count);

// Steady clock in microseconds.
int64_t steady_now_us();

class BinauralMix {
 public:
  using ClockUs = int64_t (*)();

  BinauralMix();
  ~BinauralMix();
  BinauralMix(const BinauralMix&) = delete;
  BinauralMix& operator=(const BinauralMix&) = delete;

  // ---- Steam Audio objects (script thread, while no device runs) ----
  IPLerror create_context();
  IPLerror create_hrtf();
  IPLerror create_effect(int slot);
  IPLerror allocate_buffer(MixBufferKind kind);
  // Releases effects (freeing every slot), buffers, HRTF and context, in that order.
  void release_steam_objects();
  IPLContext context() const { return steam_context_; }
  IPLHRTF hrtf() const { return hrtf_; }

  // ---- Voices (script thread) ----
  VoiceSlot& voice(int slot) { return voices_[slot]; }
  const VoiceSlot& voice(int slot) const { return voices_[slot]; }
  // Claims the first Free slot (it becomes Held); -1 when none is free.
  int claim_free_slot();
  // Publishes a voice's direction and linear gain for the device thread.
  void publish_params(int slot, IPLVector3 direction, float gain);
  // Hands a filled Held slot to the device thread.
  void start_voice(int slot);
  // Asks a Playing voice to stop; other states are left alone.
  void stop_voice(int slot);
  // Frees every Finished slot and forgets its clip; returns how many.
  int reap_finished();
  // Slots Playing or Finished.
  int active_count() const;
  bool all_busy_or_finished() const;
  void set_master_gain_linear(float gain);

  // ---- Device thread ----
  // One device period: hands out frames from the current block, rendering blocks as needed, and keeps
  // the callback statistics and the output peak.
  void serve_period(float* output, uint32_t frame_count, ClockUs clock);
  void render_block();
  const float* block() const { return mix_block_; }

  // ---- Device changes (while no callback of a served device runs) ----
  // A new device starts its statistics and the limiter afresh.
  void restart_for_new_device();
  // After a complete shutdown the next device starts with a fresh block.
  void forget_block();

  // ---- Meters (any thread) ----
  float take_output_peak();
  // Channel peaks since the last take, as millionths (truncated).
  void take_channel_peaks(int32_t& left_micro, int32_t& right_micro);

  struct CallbackStats {
    std::atomic<int32_t> callbacks{0};
    std::atomic<int32_t> late_callbacks{0};
    std::atomic<int32_t> worst_gap_us{0};
    std::atomic<int64_t> work_total_us{0};
    std::atomic<int32_t> work_worst_us{0};
    std::atomic<int64_t> frames_total{0};
  };
  const CallbackStats& stats() const { return stats_; }
  int32_t clipped_samples() const { return clipped_samples_.load(std::memory_order_relaxed); }
  int32_t limited_samples() const { return limited_samples_.load(std::memory_order_relaxed); }
  int32_t limiter_max_reduction_millidb() const { return limiter_max_reduction_.load(std::memory_order_relaxed); }

 private:
  void render_buffer_voice(VoiceSlot& v);
  void render_stream_voice(VoiceSlot& v);
  void apply_effect_and_mix(VoiceSlot& v, const VoiceParams& params);
  void limit_block();

  IPLContext steam_context_ = nullptr;
  IPLHRTF hrtf_ = nullptr;
  IPLAudioBuffer voice_buffer_{};     // 1 x 256: one voice's mono block
  IPLAudioBuffer binaural_buffer_{};  // 2 x 256: that voice through its effect
  IPLAudioBuffer mix_buffer_{};       // 2 x 256: the block's mix
  bool voice_buffer_allocated_ = false;
  bool binaural_buffer_allocated_ = false;
  bool mix_buffer_allocated_ = false;

  VoiceSlot voices_[kVoiceSlots];
  std::atomic<float> master_gain_linear_{1.0f};

  // Device thread only (restarted by device changes while no callback runs).
  MixLimiterCoefficients limiter_coefficients_;
  MixLimiter limiter_;
  int64_t last_callback_us_ = 0;  // 0: no callback since the device opened
  float mix_block_[kBlockFrames * kMixChannels] = {};
  int32_t block_frames_left_ = 0;
  int32_t block_position_ = 0;

  // Read by the script thread at any time.
  CallbackStats stats_;
  std::atomic<int32_t> clipped_samples_{0};
  std::atomic<int32_t> limited_samples_{0};
  std::atomic<int32_t> limiter_max_reduction_{0};  // thousandths of a dB; one writer
  std::atomic<int32_t> left_peak_micro_{0};
  std::atomic<int32_t> right_peak_micro_{0};
  std::atomic<float> output_peak_{0.0f};
};

}  // namespace quillmere
