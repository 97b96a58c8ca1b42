#include "sound_output/voice_equaliser.h"

#include <cmath>
#include <vector>

namespace quillmere {

namespace {

constexpr double kTwoPi = 6.28318530717958;  // 2 pi to 14 decimals, as the filters were tuned with
constexpr double kSqrtTwo = 1.4142;
constexpr double kFullScale = 32768.0;
constexpr double kLargestSample = 32767.0 / 32768.0;

struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct BiquadState {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double run(const Biquad& f, double x) {
    const double y = f.b0 * x + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Audio EQ Cookbook high-pass, Q = sqrt(2) / 2, normalised by a0.
Biquad highpass(double hz, double rate) {
  const double w = hz * kTwoPi / rate;
  const double alpha = std::sin(w) / kSqrtTwo;
  const double a0 = 1 + alpha;
  Biquad f;
  f.b0 = (1 + std::cos(w)) * 0.5 / a0;
  f.b1 = -(1 + std::cos(w)) / a0;
  f.b2 = f.b0;
  f.a1 = (std::cos(w) * -2) / a0;
  f.a2 = (1 - alpha) / a0;
  return f;
}

// Audio EQ Cookbook peaking band, Q = 1, normalised by a0.
Biquad peaking(double hz, double db, double rate) {
  const double A = std::pow(10.0, db / 40.0);
  const double w0 = hz * kTwoPi / rate;
  const double alpha = std::sin(w0) * 0.5;
  const double a0 = 1 + alpha / A;
  Biquad f;
  f.b0 = (1 + alpha * A) / a0;
  f.b1 = (std::cos(w0) * -2) / a0;
  f.b2 = (1 - alpha * A) / a0;
  f.a1 = f.b1;
  f.a2 = (1 - alpha / A) / a0;
  return f;
}

bool highpass_on(const VoiceEqSettings& s) { return s.highpass_hz > 0.0f; }

bool peaking_on(const VoiceEqSettings& s) {
  // NaN differs from 0 and so counts as on; the band-edge test is made in 32-bit float.
  return !(s.peak_db == 0.0f) && s.peak_hz > 0.0f && static_cast<float>(s.rate) * 0.45f > s.peak_hz;
}

int16_t read_sample(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0]) | (static_cast<uint16_t>(p[1]) << 8));
}

}  // namespace

int16_t unit_to_pcm16(double v) {
  if (std::isnan(v)) return 0;
  if (v > kLargestSample) v = kLargestSample;
  if (v < -1.0) v = -1.0;
  return static_cast<int16_t>(std::lround(v * kFullScale));  // halves away from zero
}

size_t voice_eq_frames(size_t byte_count, bool stereo) { return byte_count / (stereo ? 4 : 2); }

bool voice_eq_applies(size_t byte_count, const VoiceEqSettings& settings) {
  return voice_eq_frames(byte_count, settings.stereo) >= 1 && settings.rate >= 1;
}

void voice_eq_filter(const uint8_t* in, size_t byte_count, const VoiceEqSettings& settings, uint8_t* out) {
  const size_t channels = settings.stereo ? 2 : 1;
  const size_t frames = voice_eq_frames(byte_count, settings.stereo);
  const bool use_highpass = highpass_on(settings);
  const bool use_peaking = peaking_on(settings);
  const double rate = settings.rate;
  const Biquad hp = use_highpass ? highpass(settings.highpass_hz, rate) : Biquad{};
  const Biquad pk = use_peaking ? peaking(settings.peak_hz, settings.peak_db, rate) : Biquad{};

  // The scale depends on the whole clip's peaks, so the filtered clip is held before it is written.
  std::vector<double> filtered(frames * channels);
  double in_peak = 0.0;
  double out_peak = 0.0;
  for (size_t c = 0; c < channels; ++c) {
    BiquadState hp_state;
    BiquadState pk_state;
    for (size_t f = 0; f < frames; ++f) {
      const size_t index = f * channels + c;
      const double x = read_sample(in + 2 * index) / kFullScale;
      in_peak = std::fmax(in_peak, std::fabs(x));
      const double h = use_highpass ? hp_state.run(hp, x) : x;
      const double p = use_peaking ? pk_state.run(pk, h) : h;
      filtered[index] = p;
      if (std::fabs(p) > out_peak) out_peak = std::fabs(p);  // NaN leaves the peak as it was
    }
  }
  const double scale = (out_peak > in_peak && out_peak > 0.0) ? in_peak / out_peak : 1.0;
  for (size_t i = 0; i < filtered.size(); ++i) {
    const uint16_t s = static_cast<uint16_t>(unit_to_pcm16(scale * filtered[i]));
    out[2 * i] = static_cast<uint8_t>(s & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
}

}  // namespace quillmere
