// TripleBuffer: hands the newest value from one writer thread to one reader thread without locks.
// Three entries: the writer fills the one it owns and swaps it in; the reader swaps the newest out.
// Neither side ever waits, and the reader always sees a whole entry, never one being written.
#pragma once

#include <atomic>

namespace quillmere {

template <class T>
class TripleBuffer {
 public:
  TripleBuffer() = default;
  explicit TripleBuffer(const T& initial) : entries_{initial, initial, initial} {}

  // Writer side: the entry only the writer may touch until the next publish.
  T& writable() { return entries_[write_index_]; }

  // Writer side: makes the written entry the newest and takes back a free one.
  void publish() {
    // acq_rel: release hands the entry's contents to the reader; acquire makes sure the reader has
    // finished with the entry it gave back before the writer starts filling it.
    const int previous = shared_index_.exchange(write_index_ | kFresh, std::memory_order_acq_rel);
    write_index_ = previous & kIndexMask;
  }

  // Reader side: the newest published entry, or the one read last time when nothing new came.
  const T& newest() {
    // relaxed: only a hint; the exchange below is what synchronises with the writer.
    if (shared_index_.load(std::memory_order_relaxed) & kFresh) {
      // acq_rel: acquire sees the writer's entry; release gives back the entry just read.
      const int previous = shared_index_.exchange(read_index_, std::memory_order_acq_rel);
      read_index_ = previous & kIndexMask;
    }
    return entries_[read_index_];
  }

 private:
  static constexpr int kFresh = 4;      // the shared entry has not been taken by the reader yet
  static constexpr int kIndexMask = 3;  // the low two bits name an entry

  T entries_[3]{};
  int read_index_ = 0;   // reader thread only
  int write_index_ = 2;  // writer thread only
  std::atomic<int> shared_index_{1};
};

}  // namespace quillmere
