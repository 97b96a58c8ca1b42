// The engine value types (one header holds them all, since they refer to one another).
#pragma once
#include "godot_cpp/variant/builtin_types.hpp"
