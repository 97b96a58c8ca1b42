/*
 * Reads a call script line by line, turns each step into a call on the engine or a simulation
 * step, and writes the outcome to the standard output as one JSON line. Arguments go from typed
 * JSON to Variants, and results come back the same way to be compared with what the step expects.
 * Objects, kept values and failures live in one ScriptRunner for the whole script, so a step can
 * use what an earlier one made. A failing step is recorded and the script goes on. What the
 * extension printed is flushed before the step's own result.
 */
#include "call_script.hpp"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "godot_engine/engine.hpp"
#include "json_values.hpp"
#include "simulation_steps.hpp"
#include "transcript.hpp"

using godot::Variant;
using godot_engine::Engine;
using godot_engine::ObjectRef;
using nlohmann::json;

namespace godot_host {

namespace {

// A step marked "within_ms" is asked again at this interval until its result is as expected.
constexpr int kPollMs = 10;
// Dictionaries with more keys than this are shown one key a line in the transcript.
constexpr size_t kInlineKeys = 8;

// Without the replace handler, dump() throws on text that is not valid UTF-8. The indent of -1
// keeps the value on one line, as the line-based output needs.
std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// What a step is marked to expect of its result: "expect" (must equal) or "expect_not" (must differ),
// each a typed value, compared in the typed form the host prints.
struct Expectation {
  bool equal = true;
  json value;
};

// The expected value is turned into a Variant and back so that it takes the form a result has:
// {"path": "a.wav"} becomes a String with the full path, and a Vector3 component of 0.1 is
// narrowed to 32 bits. If both marks are present, "expect" is used. A malformed value throws
// before the step is run.
std::optional<Expectation> expectation_of(const json& step, const std::filesystem::path& folder) {
  for (const auto& [key, equal] : {std::pair{"expect", true}, std::pair{"expect_not", false}})
    if (step.contains(key)) return Expectation{equal, json_from_variant(variant_from_json(step.at(key), folder))};
  return std::nullopt;
}

// An empty text means the mark is met. NaN matches an expected NaN here, because both are the JSON
// text "nan" by now.
std::string unmet(const Expectation& e, const json& result) {
  if ((result == e.value) == e.equal) return "";
  return e.equal ? "the result is " + dumped(result) + ", not the expected " + dumped(e.value)
                 : "the result is " + dumped(result) + ", which it was expected not to be";
}

class ScriptRunner {
 public:
  explicit ScriptRunner(const ScriptOptions& options) : options_(options) {}

  // One line of the script; comments and blank lines are passed over (comments go to the transcript).
  void run_line(const std::string& line, int line_number) {
    // "\r" counts as blank, so an empty line in a file with Windows line ends is skipped too.
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) return;
    if (line[start] == '#') {
      transcribe(line.substr(start));
      return;
    }
    ++steps_;
    json step, result;
    // Stands until describe() succeeds, so a line that does not parse still gets a usable failure
    // text.
    std::string what = "unreadable step";
    const std::string where = "line " + std::to_string(line_number) + ", ";
    std::string failure;
    try {
      step = json::parse(line);
      what = describe(step);
      const std::optional<Expectation> expected = expectation_of(step, options_.folder);
      const std::string problem = run_until_met(step, expected, result);
      // The error is added beside "ok", so the printed line shows both the actual result and why
      // it was not accepted.
      if (!problem.empty()) result["error"] = failure = where + what + ": " + problem;
    } catch (const std::exception& e) {
      // Bad JSON, a missing field or an unknown value type ends only this step. The failure text
      // is still empty here and is filled in below from this error.
      result = {{"error", std::string("bad step: ") + e.what()}};
    }
    // Done after the catch, so prints come out ahead of the result even when the step threw.
    flush_prints(options_.transcript);
    if (result.contains("error") && failure.empty()) failure = where + what + ": " + dumped(result.at("error"));
    if (!failure.empty()) failures_.push_back(failure);
    transcribe_step(line_number, what, step, result, failure);
    emit(result);
  }

  void finish() {
    // The objects go first, so that anything printed while they are released is still caught by
    // the flush below.
    objects_.clear();
    flush_prints(options_.transcript);
    if (!options_.transcript) return;
    std::ostream& out = *options_.transcript;
    if (failures_.empty()) {
      out << options_.name << ": " << steps_ << " steps, none failed\n";
      return;
    }
    out << options_.name << ": " << failures_.size() << " of " << steps_ << " steps failed:\n";
    for (const auto& f : failures_) out << "  " << f << "\n";
  }

  int failures() const { return static_cast<int>(failures_.size()); }

