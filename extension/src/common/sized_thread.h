// A thread started with a stack of a size chosen on purpose, and the bound on thread counts that the
// scripts ask the speech libraries for. std::thread cannot ask for a stack size, and a platform's
// default is not one we chose: a new thread on Windows gets 1 MiB, on Linux whatever the process
// limit says. Libraries that recurse over their input (the speech library's tokeniser does) need a
// stack we know.
#pragma once
#include <cstddef>
#include <functional>

namespace quillmere {

class SizedThread {
 public:
  SizedThread() = default;
  SizedThread(SizedThread&& other) noexcept;
  SizedThread& operator=(SizedThread&& other) noexcept;
  SizedThread(const SizedThread&) = delete;
  SizedThread& operator=(const SizedThread&) = delete;
  ~SizedThread();  // a thread still running is joined: nothing outlives its owner

  // Runs `body` on a new thread with a stack of at least `stack_bytes`. An empty (not joinable)
  // thread when the system refuses one; the body is then not run.
  static SizedThread start(size_t stack_bytes, std::function<void()> body);

  bool joinable() const { return handle_ != nullptr; }
  void join();

 private:
  void* handle_ = nullptr;  // the platform's thread, owned
};

// The machine's logical processors; a fixed small number when the system does not say.
int logical_processors();
// A thread count for a library: `count`, but never more than the machine's logical processors,
// since more only adds threads that wait for each other (and huge counts exhaust the system).
int at_most_logical_processors(int count);

}  // namespace quillmere
