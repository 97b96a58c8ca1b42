// Steps that play the player at the keyboard:
//   {"simulate": "game_to_front"}             the game's own window comes to the front
//   {"simulate": "other_program_to_front"}    the player switches to another program
//   {"simulate": "key_down", "args": [vk]}    a key struck (again while held: an auto-repeat)
//   {"simulate": "key_up", "args": [vk]}      a key released
// The records reach the extension when the main loop next runs (a "wait_ms" step).
#include <windows.h>

#include "simulation_steps.hpp"
#include "windows_simulation.h"

using godot::Variant;

namespace {

const HANDLE kKeyboardDevice = reinterpret_cast<HANDLE>(0x2c0045);

HWND game_window() {
  static const HWND window = windows_simulation_create_window_of_this_process(reinterpret_cast<LPCWSTR>(u"GameWindow"));
  return window;
}

HWND other_program_window() {
  static const HWND window = windows_simulation_create_window(reinterpret_cast<LPCWSTR>(u"OtherProgram"));
  return window;
}

Variant key(const std::vector<Variant>& args, USHORT flags) {
  if (args.empty()) return Variant(false);
  return Variant(windows_simulation_raw_key(static_cast<USHORT>(args[0].to_int()), flags, kKeyboardDevice) != 0);
}

godot_host::SimulationStepRegistration game_to_front("game_to_front", [](const std::vector<Variant>&) {
  windows_simulation_set_foreground_window(game_window());
  return Variant();
});
godot_host::SimulationStepRegistration other_to_front("other_program_to_front", [](const std::vector<Variant>&) {
  windows_simulation_set_foreground_window(other_program_window());
  return Variant();
});
godot_host::SimulationStepRegistration key_down("key_down", [](const std::vector<Variant>& a) { return key(a, RI_KEY_MAKE); });
godot_host::SimulationStepRegistration key_up("key_up", [](const std::vector<Variant>& a) { return key(a, RI_KEY_BREAK); });

}  // namespace
