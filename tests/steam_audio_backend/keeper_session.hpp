// A SteamAudioBackend polled as a game's frame loop polls its device keeper, with the "Audio: " lines
// the keeper printed gathered for the test to read.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "backend_session.hpp"

namespace steam_tests {

constexpr int kLongLimitMs = 60000;

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class KeeperTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    quillmere_test::forget_printed();
  }

  bool poll() { return poll_of(backend); }
  bool poll_of(const ObjectRef& b) {
    const bool collected = call(b, "keep_the_device").booleanize();
    for (std::string& line : quillmere_test::take_printed(godot_engine::PrintRecord::LINE)) {
      if (echo_lines_) std::printf("    %6.2f s  %s\n", seconds_since_start(), line.c_str());
      lines_.push_back(std::move(line));
    }
    if (collected) ++collections_;
    return collected;
  }

  // Polls until a line beginning with prefix is printed; true when it came.
  bool poll_until_line(const std::string& prefix, int limit_ms = kLongLimitMs) {
    const size_t from = lines_.size();
    return eventually([&] {
      poll();
      return std::any_of(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end(),
                         [&](const std::string& l) { return starts_with(l, prefix); });
    }, limit_ms);
  }
  bool poll_until_collected(int limit_ms = kLongLimitMs) {
    return eventually([&] { return poll(); }, limit_ms);
  }
  int64_t count_lines(const std::string& prefix) const {
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return starts_with(l, prefix); });
  }
  std::vector<std::string> lines_after(const std::string& prefix) const {
    auto it = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return starts_with(l, prefix); });
    return std::vector<std::string>(it, lines_.end());
  }
  double seconds_since_start() const { return seconds_since(started_); }

  std::vector<std::string> lines_;
  int collections_ = 0;
  bool echo_lines_ = false;  // prints each line with its time, for a test whose log tells a story
  Clock::time_point started_ = Clock::now();
};

}  // namespace steam_tests
