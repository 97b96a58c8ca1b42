// Reaches the extension's classes the way the game's scripts do: instances made by the engine stand-in,
// methods called through its dynamic (Variant) and typed (pointer) call paths.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "godot_engine/engine.hpp"

namespace quillmere_test {

using godot::Variant;
using godot_engine::ObjectRef;

// The engine with the extension loaded (once per test program).
godot_engine::Engine& engine();
ObjectRef make(const std::string& class_name);

enum class Path { Variant, Pointer };

// Calls a method and fails the test when the engine reports a call error.
Variant call(const ObjectRef& object, const std::string& method, const std::vector<Variant>& args = {},
             Path path = Path::Variant);
Variant call_static(const std::string& class_name, const std::string& method, const std::vector<Variant>& args = {},
                    Path path = Path::Variant);

// Texts the extension printed through the engine since the last take, by kind.
std::vector<std::string> take_printed(godot_engine::PrintRecord::Kind kind);
void forget_printed();

// Shorthands for reading results.
godot::Dictionary dict(const Variant& v);
std::vector<std::string> keys_of(const godot::Dictionary& d);
std::string text(const Variant& v);

// One row of a class's method table as the engine recorded it.
struct BoundMethod {
  const char* name;
  std::vector<std::string> arguments;
  char mark;  // 'c' const, 's' static, ' ' neither
};
// Checks that the class bound exactly these methods, in this order, with these argument names and marks.
void expect_bound_methods(const std::string& class_name, const std::vector<BoundMethod>& table);

// Sets a variable of this process's environment, or removes it (value null), for the libraries that
// read it.
void set_environment(const char* name, const char* value);

// Runs the engine host on a call script (lines of JSON) and returns its output lines.
struct HostRun {
  int exit_code = 0;
  std::vector<std::string> lines;
};
HostRun run_host(const std::vector<std::string>& host_arguments, const std::string& script);
// The same on a script file that is already written (its folder matters to the paths it names).
HostRun run_host_on_file(const std::vector<std::string>& host_arguments, const std::string& script_path);

}  // namespace quillmere_test
