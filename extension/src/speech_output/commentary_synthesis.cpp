#include "speech_output/commentary_synthesis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <random>
#include <stdexcept>

#include "common/build_target.h"

namespace quillmere {

namespace {

// ---- text ----
constexpr std::string_view kEndPunctuation = ".!?;:,'\")";
constexpr std::string_view kLanguageOpen = "<en>";
constexpr std::string_view kLanguageClose = "</en>";

// ---- noise ----
constexpr uint64_t kFnv64OffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnv64Prime = 1099511628211ull;
constexpr uint32_t kFnv32OffsetBasis = 2166136261u;
constexpr uint32_t kFnv32Prime = 16777619u;
constexpr float kSmallSquareSum = 0.0001f;  // below it ln S loses precision: rescale the pair first
constexpr float kTwoLn2 = 1.3862944f;
constexpr size_t kNoiseValuesBetweenStopChecks = size_t{1} << 16;  // even: checked before a pair

// ---- lengths ----
constexpr float kSlowestSpeed = 0.5f;
// The most values one buffer of a line may hold: 16 Mi samples last over six minutes at 44.1 kHz, far
// beyond any spoken line, while a sample rate or model size near the top of the int range would ask
// for tens of gigabytes, which the system may grant and then fail to supply as they are filled.
constexpr int64_t kMostValuesInALineBuffer = int64_t{1} << 24;
constexpr const char* kLineTooLong = "the line is too long to synthesise in the memory available";
constexpr double kFadeSeconds = 0.015;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text to tokens

std::vector<char32_t> decode_utf8(std::string_view bytes) {
  std::vector<char32_t> code_points;
  size_t p = 0;
  while (p < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[p]);
    size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07;
    } else {
      ++p;  // a continuation byte without its lead, or a byte UTF-8 never uses
      continue;
    }
    if (p + length > bytes.size()) break;
    for (size_t k = 1; k < length; ++k) value = value * 64 + (static_cast<unsigned char>(bytes[p + k]) & 0x3F);
    code_points.push_back(value);
    p += length;
  }
  return code_points;
}

bool needs_end_punctuation(std::string_view text) {
  const char last = text.empty() ? ' ' : text.back();
  return kEndPunctuation.find(last) == std::string_view::npos;
}

std::string tagged_text(std::string_view text) {
  std::string tagged(kLanguageOpen);
  tagged += text;
  if (needs_end_punctuation(text)) tagged += '.';
  tagged += kLanguageClose;
  return tagged;
}

std::vector<int64_t> index_tokens(const std::vector<char32_t>& code_points, const std::vector<int64_t>& indexer) {
  std::vector<int64_t> tokens;
  tokens.reserve(code_points.size());
  for (const char32_t c : code_points)
    if (c < indexer.size() && indexer[c] >= 0) tokens.push_back(indexer[c]);
  return tokens;
}

std::vector<int64_t> text_to_tokens(std::string_view text, const std::vector<int64_t>& indexer) {
  return index_tokens(decode_utf8(tagged_text(text)), indexer);
}

// ---------------------------------------------------------------------------------------------
// Lengths

float duration_after_speed(float predicted, float speed) {
  const float divisor = speed >= kSlowestSpeed ? speed : kSlowestSpeed;  // NaN fails the comparison
  return predicted / divisor;
}

int64_t wave_length(int32_t sample_rate, float duration) {
  const float samples = static_cast<float>(sample_rate) * duration;
  // 2^63 is exact in single precision; every finite float below it truncates into int64.
  if (!(samples > -0x1p63f && samples < 0x1p63f)) return 0;
  return static_cast<int64_t>(samples);
}

int64_t latent_frames(int64_t wave_length, int64_t samples_per_frame) {
  // The rounded-up quotient, written so that it cannot overflow near the top of the range.
  return wave_length <= 0 ? 1 : (wave_length - 1) / samples_per_frame + 1;
}

// ---------------------------------------------------------------------------------------------
// The noise: the same voice and text give the same latent on every machine, so it is drawn with
// a generator whose output the C++ standard fixes and a normal method written out in single
// precision (std::normal_distribution differs between standard libraries).
//
// Single precision must mean single precision in every build: on i386 the arithmetic runs on SSE
// (-msse2 -mfpmath=sse, from the toolchain file), since the x87 unit keeps wider intermediates and
// rounds them whenever the compiler happens to spill a register.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float (SSE, not x87)");

uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = kFnv64OffsetBasis;
  for (const char b : bytes) hash = (hash ^ static_cast<unsigned char>(b)) * kFnv64Prime;
  return hash;
}

uint32_t fnv1a_32(std::string_view bytes) {
  uint32_t hash = kFnv32OffsetBasis;
  for (const char b : bytes) hash = (hash ^ static_cast<unsigned char>(b)) * kFnv32Prime;
  return hash;
}

