// One commentary line turned into mono PCM through the four voice models, and the pure steps it is
// made of (text to tokens, the request's seeded noise, the latent size, the cut and fade), which the
// tests check on their own. Runs on the speaker's worker thread only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech_output/commentary_runtime.h"

namespace quillmere {

// ---- text to tokens ----
// Code points of UTF-8 bytes, leniently: stray bytes are skipped, a cut-off sequence ends the text.
std::vector<char32_t> decode_utf8(std::string_view bytes);
// The voice needs a closing mark: true when the last byte (a space for an empty text) is none.
bool needs_end_punctuation(std::string_view text);
// The text as the models read it: end punctuation added when needed, in its language tags.
std::string tagged_text(std::string_view text);
// Token ids of the code points that the indexer knows; the others are dropped.
std::vector<int64_t> index_tokens(const std::vector<char32_t>& code_points, const std::vector<int64_t>& indexer);
std::vector<int64_t> text_to_tokens(std::string_view text, const std::vector<int64_t>& indexer);

// ---- lengths ----
// The spoken duration after the speed; speeds below 0.5 (or not a number) count as 0.5.
float duration_after_speed(float predicted, float speed);
// Samples of the spoken duration; 0 when the product is not a finite number in the 64-bit range.
int64_t wave_length(int32_t sample_rate, float duration);
// Latent frames of K samples for w samples: at least one.
int64_t latent_frames(int64_t wave_length, int64_t samples_per_frame);

// ---- the noise ----
uint64_t fnv1a_64(std::string_view bytes);
uint32_t fnv1a_32(std::string_view bytes);
// The generator seed of a request: its voice, "|", its text; the hash has the width of the build.
uint32_t noise_seed(std::string_view voice, std::string_view text);
// A pair of standard normal values from two generator words (polar method, single precision), or
// nothing when the words fall outside the unit circle (or on an axis) and must be drawn again.
std::optional<std::pair<float, float>> polar_pair(uint32_t u1, uint32_t u2);
// Fills `latent` in index order with normal values of a new generator seeded with `seed`. With
// `stop`, gives up (false) soon after it is set: a huge latent takes seconds to fill.
bool fill_noise(uint32_t seed, std::span<float> latent, const std::atomic<bool>* stop = nullptr);

// ---- the delivered samples ----
// Samples of the 15 ms fade at this rate.
size_t fade_length(int32_t sample_rate);
// The first min(max(w, 0), count) vocoder samples, faded out to 0 at their end.
std::vector<float> cut_and_fade(const float* wave, size_t count, int64_t wave_length, int32_t sample_rate);

// The whole synthesis of one request: fills `pcm` or `error` (both empty on entry).
bool synthesize(SpeakerEngine& engine, const SpeechRequest& request, std::vector<float>& pcm, std::string& error);

}  // namespace quillmere
