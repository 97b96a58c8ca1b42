// The engine's operating-system layer, as far as the engine code built here uses it.
#pragma once
#include "core/string/ustring.h"

class OS {
 public:
  static OS* get_singleton();

  // The variable's value; the empty text when it is not set.
  String get_environment(const String& variable) const;
  bool has_environment(const String& variable) const;

  // The engine's --verbose switch.
  bool is_stdout_verbose() const { return verbose_stdout_; }
  void set_verbose_stdout(bool verbose) { verbose_stdout_ = verbose; }

 private:
  bool verbose_stdout_ = false;
};
