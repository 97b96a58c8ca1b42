// Opens an NVDA controller client stand-in file by its path (the same file the extension loads, so
// the same state) and reaches its controls. For tests and the engine host.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "godot_engine/dynamic_library.hpp"
#include "nvda_stand_in_control.h"

namespace nvda_stand_in {

class Client {
 public:
  explicit Client(const std::string& path) : handle_(godot_engine::open_library(path)) {
    if (!handle_) throw std::runtime_error("cannot open the NVDA stand-in " + path);
    reset_ = symbol<decltype(reset_)>("nvda_stand_in_reset");
    set_running_ = symbol<decltype(set_running_)>("nvda_stand_in_set_running");
    set_answer_ = symbol<decltype(set_answer_)>("nvda_stand_in_set_answer");
    set_speaking_ = symbol<decltype(set_speaking_)>("nvda_stand_in_set_speaking");
    heard_count_ = symbol<decltype(heard_count_)>("nvda_stand_in_heard_count");
    heard_ = symbol<decltype(heard_)>("nvda_stand_in_heard");
    forget_heard_ = symbol<decltype(forget_heard_)>("nvda_stand_in_forget_heard");
  }
  ~Client() { godot_engine::close_library(handle_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void reset() const { reset_(); }
  void set_running(bool running) const { set_running_(running ? 1 : 0); }
  void set_answer(const std::string& entry_name, uint32_t status) const {
    if (!set_answer_(entry_name.c_str(), status)) throw std::invalid_argument("no NVDA entry " + entry_name);
  }
  void set_speaking(bool speaking) const { set_speaking_(speaking ? 1 : 0); }
  std::vector<std::string> heard() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < heard_count_(); ++i) lines.emplace_back(heard_(i));
    return lines;
  }
  // What was heard since the last take.
  std::vector<std::string> take_heard() const {
    std::vector<std::string> lines = heard();
    forget_heard_();
    return lines;
  }

 private:
  template <typename Function>
  Function symbol(const char* name) {
    void* found = godot_engine::library_symbol(handle_, name);
    if (!found) throw std::runtime_error(std::string("the NVDA stand-in has no ") + name);
    return reinterpret_cast<Function>(found);
  }

  void* handle_;
  void (*reset_)(void) = nullptr;
  void (*set_running_)(int) = nullptr;
  int (*set_answer_)(const char*, uint32_t) = nullptr;
  void (*set_speaking_)(int) = nullptr;
  size_t (*heard_count_)(void) = nullptr;
  const char* (*heard_)(size_t) = nullptr;
  void (*forget_heard_)(void) = nullptr;
};

}  // namespace nvda_stand_in
