// Error and warning printing through the engine's printers.
#pragma once
#include "godot_cpp/variant.hpp"

namespace godot {
void _err_print_error(const char* function, const char* file, int line, const String& message, bool is_warning = false);
}  // namespace godot

#define ERR_PRINT(m_msg) ::godot::_err_print_error(__FUNCTION__, __FILE__, __LINE__, (m_msg))
#define WARN_PRINT(m_msg) ::godot::_err_print_error(__FUNCTION__, __FILE__, __LINE__, (m_msg), true)
