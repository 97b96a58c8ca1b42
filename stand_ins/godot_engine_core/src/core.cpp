// The engine core's text, environment and printers. Prints go to the engine layer's printers,
// where tests read them back.
#include <cstdlib>
#include <string>

#include "core/error/error_macros.h"
#include "core/os/os.h"
#include "core/string/print_string.h"
#include "godot_engine/engine.hpp"

namespace {

void record(godot_engine::PrintRecord::Kind kind, const String& text) {
  // The temporary UTF-8 copy lives until the end of this statement, so the pointer is valid only
  // during the call.
  godot_engine::Engine::get().record_print(kind, text.utf8().get_data());
}

}  // namespace

Vector<String> String::split(const String& delimiter, bool allow_empty) const {
  Vector<String> pieces;
  // An empty delimiter would be found at every start without moving forward and loop forever, so
  // the whole text is returned as one piece.
  if (delimiter.text_.empty()) {
    pieces.push_back(*this);
    return pieces;
  }
  size_t start = 0;
  while (true) {
    const size_t end = text_.find(delimiter.text_, start);
    const std::string piece = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // "a,,b" split at "," gives "a", "" and "b", or just "a" and "b" without allow_empty. A
    // trailing delimiter yields a last empty piece in the same way.
    if (allow_empty || !piece.empty()) pieces.push_back(String(piece));
    if (end == std::string::npos) break;
    start = end + delimiter.text_.size();
  }
  return pieces;
}

String itos(int64_t value) { return String(std::to_string(value)); }

OS* OS::get_singleton() {
  // One shared object, so a verbose switch set anywhere is the one print_verbose reads.
  static OS os;
  return &os;
}

String OS::get_environment(const String& variable) const {
  const char* value = std::getenv(variable.utf8().get_data());
  return String(value ? value : "");
}

bool OS::has_environment(const String& variable) const {
  // Tells a variable set to nothing from one not set, which get_environment cannot.
  return std::getenv(variable.utf8().get_data()) != nullptr;
}

void print_line(const String& text) { record(godot_engine::PrintRecord::LINE, text); }

void print_verbose(const String& text) {
  if (OS::get_singleton()->is_stdout_verbose()) print_line(text);
}

void _err_print_error(const char* function, const char* /*file*/, int /*line*/, const char* error,
                      const String& message, bool is_warning) {
  String text = String(function ? function : "") + ": ";
  // A null condition becomes the empty text here and is treated as no condition.
  const String condition(error);
  if (condition.is_empty()) {
    text += message;
  } else {
    text += condition;
    if (!message.is_empty()) text += String(" | ") + message;
  }
  record(is_warning ? godot_engine::PrintRecord::WARNING : godot_engine::PrintRecord::ERROR, text);
}
