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
    render_ears(frames, targets, blend_from, targets.spatial_blend, left, right);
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

// Each ear's shelf is a recursion only through its last output; everything else about a sample
// (the glides, the fractional delay, the shelf's feed-forward half, the levels) depends on that
// sample alone. So a chunk of samples is worked out first, free of the recursion, and then both
// ears' recursions run side by side, each output one multiply-subtract from the previous.
void BinauralRenderer::render_ears(int frames, const BlockTargets& targets, float blend_from, float blend_to,
                                   float* left, float* right) {
    EarState& l = ears_[static_cast<int>(Ear::Left)];
    EarState& r = ears_[static_cast<int>(Ear::Right)];
    // Copies, so that the stores to left and right (which could alias anything) force no reloads.
    const EarTarget l_to = targets.ears[static_cast<int>(Ear::Left)];
    const EarTarget r_to = targets.ears[static_cast<int>(Ear::Right)];
    const EarTarget l_from = has_previous_ ? l.last : l_to;
    const EarTarget r_from = has_previous_ ? r.last : r_to;
    const ShelfCoefficients shelf = head_.shelf();
    const float lowest_delay = 1.0f;
    const float highest_delay = static_cast<float>(history_ - kInterpolationTail);
    const float* block = line_ + history_;
    const int centre = head_.centre_latency();
    const float step = 1.0f / static_cast<float>(frames);
    float l_input_1 = l.input_1, l_output_1 = l.output_1;
    float r_input_1 = r.input_1, r_output_1 = r.output_1;

    constexpr int kChunk = 64;
    float l_feed[kChunk], r_feed[kChunk];  // the shelf's terms in this and the previous input
    float l_level[kChunk], r_level[kChunk];
    float dry[kChunk];
    for (int first = 0; first < frames; first += kChunk) {
        const int count = std::min(kChunk, frames - first);
        for (int j = 0; j < count; ++j) {
            const int i = first + j;
            // Reaches the new targets at the block's last sample.
            const float share = static_cast<float>(i + 1) * step;
            const float blend = glide(blend_from, blend_to, share);
            dry[j] = (1.0f - blend) * block[i - centre];
            const float l_delay = std::clamp(glide(l_from.delay_samples, l_to.delay_samples, share), lowest_delay,
                                             highest_delay);
            const float r_delay = std::clamp(glide(r_from.delay_samples, r_to.delay_samples, share), lowest_delay,
                                             highest_delay);
            const float l_alpha = glide(l_from.shelf_alpha, l_to.shelf_alpha, share);
            const float r_alpha = glide(r_from.shelf_alpha, r_to.shelf_alpha, share);
            l_level[j] = blend * glide(l_from.gain, l_to.gain, share);
            r_level[j] = blend * glide(r_from.gain, r_to.gain, share);
            const float l_delayed = read_delayed(block + i, l_delay);
            const float r_delayed = read_delayed(block + i, r_delay);
            l_feed[j] = shelf.c0 * (l_delayed + l_input_1) + l_alpha * shelf.c1 * (l_delayed - l_input_1);
            r_feed[j] = shelf.c0 * (r_delayed + r_input_1) + r_alpha * shelf.c1 * (r_delayed - r_input_1);
            l_input_1 = l_delayed;
            r_input_1 = r_delayed;
        }
        for (int j = 0; j < count; ++j) {
            l_output_1 = l_feed[j] - shelf.a1 * l_output_1;
            r_output_1 = r_feed[j] - shelf.a1 * r_output_1;
            left[first + j] = l_level[j] * l_output_1 + dry[j];
            right[first + j] = r_level[j] * r_output_1 + dry[j];
        }
    }
    l.input_1 = flush_denormal(l_input_1);
    l.output_1 = flush_denormal(l_output_1);
    r.input_1 = flush_denormal(r_input_1);
    r.output_1 = flush_denormal(r_output_1);
    l.last = l_to;
    r.last = r_to;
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
