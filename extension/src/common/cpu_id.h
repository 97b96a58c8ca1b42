// The processor's own identification instructions, shared by every class that asks the processor.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#include <intrin.h>
#else
#include <processor_identification.h>
#endif

namespace quillmere {

struct CpuIdRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

inline CpuIdRegisters cpu_id(uint32_t function, uint32_t subfunction = 0) {
  int regs[4];
#if defined(_WIN32)
  __cpuidex(regs, static_cast<int>(function), static_cast<int>(subfunction));
#else
  processor_cpuidex(regs, static_cast<int>(function), static_cast<int>(subfunction));
#endif
  return {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]), static_cast<uint32_t>(regs[2]),
          static_cast<uint32_t>(regs[3])};
}

// XGETBV: an extended control register; 0 is XCR0, the register state the system saves on a switch.
// Only valid when CPUID leaf 1 ECX bit 27 (OSXSAVE) is set. GCC's intrinsic needs the xsave target
// on this function alone: the rest of the library must still run on processors without it.
#if defined(_WIN32) && defined(__GNUC__)
__attribute__((target("xsave")))
#endif
inline uint64_t xgetbv(uint32_t xcr) {
#if defined(_WIN32)
  return static_cast<uint64_t>(_xgetbv(xcr));
#else
  return processor_xgetbv(xcr);
#endif
}

}  // namespace quillmere
