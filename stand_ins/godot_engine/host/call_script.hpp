// Runs a call script against the loaded extension: one JSON step a line, one JSON line out per step
// (and one per line the extension printed).
#pragma once
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

namespace godot_host {

struct ScriptOptions {
  std::string name = "-";                    // how failures name the script
  std::filesystem::path folder;              // {"path": ...} values resolve from here
  std::ostream* transcript = nullptr;        // the readable account, when asked for
};

// Returns how many steps failed: a step that could not be carried out, or a result that is not the
// one the step is marked to expect.
int run_script(std::istream& in, const ScriptOptions& options);

// One JSON line to the standard output; text that is not valid UTF-8 is shown with replacement
// characters rather than stopping the host.
void emit(const nlohmann::json& line);
// The lines the extension printed since the last call, as JSON lines (and in the transcript).
void flush_prints(std::ostream* transcript = nullptr);

}  // namespace godot_host
