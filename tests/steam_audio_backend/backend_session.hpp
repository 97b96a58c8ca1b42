// A SteamAudioBackend made by the engine, as the scripts make it, and small helpers for its tests.
#pragma once

#include <gtest/gtest.h>
#include <phonon_test_control.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_harness.hpp"

namespace steam_tests {

using godot::Variant;
using godot::Vector3;
using quillmere_test::call;
using quillmere_test::ObjectRef;

inline Variant v(int64_t x) { return Variant(x); }
inline Variant vf(double x) { return Variant(x); }
inline Variant vb(bool x) { return Variant(x); }
inline Variant vs(const char* x) { return Variant(godot::String(x)); }
inline Variant vv(float x, float y, float z) { return Variant(Vector3(x, y, z)); }

// 16-bit little-endian PCM bytes.
inline godot::PackedByteArray pcm16(const std::vector<int16_t>& samples) {
  godot::PackedByteArray bytes;
  for (int16_t s : samples) {
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return bytes;
}

// A sine clip at 48 kHz, as 16-bit PCM.
inline godot::PackedByteArray sine16(double hz, int frames, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) s[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(6.283185307179586 * hz * i / 48000.0)));
  return pcm16(s);
}

// Waits (turning the engine's loop) until the condition holds or the generous limit passes; the
// limit only keeps a broken build from hanging, it is not a speed requirement.
inline bool eventually(const std::function<bool()>& condition, int limit_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    quillmere_test::engine().wait_ms(2);
  }
  return true;
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { phonon_test_reset(); }
  void TearDown() override {
    call(backend, "shutdown");
    phonon_test_reset();
  }
  void initialise() { ASSERT_TRUE(call(backend, "initialise", {vb(true)}).booleanize()) << error(); }
  std::string error() { return quillmere_test::text(call(backend, "get_last_error")); }
  godot::Dictionary status() { return quillmere_test::dict(call(backend, "get_status")); }
  int64_t clip(const godot::PackedByteArray& pcm, int rate = 48000, bool stereo = false, int bits = 16) {
    return call(backend, "create_buffer", {Variant(pcm), v(rate), vb(stereo), v(bits)}).to_int();
  }
  int64_t play(int64_t id, Vector3 at = Vector3(0, 0, -1), double gain_db = 0, double pitch = 1, bool loop = false) {
    return call(backend, "play", {v(id), Variant(at), vf(gain_db), vf(pitch), vb(loop)}).to_int();
  }
  // Lets the device thread serve at least n more periods, however loaded the machine is.
  void let_periods_pass(int n) {
    const int64_t until = status()["callbacks"].to_int() + n;
    EXPECT_TRUE(eventually([&] { return status()["callbacks"].to_int() >= until; }));
  }
  bool playing(int64_t handle) { return call(backend, "is_playing", {v(handle)}).booleanize(); }
  int64_t active() { return call(backend, "active_source_count").to_int(); }

  ObjectRef backend = quillmere_test::make("SteamAudioBackend");
};

}  // namespace steam_tests
