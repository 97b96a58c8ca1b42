// CPUID and XGETBV on the running processor, or on the processor a test describes.
#include "processor_identification.h"

#include <cpuid.h>

#include <mutex>
#include <vector>

#include "windows_simulation.h"

namespace {

// While active is set, both processor queries answer from this description and never reach the
// hardware. All of it is read and written under g_lock.
struct SimulatedProcessor {
  bool active = false;
  std::vector<WindowsSimulationCpuidLeaf> leaves;
  uint64_t xcr0 = 0;
};

std::mutex g_lock;
SimulatedProcessor g_simulated;

}  // namespace

extern "C" {

void processor_cpuidex(int info[4], int function, int subfunction) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_simulated.active) {
      info[0] = info[1] = info[2] = info[3] = 0;  // a leaf the test did not describe reads as zero
      for (const auto& leaf : g_simulated.leaves) {
        // Both numbers must match. The loop does not stop at a match, so a leaf described twice
        // reads as its last entry.
        if (leaf.function != static_cast<uint32_t>(function) || leaf.subfunction != static_cast<uint32_t>(subfunction))
          continue;
        info[0] = static_cast<int>(leaf.eax);
        info[1] = static_cast<int>(leaf.ebx);
        info[2] = static_cast<int>(leaf.ecx);
        info[3] = static_cast<int>(leaf.edx);
      }
      return;
    }
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(static_cast<unsigned>(function), static_cast<unsigned>(subfunction), a, b, c, d);
  info[0] = static_cast<int>(a);
  info[1] = static_cast<int>(b);
  info[2] = static_cast<int>(c);
  info[3] = static_cast<int>(d);
}

uint64_t processor_xgetbv(unsigned int xcr) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Only register 0 is described; any other reads as zero.
    if (g_simulated.active) return xcr == 0 ? g_simulated.xcr0 : 0;
  }
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(xcr));
  // The instruction returns its value in two halves: high 1 and low 7 give 0x100000007.
  return (static_cast<uint64_t>(high) << 32) | low;
}

void windows_simulation_set_processor(const WindowsSimulationCpuidLeaf* leaves, int count, uint64_t xcr0) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A negative count returns to the real processor, while zero simulates one whose every leaf
  // reads as zero.
  g_simulated.active = count >= 0;
  // The leaves are copied, so the caller's array may go away afterwards.
  g_simulated.leaves.assign(leaves, leaves + (count > 0 ? count : 0));
  g_simulated.xcr0 = xcr0;
}

}  // extern "C"
