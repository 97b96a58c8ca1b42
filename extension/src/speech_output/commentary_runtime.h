// What one open CommentarySpeaker holds: the loaded ONNX Runtime, its four voice models, the voices,
// and the queues between the main thread and the synthesis worker. Shared by the speaker service
// (commentary_speaker.cpp) and the synthesis (commentary_synthesis.cpp); no engine types here, so the
// synthesis can be exercised on its own.
#pragma once
#include <onnxruntime_c_api.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {

// The ONNX Runtime API table asked for: newer runtimes still offer it, older ones refuse.
constexpr uint32_t kOrtApiVersion = 30;

struct VoiceStyle {
  std::vector<float> ttl;        // style of the text encoder and the vector estimator
  std::vector<int64_t> ttl_dims;
  std::vector<float> dp;         // style of the duration predictor
  std::vector<int64_t> dp_dims;
};

struct SpeechRequest {
  int32_t id = 0;
  std::string text;   // UTF-8
  std::string voice;  // UTF-8
  float speed = 1.2f;
  int32_t steps = 8;
};

struct SpeechResult {
  int32_t id = 0;
  std::vector<float> pcm;  // mono at the engine's sample rate; empty when synthesis failed
  int32_t ms = 0;          // synthesis time
  std::string error;       // UTF-8; empty on success
};

struct SpeakerEngine {
  HMODULE ort_library = nullptr;
  const OrtApi* ort_api = nullptr;
  OrtEnv* ort_env = nullptr;
  OrtMemoryInfo* cpu_memory = nullptr;
  OrtSession* duration_predictor = nullptr;
  OrtSession* text_encoder = nullptr;
  OrtSession* vector_estimator = nullptr;
  OrtSession* vocoder = nullptr;
  int32_t sample_rate = 44100;
  int32_t base_chunk_size = 512;
  int32_t chunk_compress_factor = 6;
  int32_t latent_dim = 24;
  std::vector<int64_t> indexer;  // entry i: token of code point i; negative: no token

  std::mutex mutex;  // guards voices, requests and results; stopping is set under it
  std::condition_variable wake;
  std::map<std::string, VoiceStyle> voices;
  std::deque<SpeechRequest> requests;
  std::deque<SpeechResult> results;
  // Set once, at teardown. The synthesis also reads it between model runs, without the lock, so that
  // a line of any length gives way within one run.
  std::atomic<bool> stopping{false};
  std::thread worker;
};

// A failed runtime call leaves its message in `error` and frees the status; true when it succeeded.
inline bool ort_succeeded(const OrtApi* api, OrtStatus* status, std::string& error) {
  if (!status) return true;
  error = api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  return false;
}

}  // namespace quillmere
