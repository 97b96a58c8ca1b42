// The engine's global print functions.
#pragma once
#include "godot_cpp/variant/variant.hpp"

namespace godot {
class UtilityFunctions {
 public:
  static void print(const Variant& text);
  static void push_warning(const Variant& text);
  static void push_error(const Variant& text);
};
}  // namespace godot
