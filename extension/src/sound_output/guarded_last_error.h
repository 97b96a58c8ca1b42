// The last error of a class whose failures are also reported from threads of its own (a device reopen
// stores its failures while the scripts may read them). Nothing else is taken under its mutex.
#pragma once
#include <mutex>

#include "godot_cpp/variant/string.hpp"

namespace quillmere {

class GuardedLastError {
 public:
  void report(const godot::String& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = message;
    had_error_ = true;
  }
  godot::String get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
  }
  bool had() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return had_error_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = godot::String();
    had_error_ = false;
  }

 private:
  mutable std::mutex mutex_;
  godot::String last_error_;
  bool had_error_ = false;
};

}  // namespace quillmere
