// The engine's error and warning reports. Each goes to the engine's error or warning printer as one
// record "function: condition | message"; a report without a condition (ERR_PRINT, WARN_PRINT) is
// "function: message", one without a message "function: condition". The function is named as the
// engine names it, by __FUNCTION__: "_try_software_display", without its class.
#pragma once
#include "core/string/ustring.h"

// is_warning selects the warning printer.
void _err_print_error(const char* function, const char* file, int line, const char* error,
                      const String& message = String(), bool is_warning = false);

// Expands inside the function that uses a report macro, so the record names that function and not
// the printer.
#define FUNCTION_STR __FUNCTION__
// Turns its argument into a string literal that the compiler joins to its neighbours. When reached
// through the macros below, an argument that is itself a macro is expanded before it is quoted.
#define _STR(m_x) #m_x

// The empty condition tells _err_print_error to write the message straight after the function
// name. Execution carries on after the report.
#define ERR_PRINT(m_msg) _err_print_error(FUNCTION_STR, __FILE__, __LINE__, "", (m_msg))
#define WARN_PRINT(m_msg) _err_print_error(FUNCTION_STR, __FILE__, __LINE__, "", (m_msg), true)

// Reports and then leaves the calling function, so ERR_FAIL_V(FAILED) prints "Method/function
// failed. Returning: FAILED" and returns FAILED. The do-while makes the macro a single statement,
// so it can stand with its semicolon in an unbraced if/else. The return value is evaluated once,
// after the report.
#define ERR_FAIL_V(m_retval)                                                                                      \
  do {                                                                                                           \
    _err_print_error(FUNCTION_STR, __FILE__, __LINE__, "Method/function failed. Returning: " _STR(m_retval));    \
    return m_retval;                                                                                             \
  } while (0)

// As ERR_FAIL_V, with m_msg added after " | ". An empty message leaves the separator out.
#define ERR_FAIL_V_MSG(m_retval, m_msg)                                                                           \
  do {                                                                                                           \
    _err_print_error(FUNCTION_STR, __FILE__, __LINE__, "Method/function failed. Returning: " _STR(m_retval),     \
                     (m_msg));                                                                                   \
    return m_retval;                                                                                             \
  } while (0)

// The condition is the failure case, not the expected one: ERR_FAIL_COND_V(count == 0, FAILED)
// returns when count is 0 and reports the condition as it is spelled. It is evaluated once, since
// the second use only quotes it, so a call with side effects runs a single time.
#define ERR_FAIL_COND_V(m_cond, m_retval)                                                                         \
  do {                                                                                                           \
    if (m_cond) {                                                                                                \
      _err_print_error(FUNCTION_STR, __FILE__, __LINE__,                                                          \
                       "Condition \"" _STR(m_cond) "\" is true. Returning: " _STR(m_retval));                     \
      return m_retval;                                                                                           \
    }                                                                                                            \
  } while (0)

// The message expression is evaluated only when the condition holds, so building a costly text
// adds nothing to the successful path.
#define ERR_FAIL_COND_V_MSG(m_cond, m_retval, m_msg)                                                              \
  do {                                                                                                           \
    if (m_cond) {                                                                                                \
      _err_print_error(FUNCTION_STR, __FILE__, __LINE__,                                                          \
                       "Condition \"" _STR(m_cond) "\" is true. Returning: " _STR(m_retval), (m_msg));            \
      return m_retval;                                                                                           \
    }                                                                                                            \
  } while (0)
