// RawKeyboard: which physical keys are held, read through Raw Input on a hidden message-only window
// whose messages the engine's main loop dispatches; counts only while the game is in front.
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>

#include "godot_cpp/class_db.hpp"
#include "godot_cpp/wrapped.hpp"

namespace quillmere {

class RawKeyboard : public godot::RefCounted {
  GDCLASS(RawKeyboard, godot::RefCounted)

 public:
  RawKeyboard() = default;
  ~RawKeyboard();

  bool start();
  bool is_running() const;
  bool is_down(int virtual_key);
  int presses_seen() const;
  void count_typed_keys(bool on);

 protected:
  static void _bind_methods();

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
  void take_record(const RAWKEYBOARD& key);

  HWND message_window = nullptr;
  std::array<uint8_t, 256> key_down{};
  int32_t press_count = 0;
  bool count_typed = false;
};

}  // namespace quillmere
