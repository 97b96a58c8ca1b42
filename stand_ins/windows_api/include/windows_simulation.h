// Controls of the simulated Windows parts, for tests on systems without Windows. Not part of the
// Windows API: only tests and the engine host include this.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Makes GlobalMemoryStatusEx fail (non-zero) or answer from the real machine again (zero).
void windows_simulation_fail_memory_status(int fail);
// Overrides the processor architecture code that GetNativeSystemInfo reports; -1 reports the real one.
void windows_simulation_set_architecture(int code);

#ifdef __cplusplus
}
#endif
