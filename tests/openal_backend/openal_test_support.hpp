// Clips and waiting for the OpenALBackend tests.
#pragma once
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "engine_harness.hpp"

namespace quillmere_test {

// A sine tone as OpenAL's PCM bytes: 8-bit unsigned or 16-bit signed little-endian, interleaved.
inline godot::PackedByteArray tone_pcm(int frames, int rate, bool stereo, int bits, float amplitude = 0.5f,
                                       float hz = 440.0f) {
  godot::PackedByteArray pcm;
  const int channels = stereo ? 2 : 1;
  for (int i = 0; i < frames; ++i) {
    const float v = amplitude * std::sin(6.2831853f * hz * static_cast<float>(i) / static_cast<float>(rate));
    for (int c = 0; c < channels; ++c) {
      if (bits == 8) {
        pcm.push_back(static_cast<uint8_t>(std::lround(128.0f + 127.0f * v)));
      } else {
        const int16_t s = static_cast<int16_t>(std::lround(32767.0f * v));
        pcm.push_back(static_cast<uint8_t>(s & 0xFF));
        pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
    }
  }
  return pcm;
}

// Polls until the condition holds; the bound only keeps a broken build from hanging the suite.
template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quillmere_test
