// The engine value types and the Variant that carries any of them.
#pragma once
#include "godot_cpp/variant/builtin_types.hpp"
