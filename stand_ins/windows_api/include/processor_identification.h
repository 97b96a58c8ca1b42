// The processor identification instructions as the Windows tool chain offers them (<intrin.h>'s
// __cpuidex and _xgetbv), for builds on other systems. They execute the real instructions unless a
// test has described a simulated processor (windows_simulation.h). Named apart from the compiler's own
// intrinsics so that code including <cpuid.h> or <immintrin.h> as well still builds.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CPUID with EAX = function and ECX = subfunction; info receives EAX, EBX, ECX, EDX.
void processor_cpuidex(int info[4], int function, int subfunction);
// XGETBV: the extended control register xcr (0 is XCR0, the state the system saves).
uint64_t processor_xgetbv(unsigned int xcr);

#ifdef __cplusplus
}
#endif
