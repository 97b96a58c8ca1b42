// The engine's output lines: print_line always, print_verbose only when the engine runs verbose.
#pragma once
#include "core/string/ustring.h"

void print_line(const String& text);
void print_verbose(const String& text);
