// Typed JSON for engine values, the same in and out: {"int": 5}, {"String": "s"}, {"Vector3": [x, y, z]} ...
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "godot_engine/values.hpp"

namespace godot_host {

godot::Variant variant_from_json(const nlohmann::json& value);  // throws std::runtime_error on bad input
nlohmann::json json_from_variant(const godot::Variant& value);
// Shortest text that reads back to the same 64-bit value.
std::string shortest_double_text(double value);

}  // namespace godot_host
