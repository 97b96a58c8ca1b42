// Typed JSON for engine values, the same in and out: {"int": 5}, {"String": "s"}, {"Vector3": [x, y, z]} ...
// One more type goes in only: {"path": "relative/file"}, a String holding the path resolved from the
// call script's folder, so scripts name their files wherever the host is started from.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "godot_engine/values.hpp"

namespace godot_host {

// Throws std::runtime_error on bad input; path values resolve from script_folder.
godot::Variant variant_from_json(const nlohmann::json& value, const std::filesystem::path& script_folder);
nlohmann::json json_from_variant(const godot::Variant& value);
// Shortest text that reads back to the same 64-bit value.
std::string shortest_double_text(double value);

}  // namespace godot_host
