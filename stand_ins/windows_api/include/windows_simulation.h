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
// Makes a top-level window owned by this process and the calling thread, as the game's own window.
HWND windows_simulation_create_window_of_this_process(LPCWSTR class_name);
// Destroys a window made above; non-zero when it existed.
int windows_simulation_destroy_window(HWND window);
// Brings a window to the front, as the player switching programs would; null leaves none in front.
void windows_simulation_set_foreground_window(HWND window);
// How many windows of a class exist, message-only windows included.
int windows_simulation_count_windows_of_class(LPCWSTR class_name);
// Non-zero when this process has registered a window class of that name.
int windows_simulation_class_is_registered(LPCWSTR class_name);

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

// ---- Raw Input ----
// One key record from a keyboard (device null: typed by a program, not a keyboard), with the
// record's flags (RI_KEY_BREAK for a release, RI_KEY_E0/E1 prefixes). Posted as WM_INPUT to the
// window registered for keyboards; non-zero when it was posted.
int windows_simulation_raw_key(USHORT virtual_key, USHORT flags, HANDLE device);
// The same with the record's scan code (MakeCode), which the call above leaves 0: a keyboard's
// escaped fake Shift (virtual key 255, make code 0x2A), or its overrun record (make code 0xFF).
int windows_simulation_raw_key_with_make_code(USHORT virtual_key, USHORT make_code, USHORT flags, HANDLE device);
// The window that this process's keyboard registration aims at; null when there is none.
HWND windows_simulation_raw_keyboard_target(void);
// Makes RegisterRawInputDevices refuse (non-zero) or work again (zero).
void windows_simulation_fail_raw_input_registration(int fail);
// Makes GetRawInputData fail (non-zero) or work again (zero).
void windows_simulation_fail_raw_input_data(int fail);

#ifdef __cplusplus
}
#endif
