// The engine host: loads the extension library as the engine would and runs a call script of JSON
// lines against it, printing one JSON line per step (and one per line the extension printed).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "godot_engine/engine.hpp"
#include "json_values.hpp"
#include "simulation_steps.hpp"

using godot::Variant;
using godot_engine::Engine;
using godot_engine::ObjectRef;
using nlohmann::json;

namespace godot_host {

std::map<std::string, SimulationStep>& simulation_steps() {
  static std::map<std::string, SimulationStep> steps;
  return steps;
}

namespace {

std::string folder_of_this_program() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

void emit(const json& line) {
  std::cout << line.dump() << "\n";
  std::cout.flush();
}

void flush_prints() {
  for (const auto& p : Engine::get().take_prints()) {
    const char* key = p.kind == godot_engine::PrintRecord::ERROR     ? "print_error"
                      : p.kind == godot_engine::PrintRecord::WARNING ? "warning"
                                                                     : "print";
    emit({{key, p.text}});
  }
}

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
      method["return"] = m.has_return ? describe_type(m.return_value) : json{{"type", "void"}};
      methods.push_back(method);
    }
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

class ScriptRunner {
 public:
  // A step's arguments; {"kept": "name"} stands for the value an earlier step kept under that name.
  std::vector<Variant> arguments_of(const json& step) const {
    std::vector<Variant> args;
    if (!step.contains("args")) return args;
    for (const json& a : step.at("args")) {
      if (a.is_object() && a.contains("kept")) {
        auto it = kept_.find(a.at("kept").get<std::string>());
        if (it == kept_.end()) throw std::runtime_error("nothing kept as " + a.at("kept").get<std::string>());
        args.push_back(it->second);
      } else {
        args.push_back(variant_from_json(a));
      }
    }
    return args;
  }

  // A step's result; with "keep": "name" it is kept for later steps, and the line names it instead of
  // printing it (kept values are typically large, such as decoded audio).
  json result_json(const json& step, const Variant& value) {
    if (!step.contains("keep")) return {{"ok", json_from_variant(value)}};
    const std::string name = step.at("keep").get<std::string>();
    kept_[name] = value;
    return {{"ok", {{"kept", name}, {"type", Variant::get_type_name(value.get_type())}}}};
  }

  json outcome_json(const json& step, const godot_engine::CallOutcome& outcome) {
    if (!outcome.ok()) return {{"error", outcome.error}};
    return result_json(step, outcome.value);
  }

  json run(const json& step) {
    Engine& engine = Engine::get();
    if (step.contains("new")) {
      ObjectRef object = engine.create(step.at("new").get<std::string>());
      if (!object) return {{"error", "cannot create " + step.at("new").get<std::string>()}};
      const std::string name = step.value("as", step.at("new").get<std::string>());
      objects_[name] = object;
      return {{"ok", {{"String", object.to_string()}}}};
    }
    if (step.contains("call")) {
      auto it = objects_.find(step.at("call").get<std::string>());
      if (it == objects_.end()) return {{"error", "no object called " + step.at("call").get<std::string>()}};
      const bool typed = step.value("path", std::string("variant")) == "ptr";
      const std::string method = step.at("method").get<std::string>();
      return outcome_json(step, typed ? engine.ptrcall(it->second, method, arguments_of(step))
                                      : engine.call(it->second, method, arguments_of(step)));
    }
    if (step.contains("static")) {
      const bool typed = step.value("path", std::string("variant")) == "ptr";
      return outcome_json(step, engine.call_static(step.at("static").get<std::string>(), step.at("method").get<std::string>(),
                                             arguments_of(step), typed));
    }
    if (step.contains("free")) {
      if (!objects_.erase(step.at("free").get<std::string>())) return {{"error", "no object to free"}};
      return {{"ok", {{"nil", nullptr}}}};
    }
    if (step.contains("wait_ms")) {
      const int ms = step.at("wait_ms").get<int>();
      for (int waited = 0; waited < ms; waited += 10) {
        engine.wait_ms(std::min(10, ms - waited));
        flush_prints();
      }
      return {{"ok", {{"nil", nullptr}}}};
    }
    if (step.contains("simulate")) {
      auto& steps = simulation_steps();
      auto it = steps.find(step.at("simulate").get<std::string>());
      if (it == steps.end()) return {{"error", "no simulation step " + step.at("simulate").get<std::string>()}};
      return result_json(step, it->second(arguments_of(step)));
    }
    if (step.contains("shutdown")) {
      objects_.clear();
      engine.shutdown();
      json names = json::array();
      for (const auto& n : engine.unregistered()) names.push_back({{"String", n}});
      return {{"ok", {{"Array", names}}}};
    }
    return {{"error", "unknown step"}};
  }

  void release_all() { objects_.clear(); }

 private:
  std::map<std::string, ObjectRef> objects_;
  std::map<std::string, Variant> kept_;
};

int run_script(std::istream& in) {
  ScriptRunner runner;
  std::string line;
  int failures = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#') continue;
    json result;
    try {
      result = runner.run(json::parse(line));
    } catch (const std::exception& e) {
      result = {{"error", std::string("bad step: ") + e.what()}};
    }
    flush_prints();
    if (result.contains("error")) ++failures;
    emit(result);
  }
  runner.release_all();
  flush_prints();
  return failures;
}

bool parse_version(const std::string& text, GDExtensionGodotVersion& version) {
  unsigned major = 0, minor = 0, patch = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &patch) < 2) return false;
  version.major = major;
  version.minor = minor;
  version.patch = patch;
  return true;
}

int usage() {
  std::cerr << "usage: godot_host [--extension LIB] [--dump-extension-api FILE] [--engine-version X.Y.Z]\n"
               "                  [--hide-interface NAME]... [--godot-4-0-table] [--entry SYMBOL]\n"
               "                  [--highest-level N] [SCRIPT.jsonl | -]\n";
  return 2;
}

}  // namespace
}  // namespace godot_host

int main(int argc, char** argv) {
  using namespace godot_host;
  std::string extension = folder_of_this_program() + "/" + QUILLMERE_DEFAULT_EXTENSION;
  std::string dump_file, script, entry = "quillmere_audio_library_init";
  godot_engine::EngineOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--extension") extension = next();
    else if (a == "--dump-extension-api") dump_file = next();
    else if (a == "--engine-version") {
      if (!parse_version(next(), options.version)) return usage();
    } else if (a == "--hide-interface") options.hidden_functions.insert(next());
    else if (a == "--godot-4-0-table") options.legacy_4_0_table = true;
    else if (a == "--entry") entry = next();
    else if (a == "--highest-level") options.highest_level = std::atoi(next().c_str());
    else if (a == "--help" || a == "-h") return usage();
    else if (!a.empty() && a[0] == '-' && a != "-") return usage();
    else script = a;
  }
  Engine& engine = Engine::get();
  engine.configure(options);
  const bool loaded = engine.load(extension, entry);
  flush_prints();
  if (!loaded) {
    emit({{"error", "the extension library was refused"}});
    return 1;
  }
  if (!dump_file.empty()) {
    std::ofstream out(dump_file);
    out << extension_api().dump(2) << "\n";
    if (!out) {
      emit({{"error", "cannot write " + dump_file}});
      return 1;
    }
  }
  int failures = 0;
  if (script == "-") {
    failures = run_script(std::cin);
  } else if (!script.empty()) {
    std::ifstream in(script);
    if (!in) {
      emit({{"error", "cannot read " + script}});
      return 1;
    }
    failures = run_script(in);
  }
  engine.shutdown();
  flush_prints();
  return failures == 0 ? 0 : 3;
}
