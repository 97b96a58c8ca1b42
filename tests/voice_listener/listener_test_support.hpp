// Shared steps of the VoiceListener tests: opening on a fixture folder, utterances, waiting for the
// transcription thread.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "engine_harness.hpp"
#include "godot_engine/dynamic_library.hpp"
#include "recording_whisper.hpp"

namespace voice_listener_test {

using namespace quillmere_test;

constexpr int kRate = 16000;

// Under ThreadSanitizer the uninstrumented whisper library runs some hundred times slower; the
// listener's own threading is covered there through the recording stand-in instead.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
const std::string kSpeechDir = SPEECH_DIR;
const std::string kModel = kSpeechDir + "/model.bin";
const std::string kRecordingDir = std::string(FIXTURES_DIR) + "/recording";
const std::string kOldBackendDir = std::string(FIXTURES_DIR) + "/old_backend";
const std::string kNotWhisperDir = std::string(FIXTURES_DIR) + "/not_whisper";

inline godot::String S(const std::string& s) { return godot::String(s.c_str()); }

inline bool open(const ObjectRef& l, const std::string& folder, const std::string& model, int threads = 2) {
  return call(l, "open", {S(folder), S(model), threads}).booleanize();
}

// n samples of a tone that never reads exactly zero.
inline godot::PackedFloat32Array utterance(int n) {
  godot::PackedFloat32Array samples;
  samples.resize(n);
  for (int i = 0; i < n; ++i) samples[i] = 0.25f + 0.125f * static_cast<float>((i % 16) - 8) / 8.0f + 0.01f;
  return samples;
}

inline bool hear(const ObjectRef& l, int n, const std::string& language = "", const std::string& prompt = "") {
  return call(l, "hear", {utterance(n), S(language), S(prompt)}).booleanize();
}

inline int state_of(const ObjectRef& l) { return static_cast<int>(call(l, "state").to_int()); }

// The state once the transcription thread has finished (a guard, not a timing check).
inline int settled_state(const ObjectRef& l) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (state_of(l) == 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return state_of(l);
}

template <typename Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The controls of the recording whisper.dll that a listener opened from kRecordingDir.
// A library file opened by the test itself, and its exports.
struct OpenedLibrary {
  explicit OpenedLibrary(const std::string& path) : handle(godot_engine::open_library(path)) {}
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;
  ~OpenedLibrary() {
    if (handle) godot_engine::close_library(handle);
  }
  template <typename F>
  F get(const char* name) const {
    return reinterpret_cast<F>(godot_engine::library_symbol(handle, name));
  }
  void* handle;
};

struct RecordingWhisper : OpenedLibrary {
  RecordingWhisper() : OpenedLibrary(kRecordingDir + "/whisper.dll") {}
  const RecordingWhisperLog& log() const { return *get<decltype(&recording_whisper_log)>("recording_whisper_log")(); }
  void hold(bool held) const { get<decltype(&recording_whisper_hold)>("recording_whisper_hold")(held); }
  void wait_entered(int calls) const {
    get<decltype(&recording_whisper_wait_entered)>("recording_whisper_wait_entered")(calls);
  }
  void fail_with(int code) const { get<decltype(&recording_whisper_fail_with)>("recording_whisper_fail_with")(code); }
};

}  // namespace voice_listener_test
