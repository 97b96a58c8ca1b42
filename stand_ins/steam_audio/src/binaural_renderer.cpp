#include "binaural_renderer.h"

#include <algorithm>
#include <cmath>

namespace phonon_stand_in {
namespace {

// Lagrange reads two samples older than the integer delay.
constexpr int kInterpolationTail = 2;
constexpr int kHistorySlack = 1;
// Smaller filter states are set to 0, so a silent voice costs no denormals
// and falls to exact silence.
constexpr float kDenormalFloor = 1e-15f;

float glide(float from, float to, float share) { return from + (to - from) * share; }

float flush_denormal(float value) { return std::fabs(value) < kDenormalFloor ? 0.0f : value; }

int history_for(const SphericalHead& head) {
    return static_cast<int>(std::ceil(head.longest_delay())) + kInterpolationTail + kHistorySlack;
}

}  // namespace

float read_delayed(const float* now, float delay_samples) {
    const int whole = static_cast<int>(delay_samples);
    const float f = delay_samples - static_cast<float>(whole);
    const float newer = now[-whole + 1];
    const float at = now[-whole];
    const float older = now[-whole - 1];
    const float oldest = now[-whole - 2];
    const float w_newer = -f * (f - 1.0f) * (f - 2.0f) / 6.0f;
    const float w_at = (f + 1.0f) * (f - 1.0f) * (f - 2.0f) / 2.0f;
    const float w_older = -(f + 1.0f) * f * (f - 2.0f) / 2.0f;
    const float w_oldest = (f + 1.0f) * f * (f - 1.0f) / 6.0f;
    return w_newer * newer + w_at * at + w_older * older + w_oldest * oldest;
}

BinauralRenderer::BinauralRenderer(int sampling_rate, int frame_size, float* line)
    : head_(sampling_rate), frame_size_(frame_size), history_(history_for(head_)), line_(line) {
    reset();
}

int BinauralRenderer::line_length(int sampling_rate, int frame_size) {
    return history_for(SphericalHead(sampling_rate)) + frame_size;
}

void BinauralRenderer::reset() {
    std::fill(line_, line_ + history_ + frame_size_, 0.0f);
    for (EarState& ear : ears_) {
        ear = EarState{};
    }
    last_blend_ = 1.0f;
    has_previous_ = false;
}

bool BinauralRenderer::render(const float* const* input_channels, int input_channel_count, int frames,
                              const BlockTargets& targets, float* left, float* right) {
    take_input(input_channels, input_channel_count, frames);
    const float blend_from = has_previous_ ? last_blend_ : targets.spatial_blend;
    render_ear(Ear::Left, frames, targets.ears[static_cast<int>(Ear::Left)], blend_from, targets.spatial_blend, left);
    render_ear(Ear::Right, frames, targets.ears[static_cast<int>(Ear::Right)], blend_from, targets.spatial_blend,
               right);
    last_blend_ = targets.spatial_blend;
    has_previous_ = true;
    keep_history(frames);
    return holds_sound();
}

void BinauralRenderer::take_input(const float* const* input_channels, int input_channel_count, int frames) {
    float* block = line_ + history_;
    const float share = 1.0f / static_cast<float>(input_channel_count);
    for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int channel = 0; channel < input_channel_count; ++channel) {
            sum += input_channels[channel][i];
        }
        block[i] = input_channel_count == 1 ? sum : sum * share;
    }
}

void BinauralRenderer::render_ear(Ear ear, int frames, const EarTarget& target, float blend_from, float blend_to,
                                  float* out) {
    EarState& state = ears_[static_cast<int>(ear)];
    const EarTarget from = has_previous_ ? state.last : target;
    const ShelfCoefficients& shelf = head_.shelf();
    const float lowest_delay = 1.0f;
    const float highest_delay = static_cast<float>(history_ - kInterpolationTail);
    const float* block = line_ + history_;
    const int centre = head_.centre_latency();
    const float step = 1.0f / static_cast<float>(frames);
    float input_1 = state.input_1;
    float output_1 = state.output_1;
    for (int i = 0; i < frames; ++i) {
        // Reaches the new targets at the block's last sample.
        const float share = static_cast<float>(i + 1) * step;
        const float delay = std::clamp(glide(from.delay_samples, target.delay_samples, share), lowest_delay,
                                       highest_delay);
        const float alpha = glide(from.shelf_alpha, target.shelf_alpha, share);
        const float gain = glide(from.gain, target.gain, share);
        const float blend = glide(blend_from, blend_to, share);
        const float delayed = read_delayed(block + i, delay);
        const float shaded =
            shelf.c0 * (delayed + input_1) + alpha * shelf.c1 * (delayed - input_1) - shelf.a1 * output_1;
        input_1 = delayed;
        output_1 = shaded;
        const float dry = block[i - centre];
        out[i] = blend * gain * shaded + (1.0f - blend) * dry;
    }
    state.input_1 = flush_denormal(input_1);
    state.output_1 = flush_denormal(output_1);
    state.last = target;
}

void BinauralRenderer::keep_history(int frames) {
    // Source lies after destination, so a forward copy is safe when they overlap.
    std::copy(line_ + frames, line_ + frames + history_, line_);
}

bool BinauralRenderer::holds_sound() const {
    for (const EarState& ear : ears_) {
        if (ear.input_1 != 0.0f || ear.output_1 != 0.0f) {
            return true;
        }
    }
    return std::any_of(line_, line_ + history_, [](float sample) { return sample != 0.0f; });
}

}  // namespace phonon_stand_in
