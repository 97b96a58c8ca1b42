// Steps of a call script that act on the simulated platform rather than on a class:
// {"simulate": "name", "args": [values]}. Each simulated platform part registers its own.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "godot_engine/values.hpp"

namespace godot_host {

using SimulationStep = std::function<godot::Variant(const std::vector<godot::Variant>& args)>;
std::map<std::string, SimulationStep>& simulation_steps();

struct SimulationStepRegistration {
  SimulationStepRegistration(const std::string& name, SimulationStep step) { simulation_steps()[name] = std::move(step); }
};

}  // namespace godot_host
