// System-wide parameters that programs read with SystemParametersInfoW. Only the screen-reader flag
// exists here; the simulation sets it as a running assistive program would.
#include <atomic>

#include "windows.h"
#include "windows_simulation.h"

namespace {
std::atomic<bool> g_screen_reader_flag{false};
std::atomic<bool> g_fail_system_parameters{false};
}  // namespace

extern "C" {

BOOL WINAPI SystemParametersInfoW(UINT action, UINT, PVOID parameter, UINT) {
  if (g_fail_system_parameters.load() || action != SPI_GETSCREENREADER || !parameter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<BOOL*>(parameter) = g_screen_reader_flag.load() ? TRUE : FALSE;
  return TRUE;
}

void windows_simulation_set_screen_reader_flag(int on) { g_screen_reader_flag.store(on != 0); }
void windows_simulation_fail_system_parameters(int fail) { g_fail_system_parameters.store(fail != 0); }

}  // extern "C"
