// The NVDA controller client as a program sees it: five entry points taking UTF-16 text and
// answering a 32-bit status, 0 for success. This one speaks to no one: it answers as the test asks
// and records what it was asked to say. Builds can leave entry points out (NVDA_STAND_IN_WITHOUT_*)
// to stand for older or damaged clients.
#include <utf16_text.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nvda_stand_in_control.h"

#if defined(_WIN32) && !defined(_WIN64)
#define NVDA_CALL __stdcall
#else
#define NVDA_CALL
#endif
#if defined(_WIN32)
#define NVDA_EXPORT extern "C" __declspec(dllexport)
#else
#define NVDA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr uint32_t kInvalidParameter = 87;

struct Answers {
  bool running = true;
  uint32_t speak_text = 0;
  uint32_t cancel_speech = 0;
  uint32_t speak_ssml = 0;
  uint32_t is_speaking = 0;
  bool speaking = false;
};

struct State {
  std::mutex lock;
  Answers answers;
  std::vector<std::string> heard;
};

State& state() {
  static State s;
  return s;
}

// Records one call and gives the status it answers: the chosen one while NVDA runs.
uint32_t heard(const std::string& line, uint32_t Answers::*answer) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.heard.push_back(line);
  return s.answers.running ? s.answers.*answer : NVDA_STAND_IN_NOT_RUNNING;
}

}  // namespace

NVDA_EXPORT uint32_t NVDA_CALL nvdaController_testIfRunning(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.answers.running ? 0 : NVDA_STAND_IN_NOT_RUNNING;
}

#ifndef NVDA_STAND_IN_WITHOUT_SPEAK_TEXT
NVDA_EXPORT uint32_t NVDA_CALL nvdaController_speakText(const char16_t* text) {
  if (!text) return kInvalidParameter;
  return heard("speakText " + windows_stand_in::utf8_from_utf16(text), &Answers::speak_text);
}
#endif

NVDA_EXPORT uint32_t NVDA_CALL nvdaController_cancelSpeech(void) {
  return heard("cancelSpeech", &Answers::cancel_speech);
}

#ifndef NVDA_STAND_IN_WITHOUT_PRIORITIES
NVDA_EXPORT uint32_t NVDA_CALL nvdaController_speakSsml(const char16_t* ssml, int32_t symbol_level, int32_t priority,
                                                        int32_t asynchronous) {
  if (!ssml) return kInvalidParameter;
  return heard("speakSsml " + windows_stand_in::utf8_from_utf16(ssml) + " symbols=" + std::to_string(symbol_level) +
                   " priority=" + std::to_string(priority) + " async=" + std::to_string(asynchronous),
               &Answers::speak_ssml);
}

NVDA_EXPORT uint32_t NVDA_CALL nvdaController_isSpeaking(uint8_t* speaking) {
  if (!speaking) return kInvalidParameter;
  const uint32_t status = heard("isSpeaking", &Answers::is_speaking);
  // Written whatever the status, so a caller that reads the flag after a failure is caught.
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  *speaking = s.answers.speaking ? 1 : 0;
  return status;
}
#endif

NVDA_EXPORT void nvda_stand_in_reset(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answers = Answers{};
  s.heard.clear();
}

NVDA_EXPORT void nvda_stand_in_set_running(int running) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answers.running = running != 0;
}

NVDA_EXPORT int nvda_stand_in_set_answer(const char* entry_name, uint32_t status) {
  const std::string name = entry_name ? entry_name : "";
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (name == "nvdaController_speakText") {
    s.answers.speak_text = status;
  } else if (name == "nvdaController_cancelSpeech") {
    s.answers.cancel_speech = status;
  } else if (name == "nvdaController_speakSsml") {
    s.answers.speak_ssml = status;
  } else if (name == "nvdaController_isSpeaking") {
    s.answers.is_speaking = status;
  } else {
    return 0;
  }
  return 1;
}

NVDA_EXPORT void nvda_stand_in_set_speaking(int speaking) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answers.speaking = speaking != 0;
}

NVDA_EXPORT size_t nvda_stand_in_heard_count(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.heard.size();
}

// The line stays valid until the record is changed.
NVDA_EXPORT const char* nvda_stand_in_heard(size_t index) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return index < s.heard.size() ? s.heard[index].c_str() : "";
}

NVDA_EXPORT void nvda_stand_in_forget_heard(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.heard.clear();
}
