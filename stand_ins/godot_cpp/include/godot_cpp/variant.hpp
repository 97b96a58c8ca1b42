// The binding layer's value types are the engine's own (one small library shared by both sides).
#pragma once
#include "godot_engine/values.hpp"
