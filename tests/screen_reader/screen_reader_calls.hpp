// Shorthands for ScreenReader's script methods and for what the JAWS stand-in heard.
#pragma once
#include <string>
#include <vector>

#include "engine_harness.hpp"
#include "jaws_stand_in_control.h"

namespace quillmere_test {

// Holds one ScreenReader object and sends each call through invoke, so setting path once switches
// the later calls to the other call path.
struct Reader {
  // A new Reader makes a new object, which knows nothing of what an earlier one learned from NVDA
  // or JAWS. Resetting this handle lets a test destroy the object early.
  ObjectRef object = make("ScreenReader");
  Path path = Path::Variant;

  Variant invoke(const std::string& method, const std::vector<Variant>& args = {}) const {
    return call(object, method, args, path);
  }
  bool is_available() const { return invoke("is_available").booleanize(); }
  bool try_path(const std::string& p) const { return invoke("try_path", {godot::String(p)}).booleanize(); }
  bool is_running() const { return invoke("is_running").booleanize(); }
  std::string which() const { return text(invoke("which")); }
  bool a_reader_is_on() const { return invoke("a_reader_is_on").booleanize(); }
  bool speak(const std::string& t, bool interrupt) const {
    return invoke("speak", {godot::String(t), interrupt}).booleanize();
  }
  bool speak_with_priority(const std::string& t, int priority) const {
    return invoke("speak_with_priority", {godot::String(t), priority}).booleanize();
  }
  bool has_priorities() const { return invoke("has_priorities").booleanize(); }
  // Kept as a number because there are three answers: 1, 0, and -1 for unknown.
  int64_t is_speaking() const { return invoke("is_speaking").to_int(); }
  void cancel() const { invoke("cancel"); }
  std::string last_error() const { return text(invoke("get_last_error")); }
};

// What the JAWS stand-in heard since the last take.
inline std::vector<std::string> take_jaws_heard() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < jaws_stand_in_heard_count(); ++i) lines.emplace_back(jaws_stand_in_heard(i));
  // Comes after the copying loop, since forgetting first would lose the lines unread.
  jaws_stand_in_forget_heard();
  return lines;
}

using Lines = std::vector<std::string>;

}  // namespace quillmere_test
