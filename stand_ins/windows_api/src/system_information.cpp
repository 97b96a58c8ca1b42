// System information from the running kernel, as Windows would describe this machine.
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "windows.h"
#include "windows_simulation.h"

namespace {
std::atomic<bool> g_fail_memory_status{false};
// Negative means no override, because 0 and above are taken as architecture codes.
std::atomic<int> g_architecture_override{-1};

WORD architecture_of_machine() {
  utsname name{};
  if (uname(&name) != 0) return PROCESSOR_ARCHITECTURE_UNKNOWN;
  if (std::strcmp(name.machine, "x86_64") == 0) return PROCESSOR_ARCHITECTURE_AMD64;
  if (std::strcmp(name.machine, "aarch64") == 0) return PROCESSOR_ARCHITECTURE_ARM64;
  // Skips the letter and the generation digit, so i386 and i686 both match on "86".
  if (name.machine[0] == 'i' && std::strcmp(name.machine + 2, "86") == 0) return PROCESSOR_ARCHITECTURE_INTEL;
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
}
}  // namespace

extern "C" {

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  // Fields not filled in below therefore read as zero.
  std::memset(info, 0, sizeof *info);
  const int forced = g_architecture_override.load();
  info->wProcessorArchitecture = forced >= 0 ? static_cast<WORD>(forced) : architecture_of_machine();
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->dwNumberOfProcessors = static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN));
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must set dwLength before the call; a wrong size is refused with the structure
  // untouched.
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX) || g_fail_memory_status.load()) return FALSE;
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return FALSE;
  // The kernel counts memory in blocks of mem_unit bytes; a unit of 0 is taken as 1 so the totals
  // do not vanish.
  const DWORDLONG unit = si.mem_unit ? si.mem_unit : 1;
  status->ullTotalPhys = static_cast<DWORDLONG>(si.totalram) * unit;
  status->ullAvailPhys = static_cast<DWORDLONG>(si.freeram) * unit;
  // The page file figures include physical memory: 16 GiB of RAM with 4 GiB of swap gives 20 GiB.
  status->ullTotalPageFile = static_cast<DWORDLONG>(si.totalswap) * unit + status->ullTotalPhys;
  status->ullAvailPageFile = static_cast<DWORDLONG>(si.freeswap) * unit + status->ullAvailPhys;
  // With 16 GiB in total and 4 GiB free, 100 - 25 gives a load of 75. The zero check avoids a
  // division by zero.
  status->dwMemoryLoad =
      status->ullTotalPhys ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
  return TRUE;
}

void windows_simulation_fail_memory_status(int fail) { g_fail_memory_status.store(fail != 0); }
// Any negative code goes back to the architecture the kernel reports.
void windows_simulation_set_architecture(int code) { g_architecture_override.store(code); }

}  // extern "C"
