#include "binaural_renderer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

namespace phonon_stand_in {
namespace {

// Lagrange reads two samples older than the integer delay.
constexpr int kInterpolationTail = 2;
constexpr int kHistorySlack = 1;
// Smaller filter states are set to 0, so a silent voice costs no denormals
// and falls to exact silence.
constexpr float kDenormalFloor = 1e-15f;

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

namespace {

// One ear's parameters across a block: each glides from the previous block's value by span x share.
struct EarGlide {
    float delay_from, delay_span;
    float alpha_from, alpha_span;
    float gain_from, gain_span;
};

EarGlide ear_glide(const EarTarget& from, const EarTarget& to) {
    return EarGlide{from.delay_samples, to.delay_samples - from.delay_samples,
                    from.shelf_alpha,   to.shelf_alpha - from.shelf_alpha,
                    from.gain,          to.gain - from.gain};
}

// What one ear needs of samples first .. first + count - 1 before its shelf's recursion: the
// shelf's feed-forward terms (in this and the previous delayed input, input_1) and the level.
struct EarChunk {
    const float* block;  // the current block in the delay line
    int first;
    int count;
    float step;           // share of the glide per sample
    const float* blend;   // the chunk's spatial blends
    float lowest_delay, highest_delay;
    ShelfCoefficients shelf;
};

void prepare_ear(const EarChunk& c, const EarGlide& g, float& input_1, float* feed, float* level) {
    int j = 0;
#if defined(__SSE2__)
    // Four samples at a time, each operation the same IEEE operation as the one-at-a-time loop below.
    const __m128 step = _mm_set1_ps(c.step);
    const __m128 delay_from = _mm_set1_ps(g.delay_from), delay_span = _mm_set1_ps(g.delay_span);
    const __m128 alpha_from = _mm_set1_ps(g.alpha_from), alpha_span = _mm_set1_ps(g.alpha_span);
    const __m128 gain_from = _mm_set1_ps(g.gain_from), gain_span = _mm_set1_ps(g.gain_span);
    const __m128 lowest = _mm_set1_ps(c.lowest_delay), highest = _mm_set1_ps(c.highest_delay);
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 half = _mm_set1_ps(kLagrangeHalf), sixth = _mm_set1_ps(kLagrangeSixth);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 c0 = _mm_set1_ps(c.shelf.c0), c1 = _mm_set1_ps(c.shelf.c1);
    __m128 previous = _mm_set1_ps(input_1);
    for (; j + 4 <= c.count; j += 4) {
        const int i = c.first + j;
        const __m128 share = _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(i + 1, i + 2, i + 3, i + 4)), step);
        // The glided delay is finite, so max then min is std::clamp.
        const __m128 delay =
            _mm_min_ps(_mm_max_ps(_mm_add_ps(delay_from, _mm_mul_ps(delay_span, share)), lowest), highest);
        const __m128 alpha = _mm_add_ps(alpha_from, _mm_mul_ps(alpha_span, share));
        _mm_storeu_ps(level + j,
                      _mm_mul_ps(_mm_loadu_ps(c.blend + j), _mm_add_ps(gain_from, _mm_mul_ps(gain_span, share))));
        // read_delayed for four samples: each lane's four neighbours are one load, turned into four
        // vectors of oldest, older, at and newer.
        const __m128i whole = _mm_cvttps_epi32(delay);
        const __m128 f = _mm_sub_ps(delay, _mm_cvtepi32_ps(whole));
        alignas(16) int w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(w), whole);
        __m128 oldest = _mm_loadu_ps(c.block + i - w[0] - 2);
        __m128 older = _mm_loadu_ps(c.block + i + 1 - w[1] - 2);
        __m128 at = _mm_loadu_ps(c.block + i + 2 - w[2] - 2);
        __m128 newer = _mm_loadu_ps(c.block + i + 3 - w[3] - 2);
        _MM_TRANSPOSE4_PS(oldest, older, at, newer);
        const __m128 f_minus_1 = _mm_sub_ps(f, one);
        const __m128 f_minus_2 = _mm_sub_ps(f, two);
        const __m128 f_plus_1 = _mm_add_ps(f, one);
        const __m128 w_newer = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_xor_ps(f, sign), f_minus_1), f_minus_2), sixth);
        const __m128 w_at = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(f_plus_1, f_minus_1), f_minus_2), half);
        const __m128 w_older = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_xor_ps(f_plus_1, sign), f), f_minus_2), half);
        const __m128 w_oldest = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(f_plus_1, f), f_minus_1), sixth);
        const __m128 x = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(w_newer, newer), _mm_mul_ps(w_at, at)), _mm_mul_ps(w_older, older)),
            _mm_mul_ps(w_oldest, oldest));
        // Each lane's previous input: [last of the previous four, x0, x1, x2].
        const __m128 x_1 = _mm_move_ss(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 1, 0, 0)),
                                       _mm_shuffle_ps(previous, previous, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_storeu_ps(feed + j, _mm_add_ps(_mm_mul_ps(c0, _mm_add_ps(x, x_1)),
                                           _mm_mul_ps(_mm_mul_ps(alpha, c1), _mm_sub_ps(x, x_1))));
        previous = x;
    }
    if (j > 0) {
        input_1 = _mm_cvtss_f32(_mm_shuffle_ps(previous, previous, _MM_SHUFFLE(3, 3, 3, 3)));
    }
