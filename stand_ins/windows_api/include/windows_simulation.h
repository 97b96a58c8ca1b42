// Controls of the simulated Windows parts, for tests on systems without Windows. Not part of the
// Windows API: only tests and the engine host include this.
#pragma once
#include <stdint.h>

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes GlobalMemoryStatusEx fail (non-zero) or answer from the real machine again (zero).
void windows_simulation_fail_memory_status(int fail);
// Overrides the processor architecture code that GetNativeSystemInfo reports; -1 reports the real one.
void windows_simulation_set_architecture(int code);

// ---- top-level windows ----
// Makes a top-level window of the given class (and empty title) owned by another, simulated
// process, as a running program would; returns its handle.
HWND windows_simulation_create_window(LPCWSTR class_name);
// Destroys a window made above; non-zero when it existed.
int windows_simulation_destroy_window(HWND window);

// ---- system parameters ----
// The system's screen-reader flag that SPI_GETSCREENREADER reads (off at start).
void windows_simulation_set_screen_reader_flag(int on);
// Makes SystemParametersInfoW fail (non-zero) or answer again (zero).
void windows_simulation_fail_system_parameters(int fail);

// ---- COM ----
// Makes an object of a registered class: answers as CoCreateInstance would after finding the class.
typedef HRESULT (*windows_simulation_com_factory)(const IID* iid, void** object);
// Registers a class under its programmatic name, as its installer would in the registry.
void windows_simulation_register_com_class(LPCWSTR prog_id, const CLSID* clsid, windows_simulation_com_factory factory);
void windows_simulation_unregister_com_class(LPCWSTR prog_id);
// CoInitializeEx calls made so far on any thread, whatever their result.
int windows_simulation_com_initialize_calls(void);
// How many successful CoInitializeEx calls on the calling thread still await their CoUninitialize.
int windows_simulation_com_apartment_depth(void);
// BSTRs allocated and not yet freed, on any thread.
int windows_simulation_live_bstr_count(void);

// ---- processor identification (processor_identification.h) ----
// One CPUID answer of a simulated processor.
typedef struct WindowsSimulationCpuidLeaf {
  uint32_t function, subfunction;
  uint32_t eax, ebx, ecx, edx;
} WindowsSimulationCpuidLeaf;
// Makes CPUID answer from the given leaves (any other leaf reads as zero) and XGETBV give xcr0 for
// XCR0, as a processor of that description would. A negative count returns to the real processor.
void windows_simulation_set_processor(const WindowsSimulationCpuidLeaf* leaves, int count, uint64_t xcr0);

#ifdef __cplusplus
}
#endif