uint32_t noise_seed(std::string_view voice, std::string_view text) {
  std::string bytes(voice);
  bytes += '|';
  bytes += text;
  if constexpr (build_target::kSeedHashBits == 64) {
    return static_cast<uint32_t>(fnv1a_64(bytes));  // its low 32 bits
  } else {
    return fnv1a_32(bytes);
  }
}

namespace {

// Each operation is its own statement so that every result is rounded to single precision, also
// where the compiler would otherwise keep wider intermediates.
float symmetric_unit(uint32_t word) {
  const float rounded = static_cast<float>(word);
  const float unit = rounded * 0x1p-32f;
  const float doubled = 2.0f * unit;
  return doubled - 1.0f;
}

float square_sum(float v1, float v2) {
  const float a = v1 * v1;
  const float b = v2 * v2;
  return a + b;
}

}  // namespace

std::optional<std::pair<float, float>> polar_pair(uint32_t u1, uint32_t u2) {
  float v1 = symmetric_unit(u1);
  float v2 = symmetric_unit(u2);
  float s = square_sum(v1, v2);
  if (!(s < 1.0f) || v1 == 0.0f || v2 == 0.0f) return std::nullopt;
  float lambda = 0.0f;
  if (s > kSmallSquareSum) {
    lambda = std::log(s);
  } else {
    const int e = std::ilogb(std::max(std::fabs(v1), std::fabs(v2)));
    v1 = std::ldexp(v1, -e);
    v2 = std::ldexp(v2, -e);
    s = square_sum(v1, v2);
    const float logarithm = std::log(s);
    const float rescale = static_cast<float>(e) * kTwoLn2;
    lambda = logarithm + rescale;
  }
  const float numerator = lambda * -2.0f;
  const float ratio = numerator / s;
  const float f = std::sqrt(ratio);
  const float first = f * v1;
  const float second = f * v2;
  return std::pair{first, second};
}