 private:
  // "Class.method", "free name", "wait 300 ms" ...: how the transcript and failures name a step.
  std::string describe(const json& step) const {
    // The keys are tested in the same order as in run(), so a step holding two of them is named
    // after the one that is carried out. A call without "method" throws here, before it reaches
    // the engine.
    if (step.contains("new")) return step.at("new").get<std::string>() + ".new()";
    if (step.contains("call")) {
      const std::string name = step.at("call").get<std::string>();
      auto it = objects_.find(name);
      // An object the script never made has no class to show, so the name used in the script
      // stands in its place.
      return (it == objects_.end() ? name : it->second.class_name()) + "." + step.at("method").get<std::string>();
    }
    if (step.contains("static")) return step.at("static").get<std::string>() + "." + step.at("method").get<std::string>();
    if (step.contains("free")) return "free " + step.at("free").get<std::string>();
    if (step.contains("wait_ms")) return "wait " + step.at("wait_ms").dump() + " ms";
    if (step.contains("simulate")) return "simulate " + step.at("simulate").get<std::string>();
    if (step.contains("shutdown")) return "shutdown";
    if (step.contains("unload")) return "unload";
    return "unknown step";
  }

  // Runs the step into `result` and says how it misses its mark (empty when it meets it or has none).
  // A call marked "within_ms" is asked again after each turn of the main loop, as a game polls once a
  // frame, until it meets its mark or the time is up.
  std::string run_until_met(const json& step, const std::optional<Expectation>& expected, json& result) {
    // Only these steps are repeated; creating, freeing or waiting again would change the state the
    // script relies on. Each repeat is a full new call with its arguments built afresh.
    const bool repeatable = step.contains("call") || step.contains("static") || step.contains("simulate");
    // Without "within_ms" the deadline is already reached after the first run, so the step runs
    // once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(repeatable ? step.value("within_ms", 0) : 0);
    for (;;) {
      result = run(step);
      // Only an "ok" result is held against the mark. An "error" leaves the problem empty, which
      // ends the polling at once and lets run_line() report the error.
      const std::string problem = expected && result.contains("ok") ? unmet(*expected, result_value(step, result)) : "";
      // The time is checked after a run, so the last try can fall after the deadline: with 25 ms
      // and turns of about 10 ms, tries come near 0, 10, 20 and 30 ms.
      if (problem.empty() || std::chrono::steady_clock::now() >= deadline) return problem;
      Engine::get().wait_ms(kPollMs);
      flush_prints(options_.transcript);
    }
  }

  // A step's result in typed form, the kept value included.
  json result_value(const json& step, const json& result) const {
    // For a kept result "ok" holds just a name and a type, so the value to compare is fetched from
    // where result_json() stored it.
    if (step.contains("keep")) return json_from_variant(kept_.at(step.at("keep").get<std::string>()));
    return result.at("ok");
  }

  // Kept values by name; long dictionaries (status, facts) one key a line.
  std::string readable_result(const json& step, const json& ok) const {
    if (step.contains("keep")) return "kept as " + ok.value("kept", std::string()) + " (" + ok.value("type", std::string()) + ")";
    // Eight pairs still go on one line; nine are split.
    if (ok.contains("Dictionary") && ok.at("Dictionary").is_array() && ok.at("Dictionary").size() > kInlineKeys) {
      std::string out = "Dictionary:";
      for (const json& pair : ok.at("Dictionary"))
        out += "\n         " + readable_entry(pair);
      return out;
    }
    return readable_value(ok);
  }

  void transcribe(const std::string& text) {
    if (options_.transcript) *options_.transcript << text << "\n";
  }

  void transcribe_step(int line_number, const std::string& what, const json& step, const json& result,
                       const std::string& failure) {
    if (!options_.transcript) return;
    std::ostream& out = *options_.transcript;
    const bool answers = step.contains("call") || step.contains("static") || step.contains("simulate") || step.contains("new");
    // A "new" step shows no arguments because run() passes none to create().
    out << std::setw(5) << line_number << "  " << what << (answers && !step.contains("new") ? readable_arguments(step) : "");
    if (answers && result.contains("ok")) out << " -> " << readable_result(step, result.at("ok"));
    if (!failure.empty()) out << "\n      FAILED: " << failure;
    else if (step.contains("expect") || step.contains("expect_not")) out << "  (as expected)";
    out << "\n";
    if (step.contains("say") && step.at("say").is_string()) out << "      " << step.at("say").get<std::string>() << "\n";
  }

  // A step's arguments; {"kept": "name"} stands for the value an earlier step kept under that name.
  std::vector<Variant> arguments_of(const json& step) const {
    std::vector<Variant> args;
    if (!step.contains("args")) return args;
    for (const json& a : step.at("args")) {
      // Tested before variant_from_json(), which knows no "kept" type and would throw. So a kept
      // value can be a whole argument but not an item inside an Array.
      if (a.is_object() && a.contains("kept")) {
        auto it = kept_.find(a.at("kept").get<std::string>());
        if (it == kept_.end()) throw std::runtime_error("nothing kept as " + a.at("kept").get<std::string>());
        args.push_back(it->second);
      } else {
        args.push_back(variant_from_json(a, options_.folder));
      }
    }
    return args;
  }

