// RawKeyboard: which physical keys are held, read through Raw Input on a hidden message-only window
// whose messages the engine's main loop dispatches; counts only while the game is in front.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/classes/ref_counted.hpp"

namespace quillmere {

class RawKeyboard : public godot::RefCounted {
  GDCLASS(RawKeyboard, godot::RefCounted)

 public:
  RawKeyboard();
  ~RawKeyboard();

  bool start();
  bool is_running() const;
  bool is_down(int virtual_key);
  int presses_seen() const;
  void count_typed_keys(bool on);

 protected:
  static void _bind_methods();

 private:
  // The message-only window and its window procedure, in the platform's own types (raw_keyboard.cpp).
  struct Window;

  std::unique_ptr<Window> window_;
  std::array<uint8_t, 256> key_down_{};
  int32_t press_count_ = 0;
  bool count_typed_ = false;
};

}  // namespace quillmere
