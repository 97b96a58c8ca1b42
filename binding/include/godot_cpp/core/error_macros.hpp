// Error and warning printing through the engine's printers.
#pragma once
#include "godot_cpp/variant/variant.hpp"

namespace godot {
// Prints errors and warnings with the caller's location: the macros supply function, file and
// line, and the message's type picks the plain-text overload or the String one, which forwards its
// UTF-8 bytes.
void _err_print_error(const char* function, const char* file, int line, const char* message,
                      bool editor_notify = false, bool is_warning = false);
void _err_print_error(const char* function, const char* file, int line, const String& message,
                      bool editor_notify = false, bool is_warning = false);
}  // namespace godot

#define ERR_PRINT(m_msg) ::godot::_err_print_error(__FUNCTION__, __FILE__, __LINE__, (m_msg))
#define WARN_PRINT(m_msg) ::godot::_err_print_error(__FUNCTION__, __FILE__, __LINE__, (m_msg), false, true)