  // A step's result; with "keep": "name" it is kept for later steps, and the line names it instead of
  // printing it (kept values are typically large, such as decoded audio).
  json result_json(const json& step, const Variant& value) {
    if (!step.contains("keep")) return {{"ok", json_from_variant(value)}};
    const std::string name = step.at("keep").get<std::string>();
    // A name used again replaces the earlier value; a polled step does this on each try.
    kept_[name] = value;
    return {{"ok", {{"kept", name}, {"type", Variant::get_type_name(value.get_type())}}}};
  }

  json outcome_json(const json& step, const godot_engine::CallOutcome& outcome) {
    // A failed call returns before result_json(), so a value kept earlier under the same name
    // stays.
    if (!outcome.ok()) return {{"error", outcome.error}};
    return result_json(step, outcome.value);
  }

  // The first key that matches decides the step, and the answer holds either "ok" or "error".
  // Malformed fields throw instead and are caught in run_line().
  json run(const json& step) {
    Engine& engine = Engine::get();
    if (step.contains("new")) {
      ObjectRef object = engine.create(step.at("new").get<std::string>());
      if (!object) return {{"error", "cannot create " + step.at("new").get<std::string>()}};
      // Without "as" the object is named after its class, so a second one of that class takes the
      // first one's place in objects_.
      const std::string name = step.value("as", step.at("new").get<std::string>());
      objects_[name] = object;
      return {{"ok", {{"String", object.to_string()}}}};
    }
    if (step.contains("call")) {
      auto it = objects_.find(step.at("call").get<std::string>());
      if (it == objects_.end()) return {{"error", "no object called " + step.at("call").get<std::string>()}};
      // "path": "ptr" selects the typed ptrcall route; anything else, or no "path", goes through
      // Variants.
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
      // Freeing drops the reference held here; erase() returns 0 for an unknown name, which is
      // reported as an error.
      if (!objects_.erase(step.at("free").get<std::string>())) return {{"error", "no object to free"}};
      return {{"ok", {{"nil", nullptr}}}};
    }
    if (step.contains("wait_ms")) {
      const int ms = step.at("wait_ms").get<int>();
      // Waiting in slices lets prints appear while time passes: 25 ms becomes 10, 10 and 5. Zero
      // or less does not wait.
      for (int waited = 0; waited < ms; waited += 10) {
        engine.wait_ms(std::min(10, ms - waited));
        flush_prints(options_.transcript);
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
      // References are dropped before the shutdown, and likewise before the unload below, so none
      // held here is released after it.
      objects_.clear();
      engine.shutdown();
      json names = json::array();
      // Each name is wrapped as a typed String, so the step can carry an "expect" with an Array in
      // the usual form.
      for (const auto& n : engine.unregistered()) names.push_back({{"String", n}});
      return {{"ok", {{"Array", names}}}};
    }
    if (step.contains("unload")) {
      objects_.clear();
      engine.unload();
      return {{"ok", {{"nil", nullptr}}}};
    }
    return {{"error", "unknown step"}};
  }

  // Held by reference, so the options must outlive the runner.
  const ScriptOptions& options_;
  std::map<std::string, ObjectRef> objects_;
  std::map<std::string, Variant> kept_;
  // One text per failed step; the size is what run_script() returns.
  std::vector<std::string> failures_;
  int steps_ = 0;
};

}  // namespace

void emit(const json& line) {
  std::cout << dumped(line) << "\n";
  // Flushed per line, so a reader on a pipe sees each result at once and finished lines survive if
  // the extension brings the process down.
  std::cout.flush();
}

void flush_prints(std::ostream* transcript) {
  for (const auto& p : Engine::get().take_prints()) {
    const char* key = p.kind == godot_engine::PrintRecord::ERROR     ? "print_error"
                      : p.kind == godot_engine::PrintRecord::WARNING ? "warning"
                                                                     : "print";
    emit({{key, p.text}});
    if (transcript) *transcript << "      " << key << ": " << p.text << "\n";
  }
}

int run_script(std::istream& in, const ScriptOptions& options) {
  ScriptRunner runner(options);
  std::string line;
  // Comments and blank lines are counted too, so the numbers match those in a text editor.
  for (int line_number = 1; std::getline(in, line); ++line_number) runner.run_line(line, line_number);
  runner.finish();
  return runner.failures();
}

}  // namespace godot_host
