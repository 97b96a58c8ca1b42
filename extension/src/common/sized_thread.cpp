/*
 * Runs a caller's function on a native thread whose stack size the caller picks, through
 * _beginthreadex on Windows and pthreads elsewhere, and bounds thread counts by the processor
 * count. The function travels to the new thread as a heap object: start() keeps ownership until
 * the platform call succeeds, and from then on run_body deletes it when the function returns. The
 * opaque handle stays with SizedThread until join() waits for the thread and frees it.
 */
#include "common/sized_thread.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace quillmere {

namespace {

constexpr int kProcessorsWhenUnknown = 4;

using Body = std::function<void()>;

#ifdef _WIN32
unsigned __stdcall run_body(void* owned) {
  std::unique_ptr<Body> body(static_cast<Body*>(owned));
  (*body)();
  return 0;
}

void* start_platform_thread(size_t stack_bytes, Body* body) {
  // The size is reserved, not committed: the thread pays only for the pages it touches.
  const uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_body, body,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return thread ? reinterpret_cast<void*>(thread) : nullptr;
}

void join_platform_thread(void* handle) {
  WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
  CloseHandle(static_cast<HANDLE>(handle));
}
#else
void* run_body(void* owned) {
  std::unique_ptr<Body> body(static_cast<Body*>(owned));
  (*body)();
  return nullptr;
}

// Some systems reject a stack size that is not a multiple of the page size, so this rounds up:
// 100000 bytes with 4096-byte pages become 25 pages, 102400 bytes. Requests below
// PTHREAD_STACK_MIN are raised to it.
size_t whole_pages(size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  return std::max<size_t>((bytes + unit - 1) / unit * unit, PTHREAD_STACK_MIN);
}

void* start_platform_thread(size_t stack_bytes, Body* body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  // pthread_t has no portable null value, so it lives on the heap and its pointer serves as the
  // handle, null meaning no thread.
  auto thread = std::make_unique<pthread_t>();
  const bool started = pthread_attr_setstacksize(&attributes, whole_pages(stack_bytes)) == 0 &&
                       pthread_create(thread.get(), &attributes, run_body, body) == 0;
  pthread_attr_destroy(&attributes);
  return started ? thread.release() : nullptr;
}

void join_platform_thread(void* handle) {
  std::unique_ptr<pthread_t> thread(static_cast<pthread_t*>(handle));
  pthread_join(*thread, nullptr);
}
#endif

}  // namespace

SizedThread::SizedThread(SizedThread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SizedThread& SizedThread::operator=(SizedThread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SizedThread::~SizedThread() { join(); }

SizedThread SizedThread::start(size_t stack_bytes, Body body) {
  auto owned = std::make_unique<Body>(std::move(body));
  SizedThread thread;
  thread.handle_ = start_platform_thread(stack_bytes, owned.get());
  if (thread.handle_) owned.release();  // the new thread owns it now
  return thread;
}

void SizedThread::join() {
  // The handle is cleared before the wait, so a second join(), or the destructor after it, does
  // nothing.
  if (handle_) join_platform_thread(std::exchange(handle_, nullptr));
}

int logical_processors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(std::min<unsigned>(count, INT_MAX)) : kProcessorsWhenUnknown;
}

int at_most_logical_processors(int count) { return std::min(count, logical_processors()); }

}  // namespace quillmere
