// The processor's own identification instruction, shared by every class that asks the processor.
#pragma once
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace quillmere {

struct CpuIdRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

inline CpuIdRegisters cpu_id(uint32_t function, uint32_t subfunction = 0) {
  CpuIdRegisters r;
#if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(function), static_cast<int>(subfunction));
  r = {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]), static_cast<uint32_t>(regs[2]),
       static_cast<uint32_t>(regs[3])};
#else
  __cpuid_count(function, subfunction, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

}  // namespace quillmere
