// The samples of one utterance at 16 kHz, capped at 30 seconds. The capture thread appends without a
// lock and without allocating; everything else touches the samples only while no capture runs (the
// capture device is closed, and its thread joined, before the samples are read or replaced).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace quillmere {

class UtteranceBuffer {
 public:
  static constexpr size_t kCapacity = 480000;  // 30 s at 16 kHz

  // Before a capture starts: empty, with room for the whole cap so that append never allocates.
  void begin() {
    if (samples_.size() < kCapacity) samples_.resize(kCapacity);
    count_.store(0, std::memory_order_relaxed);  // published by the device start that follows
  }

  // On the capture thread: keeps the first kCapacity samples of the recording, drops the rest.
  void append(const float* input, size_t frames) {
    const size_t count = count_.load(std::memory_order_relaxed);  // only this thread writes it now
    const size_t limit = std::min(samples_.size(), kCapacity);
    const size_t kept = std::min(frames, limit > count ? limit - count : 0);
    std::copy(input, input + kept, samples_.data() + count);
    count_.store(count + kept, std::memory_order_release);  // readers of the length see the samples
  }

  // Samples held so far; safe on any thread.
  size_t size() const { return count_.load(std::memory_order_acquire); }

  // With no capture running: the given samples, their first kCapacity only.
  void assign(const float* input, size_t n) {
    n = std::min(n, kCapacity);
    samples_.assign(input, input + n);
    count_.store(n, std::memory_order_release);
  }

  // With no capture running: moves the samples out (no copy) and leaves the buffer empty.
  std::vector<float> take() {
    std::vector<float> out = std::move(samples_);
    out.resize(count_.load(std::memory_order_acquire));
    samples_ = {};
    count_.store(0, std::memory_order_release);
    return out;
  }

  void clear() {
    samples_.clear();
    count_.store(0, std::memory_order_release);
  }

 private:
  std::vector<float> samples_;
  std::atomic<size_t> count_{0};
};

}  // namespace quillmere
