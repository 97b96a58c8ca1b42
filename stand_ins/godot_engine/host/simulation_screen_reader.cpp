// Simulation steps for the screen readers a player may run: NVDA (its controller client stand-in
// beside the host, the same file the extension loads), JAWS (its window and automation object), and
// the system's screen-reader flag.
#include <string>
#include <vector>

#include "file_paths.hpp"
#include "jaws_stand_in_control.h"
#include "nvda_stand_in.hpp"
#include "simulation_steps.hpp"
#include "windows_simulation.h"

namespace {

// The file name is resolved against the program's own folder, so the result does not depend on the
// current working directory.
std::string beside_host(const std::string& file) {
  return godot_host::utf8_from_path(godot_host::folder_of_this_program() / file);
}

// The client is built on the first call rather than at program start, because the registrations
// below are themselves constructed during static initialisation. The three NVDA steps share this
// one instance, so what nvda_start sets up is what nvda_spoken later reads.
const nvda_stand_in::Client& nvda() {
  static const nvda_stand_in::Client client(beside_host(QUILLMERE_NVDA_CLIENT_FILE));
  return client;
}

godot::Array lines_of(const std::vector<std::string>& lines) {
  godot::Array out;
  for (const auto& line : lines) out.push_back(godot::Variant(godot::String(line)));
  return out;
}

std::vector<std::string> jaws_heard() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < jaws_stand_in_heard_count(); ++i) lines.emplace_back(jaws_stand_in_heard(i));
  return lines;
}

// A missing argument counts as false, so screen_reader_flag without arguments clears the flag.
bool first_flag(const std::vector<godot::Variant>& args) { return !args.empty() && args[0].booleanize(); }

using godot_host::SimulationStepRegistration;

// Each of these constants exists for its constructor, which stores the lambda in the
// simulation_steps() map under the given name; registering a second step under the same name would
// replace the first.
const SimulationStepRegistration nvda_start("nvda_start", [](const std::vector<godot::Variant>&) {
  nvda().reset();
  nvda().set_running(true);
  return godot::Variant();
});
const SimulationStepRegistration nvda_stop("nvda_stop", [](const std::vector<godot::Variant>&) {
  nvda().set_running(false);
  return godot::Variant();
});
const SimulationStepRegistration nvda_spoken("nvda_spoken", [](const std::vector<godot::Variant>&) {
  return godot::Variant(lines_of(nvda().heard()));
});
const SimulationStepRegistration jaws_start("jaws_start", [](const std::vector<godot::Variant>&) {
  jaws_stand_in_set_installed(1);
  jaws_stand_in_set_running(1);
  return godot::Variant();
});
// Only the running mark is cleared. The installed mark set by jaws_start stays, which leaves JAWS
// present on the system but not running.
const SimulationStepRegistration jaws_stop("jaws_stop", [](const std::vector<godot::Variant>&) {
  jaws_stand_in_set_running(0);
  return godot::Variant();
});
const SimulationStepRegistration jaws_spoken("jaws_spoken", [](const std::vector<godot::Variant>&) {
  return godot::Variant(lines_of(jaws_heard()));
});
const SimulationStepRegistration screen_reader_flag("screen_reader_flag", [](const std::vector<godot::Variant>& args) {
  windows_simulation_set_screen_reader_flag(first_flag(args) ? 1 : 0);
  return godot::Variant();
});

}  // namespace
