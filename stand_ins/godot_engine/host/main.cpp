// The engine host: loads the extension library as the engine would and runs a call script of JSON
// lines against it, printing one JSON line per step (and one per line the extension printed).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "call_script.hpp"
#include "file_paths.hpp"
#include "godot_engine/engine.hpp"
#include "simulation_steps.hpp"

using godot::Variant;
using godot_engine::Engine;
using nlohmann::json;

namespace godot_host {

// The map is built on the first call, so registration objects at namespace scope in other files
// can use it before main() starts, in whatever order they are initialized.
std::map<std::string, SimulationStep>& simulation_steps() {
  static std::map<std::string, SimulationStep> steps;
  return steps;
}

namespace {

// An empty text means there is no width to show; describe_type() then leaves out "meta".
const char* width_mark(GDExtensionClassMethodArgumentMetadata m) {
  switch (m) {
    case GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32: return "int32";
    case GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64: return "int64";
    case GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT: return "float";
    case GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE: return "double";
    default: return "";
  }
}

json describe_type(const godot_engine::ArgumentRecord& a) {
  json t = {{"type", Variant::get_type_name(static_cast<Variant::Type>(a.type))}};
  if (*width_mark(a.metadata)) t["meta"] = width_mark(a.metadata);
  return t;
}

// Collects what the loaded extension registered, class by class, so it must run after a successful
// load.
json extension_api() {
  json classes = json::array();
  for (const auto& cls : Engine::get().classes()) {
    json methods = json::array();
    for (const auto& m : cls.methods) {
      json args = json::array();
      for (const auto& a : m.arguments) {
        json arg = describe_type(a);
        arg["name"] = a.name;
        args.push_back(arg);
      }
      json method = {{"name", m.name}, {"arguments", args}, {"is_const", m.is_const()}, {"is_static", m.is_static()},
                     {"default_arguments", m.default_argument_count}};
      // A method without a return value gets the type "void", so "return" is present for every
      // method.
      method["return"] = m.has_return ? describe_type(m.return_value) : json{{"type", "void"}};
      methods.push_back(method);
    }
    // "creatable" needs all three conditions: a class that is not virtual, not abstract and has a
    // function to create instances.
    classes.push_back({{"name", cls.name},
                       {"parent", cls.parent},
                       {"creatable", !cls.info.is_virtual && !cls.info.is_abstract && cls.info.create_instance_func},
                       {"exposed", static_cast<bool>(cls.info.is_exposed)},
                       {"properties", cls.properties},
                       {"signals", cls.signals},
                       {"constants", cls.constants},
                       {"methods", methods}});
  }
  return {{"classes", classes}};
}

bool parse_version(const std::string& text, GDExtensionGodotVersion& version) {
  unsigned major = 0, minor = 0, patch = 0;
  // Two numbers are enough: "4.2" gives 4, 2, 0, while "4" is refused. On refusal the caller's
  // version is left unchanged.
  if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &patch) < 2) return false;
  version.major = major;
  version.minor = minor;
  version.patch = patch;
  return true;
}

int usage() {
  std::cerr << "usage: godot_host [--extension LIB] [--dump-extension-api FILE] [--engine-version X.Y.Z]\n"
               "                  [--hide-interface NAME]... [--godot-4-0-table] [--entry SYMBOL]\n"
               "                  [--highest-level N] [--transcript] [SCRIPT.jsonl | -]\n"
               "  --transcript  also write a readable account of each step to the standard error\n";
  // Exit code 2 marks a wrong command line. main() uses 1 when the library, dump file or script
  // cannot be used, and 3 when steps failed.
  return 2;
}

}  // namespace
}  // namespace godot_host

int main(int argc, char** argv) {
  using namespace godot_host;
  // The default library is looked for beside the program rather than in the working folder;
  // --extension replaces it.
  std::string extension = utf8_from_path(folder_of_this_program() / QUILLMERE_DEFAULT_EXTENSION);
  std::string dump_file, script, entry = "quillmere_audio_library_init";
  godot_engine::EngineOptions options;
  bool transcript = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument and moves i past it, so the loop does not read it as an option.
    // At the end of the line it gives an empty text, which --engine-version answers with the
    // usage.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--extension") extension = next();
    else if (a == "--dump-extension-api") dump_file = next();
    else if (a == "--engine-version") {
      if (!parse_version(next(), options.version)) return usage();
    } else if (a == "--hide-interface") options.hidden_functions.insert(next());
    else if (a == "--godot-4-0-table") options.legacy_4_0_table = true;
    else if (a == "--entry") entry = next();
    else if (a == "--highest-level") options.highest_level = std::atoi(next().c_str());
    else if (a == "--transcript") transcript = true;
    else if (a == "--help" || a == "-h") return usage();
    else if (!a.empty() && a[0] == '-' && a != "-") return usage();
    else script = a;
  }
  Engine& engine = Engine::get();
  // The options are set before load(), so the library is loaded under the chosen version and
  // interface table.
  engine.configure(options);
  const bool loaded = engine.load(extension, entry);
  // Flushed before the outcome is tested, so what the extension printed while loading comes ahead
  // of the refusal.
  flush_prints();
  if (!loaded) {
    emit({{"error", "the extension library was refused"}});
    return 1;
  }
  if (!dump_file.empty()) {
    std::ofstream out(dump_file);
    out << extension_api().dump(2) << "\n";
    // A file that could not be opened also leaves the stream failed, so this one test after
    // writing covers that case too.
    if (!out) {
      emit({{"error", "cannot write " + dump_file}});
      return 1;
    }
  }
  int failures = 0;
  ScriptOptions script_options;
  // The transcript goes to the standard error, which leaves the standard output as JSON lines
  // only.
  script_options.transcript = transcript ? &std::cerr : nullptr;
  if (script == "-") {
    // Standard input has no folder of its own, so relative paths are taken from the working
    // folder.
    script_options.folder = std::filesystem::current_path();
    failures = run_script(std::cin, script_options);
  } else if (!script.empty()) {
    std::ifstream in{std::filesystem::path(script)};
    if (!in) {
      emit({{"error", "cannot read " + script}});
      return 1;
    }
    // The script names its files relative to its own folder, so it runs from any working folder.
    script_options.name = script;
    // Made absolute first, because the parent of a bare "run.jsonl" is empty.
    script_options.folder = std::filesystem::absolute(std::filesystem::path(script)).parent_path();
    failures = run_script(in, script_options);
  }
  engine.shutdown();
  // Catches what the extension printed during the shutdown, after the script's own last flush.
  flush_prints();
  return failures == 0 ? 0 : 3;
}