bool fill_noise(uint32_t seed, std::span<float> latent, const std::atomic<bool>* stop) {
  std::mt19937 generator(seed);
  for (size_t i = 0; i < latent.size(); i += 2) {
    if (stop && i % kNoiseValuesBetweenStopChecks == 0 && stop->load(std::memory_order_relaxed)) return false;
    std::optional<std::pair<float, float>> pair;
    while (!pair) {
      const auto u1 = static_cast<uint32_t>(generator());  // two statements: the draw order is fixed
      const auto u2 = static_cast<uint32_t>(generator());
      pair = polar_pair(u1, u2);
    }
    latent[i] = pair->first;
    if (i + 1 < latent.size()) latent[i + 1] = pair->second;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The delivered samples

size_t fade_length(int32_t sample_rate) {
  const double samples = static_cast<double>(sample_rate) * kFadeSeconds;
  return samples > 0.0 ? static_cast<size_t>(samples) : 0;
}

std::vector<float> cut_and_fade(const float* wave, size_t count, int64_t wave_length, int32_t sample_rate) {
  const size_t wanted = wave_length > 0 ? static_cast<size_t>(wave_length) : 0;
  const size_t n = std::min(wanted, count);
  std::vector<float> pcm(wave, wave + n);
  const size_t m = std::min(fade_length(sample_rate), n);
  for (size_t k = 0; k < m; ++k) {
    const float share = static_cast<float>(k + 1) / static_cast<float>(m);
    pcm[n - m + k] *= 1.0f - share;
  }
  return pcm;
}

// ---------------------------------------------------------------------------------------------
// The model runs

namespace {

// An output of a run, released when it goes out of scope (also on an early failure).
class OwnedValue {
 public:
  explicit OwnedValue(const OrtApi* api) : api_(api) {}
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue() { reset(); }
  void reset() {
    if (value_) api_->ReleaseValue(value_);
    value_ = nullptr;
  }
  OrtValue* get() const { return value_; }
  OrtValue** slot() {
    reset();
    return &value_;
  }

 private:
  const OrtApi* api_;
  OrtValue* value_ = nullptr;
};

// The inputs of one run: names and the tensors that wrap the request's buffers in place.
class RunInputs {
 public:
  explicit RunInputs(const OrtApi* api) : api_(api) {
    names_.reserve(kMostInputs);
    values_.reserve(kMostInputs);
  }
  RunInputs(const RunInputs&) = delete;
  RunInputs& operator=(const RunInputs&) = delete;
  ~RunInputs() { release(); }

  bool add_float(const char* name, std::vector<float>& data, const std::vector<int64_t>& shape, OrtMemoryInfo* memory,
                 std::string& error) {
    return add(name, data.data(), data.size() * sizeof(float), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, memory,
               error);
  }
  bool add_int64(const char* name, std::vector<int64_t>& data, const std::vector<int64_t>& shape,
                 OrtMemoryInfo* memory, std::string& error) {
    return add(name, data.data(), data.size() * sizeof(int64_t), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, memory,
               error);
  }

  // Runs the model for one output; the inputs are released whether the run succeeded or not.
  bool run(OrtSession* model, const char* output_name, OwnedValue& output, std::string& error) {
    OrtValue** slot = output.slot();
    const bool ran = ort_succeeded(
        api_, api_->Run(model, nullptr, names_.data(), values_.data(), values_.size(), &output_name, 1, slot), error);
    release();
    return ran;
  }

 private:
  static constexpr size_t kMostInputs = 7;  // the vector estimator's

  bool add(const char* name, void* data, size_t bytes, const std::vector<int64_t>& shape,
           ONNXTensorElementDataType type, OrtMemoryInfo* memory, std::string& error) {
    OrtValue* value = nullptr;
    if (!ort_succeeded(api_,
                       api_->CreateTensorWithDataAsOrtValue(memory, data, bytes, shape.data(), shape.size(), type,
                                                            &value),
                       error)) {
      release();
      return false;
    }
    names_.push_back(name);
    values_.push_back(value);
    return true;
  }

  void release() {
    for (OrtValue* value : values_) api_->ReleaseValue(value);
    values_.clear();
    names_.clear();
  }

  const OrtApi* api_;
  std::vector<const char*> names_;
  std::vector<OrtValue*> values_;
};

// What a run gave: its shape, element count and data, read as float.
struct FloatOutput {
  std::vector<int64_t> dims;
  size_t count = 0;
  const float* data = nullptr;
};

// The models must give float tensors with at least `least` values: anything else is refused here
// rather than read past its end.
bool read_float_output(const OrtApi* api, const OwnedValue& output, const char* name, size_t least, FloatOutput& out,
                       std::string& error) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (!ort_succeeded(api, api->GetTensorTypeAndShape(output.get(), &info), error)) return false;
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t rank = 0;
  bool ok = ort_succeeded(api, api->GetTensorElementType(info, &type), error) &&
            ort_succeeded(api, api->GetDimensionsCount(info, &rank), error);
  if (ok) {
    out.dims.assign(rank, 0);
    ok = ort_succeeded(api, api->GetDimensions(info, out.dims.data(), rank), error) &&
         ort_succeeded(api, api->GetTensorShapeElementCount(info, &out.count), error);
  }
  api->ReleaseTensorTypeAndShapeInfo(info);
  if (!ok) return false;
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    error = std::string(name) + " is not a float tensor";
    return false;
  }
  if (out.count < least) {
    error = std::string(name) + " holds too few values";
    return false;
  }
  void* data = nullptr;
  if (!ort_succeeded(api, api->GetTensorMutableData(output.get(), &data), error)) return false;
  out.data = static_cast<const float*>(data);
  return true;
}

bool numbers_fit(const SpeakerEngine& engine) {
  return engine.sample_rate > 0 && engine.base_chunk_size > 0 && engine.chunk_compress_factor > 0 &&
         engine.latent_dim > 0;
}

// The speaker is being closed: the line gives way at the next model run and is not delivered.
bool stop_asked(const SpeakerEngine& engine, std::string& error) {
  if (!engine.stopping.load(std::memory_order_acquire)) return false;
  error = "the speaker was closed";
  return true;
}

bool copy_voice(SpeakerEngine& engine, const std::string& name, VoiceStyle& style) {
  std::lock_guard lock(engine.mutex);
  const auto found = engine.voices.find(name);
  if (found == engine.voices.end()) return false;
  style = found->second;
  return true;
}

bool synthesize_line(SpeakerEngine& engine, const SpeechRequest& request, std::vector<float>& pcm,
                     std::string& error) {
  const OrtApi* api = engine.ort_api;
  OrtMemoryInfo* memory = engine.cpu_memory;

  VoiceStyle style;
  if (!copy_voice(engine, request.voice, style)) {
    error = "no voice called " + request.voice;
    return false;
  }
  std::vector<int64_t> tokens = text_to_tokens(request.text, engine.indexer);
  if (tokens.empty()) {
    error = "nothing to say";
    return false;
  }
  const auto token_count = static_cast<int64_t>(tokens.size());
  std::vector<float> text_mask(tokens.size(), 1.0f);
  const std::vector<int64_t> ids_shape{1, token_count};
  const std::vector<int64_t> text_mask_shape{1, 1, token_count};

  // Duration.
  float duration = 0.0f;
  {
    RunInputs inputs(api);
    OwnedValue output(api);
    FloatOutput predicted;
    if (!inputs.add_int64("text_ids", tokens, ids_shape, memory, error) ||
        !inputs.add_float("style_dp", style.dp, style.dp_dims, memory, error) ||
        !inputs.add_float("text_mask", text_mask, text_mask_shape, memory, error) ||
        !inputs.run(engine.duration_predictor, "duration", output, error) ||
        !read_float_output(api, output, "duration", 1, predicted, error))
      return false;
    duration = duration_after_speed(predicted.data[0], request.speed);
  }

  // Text encoder; its output is kept until the latent is ready.
  OwnedValue text_emb_output(api);
  {
    RunInputs inputs(api);
    if (!inputs.add_int64("text_ids", tokens, ids_shape, memory, error) ||
        !inputs.add_float("style_ttl", style.ttl, style.ttl_dims, memory, error) ||
        !inputs.add_float("text_mask", text_mask, text_mask_shape, memory, error) ||
        !inputs.run(engine.text_encoder, "text_emb", text_emb_output, error))
      return false;
  }

  // Lengths.
  if (!numbers_fit(engine)) {
    error = "the sample rate, chunk size, compress factor and latent size must all be above zero";
    return false;
  }
  const int64_t w = wave_length(engine.sample_rate, duration);
  const int64_t frame_samples = int64_t{engine.base_chunk_size} * engine.chunk_compress_factor;
  const int64_t frames = latent_frames(w, frame_samples);
  const int64_t channels = int64_t{engine.latent_dim} * engine.chunk_compress_factor;
  int64_t latent_values = 0;
  if (__builtin_mul_overflow(channels, frames, &latent_values) || latent_values > kMostValuesInALineBuffer ||
      w > kMostValuesInALineBuffer) {
    error = kLineTooLong;
    return false;
  }

  // Noise, masks and the text embedding's copy, all made once for every pass.
  std::vector<float> latent(static_cast<size_t>(latent_values));
  fill_noise(noise_seed(request.voice, request.text), latent, &engine.stopping);
  if (stop_asked(engine, error)) return false;
  std::vector<float> latent_mask(static_cast<size_t>(frames), 1.0f);
  const std::vector<int64_t> latent_shape{1, channels, frames};
  const std::vector<int64_t> latent_mask_shape{1, 1, frames};

  std::vector<float> text_emb;
  std::vector<int64_t> text_emb_shape;
  {
    FloatOutput embedding;
    if (!read_float_output(api, text_emb_output, "text_emb", 0, embedding, error)) return false;
    text_emb.assign(embedding.data, embedding.data + embedding.count);
    text_emb_shape = std::move(embedding.dims);
    text_emb_output.reset();
  }
  std::vector<float> total_step{static_cast<float>(request.steps)};
  std::vector<float> current_step{0.0f};
  const std::vector<int64_t> step_shape{1};

  // Vector estimator passes, each overwriting the latent with its output.
  for (int32_t pass = 0; pass < request.steps; ++pass) {
    if (stop_asked(engine, error)) return false;
    current_step[0] = static_cast<float>(pass);
    RunInputs inputs(api);
    OwnedValue output(api);
    FloatOutput denoised;
    if (!inputs.add_float("noisy_latent", latent, latent_shape, memory, error) ||
        !inputs.add_float("text_emb", text_emb, text_emb_shape, memory, error) ||
        !inputs.add_float("style_ttl", style.ttl, style.ttl_dims, memory, error) ||
        !inputs.add_float("text_mask", text_mask, text_mask_shape, memory, error) ||
        !inputs.add_float("latent_mask", latent_mask, latent_mask_shape, memory, error) ||
        !inputs.add_float("total_step", total_step, step_shape, memory, error) ||
        !inputs.add_float("current_step", current_step, step_shape, memory, error) ||
        !inputs.run(engine.vector_estimator, "denoised_latent", output, error) ||
        !read_float_output(api, output, "denoised_latent", latent.size(), denoised, error))
      return false;
    std::copy_n(denoised.data, latent.size(), latent.begin());
  }

  // Vocoder, cut and fade.
  if (stop_asked(engine, error)) return false;
  RunInputs inputs(api);
  OwnedValue output(api);
  FloatOutput wave;
  if (!inputs.add_float("latent", latent, latent_shape, memory, error) ||
      !inputs.run(engine.vocoder, "wav_tts", output, error) ||
      !read_float_output(api, output, "wav_tts", 0, wave, error))
    return false;
  pcm = cut_and_fade(wave.data, wave.count, w, engine.sample_rate);
  return true;
}

}  // namespace

bool synthesize(SpeakerEngine& engine, const SpeechRequest& request, std::vector<float>& pcm, std::string& error) {
  // A line too long for the memory the system has fails like one beyond the buffer limit.
  try {
    return synthesize_line(engine, request, pcm, error);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  pcm.clear();
  error = kLineTooLong;
  return false;
}

}  // namespace quillmere
