// The engine's interface lookup: every function the stand-in implements by its lookup name; every other
// function of the interface answered with one that fails loudly and names itself; null for names the
// interface does not have.
#pragma once
#include <string>
#include <vector>

#include "gdextension/interface.h"

namespace godot_engine {

GDExtensionInterfaceFunctionPtr interface_function(const char* name);
// The interface's functions that the stand-in answers with a loud failure.
std::vector<std::string> unimplemented_interface_functions();

}  // namespace godot_engine
