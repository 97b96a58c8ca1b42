// The per-voice signal path of a binaural effect: one delay line shared by
// both ears, a fractional delay, a level and a head-shadow shelf per ear, and
// a glide of every parameter across each block.
#pragma once

#include "spherical_head.h"

namespace phonon_stand_in {

struct BlockTargets {
    EarTarget ears[kEarCount];
    float spatial_blend = 1.0f;  // 1 binaural, 0 the dry mono in both ears
};

class BinauralRenderer {
public:
    // line: memory of line_length(sampling_rate, frame_size) floats, owned by
    // the caller and kept for the renderer's life.
    BinauralRenderer(int sampling_rate, int frame_size, float* line);

    static int line_length(int sampling_rate, int frame_size);

    const SphericalHead& head() const { return head_; }
    int frame_size() const { return frame_size_; }
    float* line() const { return line_; }

    // Forgets all earlier audio and the previous block's targets.
    void reset();

    // Renders frames (1 to frame_size) samples: the mean of the input channels
    // into left and right, moving every parameter from the previous block's
    // targets to these. Returns whether the renderer still holds sound.
    // Allocation-free.
    bool render(const float* const* input_channels, int input_channel_count, int frames,
                const BlockTargets& targets, float* left, float* right);

private:
    struct EarState {
        EarTarget last;     // targets reached at the end of the previous block
        float input_1 = 0;  // shelf input one sample ago
        float output_1 = 0; // shelf output one sample ago
    };

    void take_input(const float* const* input_channels, int input_channel_count, int frames);
    void render_ears(int frames, const BlockTargets& targets, float blend_from, float blend_to, float* left,
                     float* right);
    void keep_history(int frames);
    bool holds_sound() const;

    SphericalHead head_;
    int frame_size_;
    int history_;  // samples kept from earlier blocks ahead of the current one
    float* line_;  // history_ samples, then the current block
    EarState ears_[kEarCount];
    float last_blend_ = 1.0f;
    bool has_previous_ = false;
};

// The Lagrange weights' constant divisors as multiplications, since they run twice
// for every output sample: by a half exactly, by a sixth to within the last bit.
inline constexpr float kLagrangeHalf = 0.5f;
inline constexpr float kLagrangeSixth = 1.0f / 6.0f;

// The sample delay_samples (>= 1, fractional) before now, by 4-point Lagrange
// interpolation; reads now[-floor(delay) - 2] to now[-floor(delay) + 1].
inline float read_delayed(const float* now, float delay_samples) {
    const int whole = static_cast<int>(delay_samples);
    const float f = delay_samples - static_cast<float>(whole);
    const float newer = now[-whole + 1];
    const float at = now[-whole];
    const float older = now[-whole - 1];
    const float oldest = now[-whole - 2];
    const float w_newer = -f * (f - 1.0f) * (f - 2.0f) * kLagrangeSixth;
    const float w_at = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) * kLagrangeHalf;
    const float w_older = -(f + 1.0f) * f * (f - 2.0f) * kLagrangeHalf;
    const float w_oldest = (f + 1.0f) * f * (f - 1.0f) * kLagrangeSixth;
    return w_newer * newer + w_at * at + w_older * older + w_oldest * oldest;
}


}  // namespace phonon_stand_in