#endif
    for (; j < c.count; ++j) {
        const int i = c.first + j;
        const float share = static_cast<float>(i + 1) * c.step;
        const float delay = std::clamp(g.delay_from + g.delay_span * share, c.lowest_delay, c.highest_delay);
        const float alpha = g.alpha_from + g.alpha_span * share;
        level[j] = c.blend[j] * (g.gain_from + g.gain_span * share);
        const float x = read_delayed(c.block + i, delay);
        feed[j] = c.shelf.c0 * (x + input_1) + alpha * c.shelf.c1 * (x - input_1);
        input_1 = x;
    }
}

}  // namespace

// Each ear's shelf is a recursion only through its last output; everything else about a sample
// (the glides, the fractional delay, the shelf's feed-forward half, the levels) depends on that
// sample alone. So a chunk of samples is worked out first, free of the recursion and four at a
// time, and then both ears' recursions run side by side, each output one multiply-subtract from
// the previous.
void BinauralRenderer::render_ears(int frames, const BlockTargets& targets, float blend_from, float blend_to,
                                   float* left, float* right) {
    EarState& l = ears_[static_cast<int>(Ear::Left)];
    EarState& r = ears_[static_cast<int>(Ear::Right)];
    const EarTarget& l_to = targets.ears[static_cast<int>(Ear::Left)];
    const EarTarget& r_to = targets.ears[static_cast<int>(Ear::Right)];
    const EarGlide l_glide = ear_glide(has_previous_ ? l.last : l_to, l_to);
    const EarGlide r_glide = ear_glide(has_previous_ ? r.last : r_to, r_to);
    const float* block = line_ + history_;
    const int centre = head_.centre_latency();
    const float blend_span = blend_to - blend_from;
    const float a1 = head_.shelf().a1;
    float l_input_1 = l.input_1, l_output_1 = l.output_1;
    float r_input_1 = r.input_1, r_output_1 = r.output_1;

    constexpr int kChunk = 64;
    float blend[kChunk], dry[kChunk];
    float l_feed[kChunk], r_feed[kChunk];
    float l_level[kChunk], r_level[kChunk];
    EarChunk chunk{block, 0, 0, 1.0f / static_cast<float>(frames), blend, 1.0f,
                   static_cast<float>(history_ - kInterpolationTail), head_.shelf()};
    for (int first = 0; first < frames; first += kChunk) {
        chunk.first = first;
        chunk.count = std::min(kChunk, frames - first);
        for (int j = 0; j < chunk.count; ++j) {
            const int i = first + j;
            // Reaches the new targets at the block's last sample.
            const float share = static_cast<float>(i + 1) * chunk.step;
            blend[j] = blend_from + blend_span * share;
            dry[j] = (1.0f - blend[j]) * block[i - centre];
        }
        prepare_ear(chunk, l_glide, l_input_1, l_feed, l_level);
        prepare_ear(chunk, r_glide, r_input_1, r_feed, r_level);
        for (int j = 0; j < chunk.count; ++j) {
            l_output_1 = l_feed[j] - a1 * l_output_1;
            r_output_1 = r_feed[j] - a1 * r_output_1;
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
