// The engine class RefCounted, the parent of every script class.
#pragma once
#include "godot_cpp/classes/wrapped.hpp"
