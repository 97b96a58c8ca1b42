// StreamRing: one second of streamed mono samples passed from the script thread (single producer)
// to the device thread (single consumer) without locks. The two counts only grow (64 bits never
// wrap in practice); sample n lives at n mod capacity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quillmere {

class StreamRing {
 public:
  static constexpr uint64_t kCapacity = 48000;  // one second at the mix rate

  StreamRing() : samples_(new float[kCapacity]()) {}

  // Producer, only while the consumer cannot be reading this ring (its voice is not playing).
  void restart() {
    // relaxed: the voice's release store of Playing publishes these to the device thread.
    write_count_.store(0, std::memory_order_relaxed);
    read_count_.store(0, std::memory_order_relaxed);
  }

  // Producer: copies as many samples as there is room for; returns how many went in.
  uint64_t push(const float* samples, uint64_t count) {
    // relaxed: only the producer writes write_count.
    const uint64_t written = write_count_.load(std::memory_order_relaxed);
    // acquire: the consumer has finished reading the samples it counted before we overwrite them.
    const uint64_t read = read_count_.load(std::memory_order_acquire);
    const uint64_t room = kCapacity - (written - read);
    const uint64_t n = count < room ? count : room;
    for (uint64_t i = 0; i < n; ++i) samples_[(written + i) % kCapacity] = samples[i];
    // release: the samples are in place before the consumer can see them counted.
    write_count_.store(written + n, std::memory_order_release);
    return n;
  }

  // Producer (or any observer): samples written and not yet read.
  uint64_t waiting() const {
    // acquire both; the read count first so the difference can never come out negative.
    const uint64_t read = read_count_.load(std::memory_order_acquire);
    const uint64_t written = write_count_.load(std::memory_order_acquire);
    return written - read;
  }

  // Consumer: fills out[0..count) with gain x the next samples, zeros once the ring runs dry.
  // Returns how many samples were taken from the ring.
  uint64_t pop_scaled(float* out, uint64_t count, float gain) {
    // relaxed: only the consumer writes read_count.
    uint64_t read = read_count_.load(std::memory_order_relaxed);
    // acquire: the samples counted by write_count are visible.
    const uint64_t written = write_count_.load(std::memory_order_acquire);
    const uint64_t first = read;
    for (uint64_t i = 0; i < count; ++i) {
      if (read < written) {
        out[i] = gain * samples_[read % kCapacity];
        ++read;
      } else {
        out[i] = 0.0f;
      }
    }
    // release: our reads of the samples are done before the producer may reuse their places.
    read_count_.store(read, std::memory_order_release);
    return read - first;
  }

 private:
  std::unique_ptr<float[]> samples_;
  std::atomic<uint64_t> write_count_{0};
  std::atomic<uint64_t> read_count_{0};
};

}  // namespace quillmere
