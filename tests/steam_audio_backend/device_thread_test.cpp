// The device thread never allocates: every allocation of the process is counted by the thread that
// made it, while the main thread starts, moves, retunes, feeds and stops voices as fast as it can and
// the Null device's thread renders them.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "backend_session.hpp"

// Counting takes the C library's own allocators (glibc's __libc_* entry points), which sanitizers
// replace and Windows' C library does not offer; there the test still drives the device thread through
// the same churn, without the count.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
#define QUILLMERE_COUNT_ALLOCATIONS 1
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_off_main_allocations{0};
std::atomic<size_t> g_last_size{0};
thread_local bool t_main_thread = false;

#if QUILLMERE_COUNT_ALLOCATIONS
void note_allocation(size_t size) {
  // relaxed: counters read after the device thread has been watched for a while; exactness of the
  // moment does not matter, only whether any allocation happened off the main thread.
  if (!t_main_thread && g_counting.load(std::memory_order_relaxed)) {
    g_off_main_allocations.fetch_add(1, std::memory_order_relaxed);
    g_last_size.store(size, std::memory_order_relaxed);
  }
}
#endif

}  // namespace

#if QUILLMERE_COUNT_ALLOCATIONS
// Every allocator of the C library, and through it operator new, passes here first.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  note_allocation(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note_allocation(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  note_allocation(size);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  note_allocation(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note_allocation(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  note_allocation(size);
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

using namespace steam_tests;

namespace {

using DeviceThread = BackendTest;

TEST_F(DeviceThread, NeverAllocatesWhileVoicesStartMoveAndStop) {
  t_main_thread = true;
  initialise();
  const int64_t short_clip = clip(sine16(600, 300, 0.2));
  const int64_t long_clip = clip(sine16(220, 9600, 0.2));
  ASSERT_TRUE(eventually([&] { return status()["callbacks"].to_int() > 5; }));
  godot::PackedFloat32Array chunk;
  chunk.resize(480);
  for (int i = 0; i < 480; ++i) chunk[i] = 0.1f * std::sin(i * 0.1f);
  // Rings are made on the main thread when a slot first streams; make them all before counting.
  std::vector<int64_t> streams;
  for (int i = 0; i < 32; ++i) streams.push_back(call(backend, "play_stream", {vv(0, 0, -2), vf(-6), vf(1)}).to_int());
  for (int64_t s : streams) call(backend, "stop", {v(s)});
  ASSERT_TRUE(eventually([&] { return active() == 0 && call(backend, "play", {v(long_clip), vv(0, 0, -1), vf(0), vf(1), vb(false)}).to_int() != 0; }));
  const int64_t callbacks_before = status()["callbacks"].to_int();

  g_counting.store(true);
  std::vector<int64_t> voices;
  for (int round = 0; round < 300; ++round) {
    const float a = 0.05f * static_cast<float>(round);
    if (round % 3 == 0) {
      voices.push_back(play(round % 2 ? short_clip : long_clip, Vector3(std::sin(a), 0, std::cos(a)), -12,
                            0.5 + (round % 5) * 0.25, round % 4 == 0));
      voices.push_back(call(backend, "play_stream", {vv(-1, 0, 0), vf(-12), vf(0.5)}).to_int());
    }
    for (size_t i = 0; i < voices.size(); ++i) {
      const float b = a + static_cast<float>(i);
      call(backend, "set_source_position", {v(voices[i]), vv(3 * std::sin(b), 0.5f, 3 * std::cos(b))});
      call(backend, "set_source_gain_db", {v(voices[i]), vf(-6 - (round + i) % 12)});
      call(backend, "set_source_pitch", {v(voices[i]), vf(0.75 + 0.05 * ((round + i) % 10))});
      call(backend, "push_stream", {v(voices[i]), Variant(chunk)});
    }
    call(backend, "set_listener", {vv(0, 0, 0), vv(std::sin(a), 0, -std::cos(a)), vv(0, 1, 0)});
    if (round % 7 == 0 && !voices.empty()) {
      call(backend, "stop", {v(voices.front())});
      voices.erase(voices.begin());
    }
    if (voices.size() > 20) {
      for (int64_t h : voices) call(backend, "stop", {v(h)});
      voices.clear();
    }
    call(backend, "reap_finished");
    if (round % 50 == 0) call(backend, "set_master_gain_db", {vf(-(round % 100) / 10.0)});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // However loaded the machine, the device thread has served many periods of it all while counted.
  ASSERT_TRUE(eventually([&] { return status()["callbacks"].to_int() > callbacks_before + 20; }));
  g_counting.store(false);

#if QUILLMERE_COUNT_ALLOCATIONS
  EXPECT_EQ(g_off_main_allocations.load(), 0) << "last size " << g_last_size.load();
#endif
  EXPECT_GE(status()["plays_started"].to_int(), 200);
}

}  // namespace
