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
constexpr int kClockStepMs = 100;
constexpr int kRealWhileForAPeriodMs = 50;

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

  // From here on b's keeper reads a clock that only the test moves (move_the_clock_for_a_probe).
  void take_the_clock(const ObjectRef& b) { call(b, "move_the_clock_for_a_probe", {v(0)}); }
  void take_the_clock() { take_the_clock(backend); }
  // Moves b's clock forward, then, while its device plays, lets it play a period, so that the next
  // poll does not take the jump for a device gone silent. Returns the keeper's threads waiting on
  // the clock.
  int64_t advance(int ms, const ObjectRef& b, bool device_plays = true) {
    const int64_t before = device_plays ? callbacks_of(b) : -1;
    const int64_t waiting = call(b, "move_the_clock_for_a_probe", {v(ms)}).to_int();
    if (before >= 0) {
      EXPECT_TRUE(eventually([&] { return callbacks_of(b) != before; }, kLongLimitMs));
    }
    return waiting;
  }
  int64_t advance(int ms) { return advance(ms, backend); }
  // Polls, moving the clock a little before each poll, until a line beginning with prefix is
  // printed. A device that plays gets a while of real time for a period at each step, so only a
  // device whose callbacks have stopped for a good real while reads as silent.
  bool poll_on_the_clock_until_line(const std::string& prefix) {
    const size_t from = lines_.size();
    return eventually([&] {
      const int64_t before = callbacks_of(backend);
      call(backend, "move_the_clock_for_a_probe", {v(kClockStepMs)});
      if (before >= 0) eventually([&] { return callbacks_of(backend) != before; }, kRealWhileForAPeriodMs);
      poll();
      return std::any_of(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end(),
                         [&](const std::string& l) { return starts_with(l, prefix); });
    }, kLongLimitMs);
  }
  // Waits until at least n of the keeper's threads wait on its clock (at a hold, a delay or a late close).
  bool threads_wait_on_the_clock(int64_t n, const ObjectRef& b) {
    return eventually([&] { return call(b, "move_the_clock_for_a_probe", {v(0)}).to_int() >= n; }, kLongLimitMs);
  }
  bool threads_wait_on_the_clock(int64_t n) { return threads_wait_on_the_clock(n, backend); }
  // The device callbacks served so far; -1 while the status shows none (no device, or a reopen).
  static int64_t callbacks_of(const ObjectRef& b) {
    const godot::Dictionary s = quillmere_test::dict(call(b, "get_status"));
    return s.has(vs("callbacks")) ? s["callbacks"].to_int() : -1;
  }

  std::vector<std::string> lines_;
  int collections_ = 0;
  bool echo_lines_ = false;  // prints each line with its time, for a test whose log tells a story
  Clock::time_point started_ = Clock::now();
};

}  // namespace steam_tests
