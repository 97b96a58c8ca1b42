// {"simulate": "pick", "args": [value, key or index, ...]}: one element of a result, as a script reads
// result[0]["pcm"]: each further argument an index into an Array or a key of a Dictionary. Gives nil
// where there is no such element. With "keep" a script hands, say, the samples a speaker returned to a
// sound backend.
#include "simulation_steps.hpp"

using godot::Variant;

namespace {

Variant pick(const std::vector<Variant>& args) {
  if (args.empty()) return Variant();
  Variant value = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    if (value.get_type() == Variant::ARRAY && args[i].get_type() == Variant::INT) {
      const godot::Array array = value;
      const int64_t at = args[i].to_int();
      if (at < 0 || at >= array.size()) return Variant();
      value = array[at];
    } else if (value.get_type() == Variant::DICTIONARY) {
      const godot::Dictionary dictionary = value;
      if (!dictionary.has(args[i])) return Variant();
      value = dictionary[args[i]];
    } else {
      return Variant();
    }
  }
  return value;
}

const godot_host::SimulationStepRegistration kPick("pick", pick);

}  // namespace
