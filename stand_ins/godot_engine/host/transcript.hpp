// The readable side of a call-script run: each step's class, method, arguments and result in a line,
// what the step shows, and what went wrong; the JSON lines stay the record for tools.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace godot_host {

// A typed JSON value as a person reads it: 3, 0.5, "text", (1, 0, -2), [..], {key: value}; long
// arrays, byte arrays and texts are summed up rather than spelled out.
std::string readable_value(const nlohmann::json& typed);
// One [key, value] pair of a typed Dictionary: text keys bare, "key: value".
std::string readable_entry(const nlohmann::json& pair);
// A step's arguments as given in the script: kept values by name, paths as written.
std::string readable_arguments(const nlohmann::json& step);

}  // namespace godot_host
