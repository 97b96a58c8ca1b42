// The engine class Object as the scripts classes see it.
#pragma once
#include "godot_cpp/classes/wrapped.hpp"
