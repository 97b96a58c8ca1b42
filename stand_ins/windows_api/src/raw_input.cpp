// Raw Input: one registration per device kind (usage page and usage) for the whole process, aimed at
// one window. The simulated keyboard hands each key record to the registered window as a WM_INPUT
// message; the record stays readable through its handle for a while, as it does until Windows
// recycles it.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "windows.h"
#include "windows_simulation.h"

namespace {

constexpr USHORT kGenericDesktopPage = 1;
constexpr USHORT kKeyboardUsage = 6;
constexpr size_t kRecordsKept = 4096;  // records older than this are gone, as Windows recycles them

// The target may be null: such a registration is kept, but the simulated keyboard delivers nothing
// to it.
struct Registration {
  DWORD flags = 0;
  HWND target = nullptr;
};

// The lock guards everything here. It is released before any call into the window functions, which
// take their own table's lock, so the two are never held together.
struct RawInputState {
  std::mutex lock;
  std::map<std::pair<USHORT, USHORT>, Registration> registrations;
  std::deque<std::pair<uintptr_t, RAWINPUT>> records;
  // Starts at 1 so that no record gets a null handle.
  uintptr_t next_record = 1;
  bool fail_registration = false;
  bool fail_reading = false;
};

RawInputState& raw_input() {
  static RawInputState state;
  return state;
}

// A null or unknown window has thread id 0 and so counts as not ours.
bool is_window_of_this_process(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) != 0 && process == GetCurrentProcessId();
}

// The checks Windows makes on one entry before it changes any registration.
DWORD problem_with(const RAWINPUTDEVICE& d) {
  // A removal names only the device kind, so giving a window with it is an error.
  if (d.dwFlags & RIDEV_REMOVE) return d.hwndTarget ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  // Input in the background has no focus to follow, so it needs an explicit window.
  if ((d.dwFlags & RIDEV_INPUTSINK) && !d.hwndTarget) return ERROR_INVALID_PARAMETER;
  if (d.hwndTarget && !is_window_of_this_process(d.hwndTarget)) return ERROR_INVALID_WINDOW_HANDLE;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

BOOL WINAPI RegisterRawInputDevices(PCRAWINPUTDEVICE devices, UINT count, UINT size) {
  if (!devices || count == 0 || size != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every entry is checked before any is applied, so one bad entry leaves all registrations as
  // they were.
  for (UINT i = 0; i < count; ++i) {
    if (const DWORD problem = problem_with(devices[i])) {
      SetLastError(problem);
      return FALSE;
    }
  }
  RawInputState& state = raw_input();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.fail_registration) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Entries apply in order: if a kind appears twice in the array, the later one decides.
  for (UINT i = 0; i < count; ++i) {
    const RAWINPUTDEVICE& d = devices[i];
    const std::pair<USHORT, USHORT> kind{d.usUsagePage, d.usUsage};
    if (d.dwFlags & RIDEV_REMOVE) state.registrations.erase(kind);
    else state.registrations[kind] = {d.dwFlags, d.hwndTarget};
  }
  return TRUE;
}

// Callers usually ask twice: first with null data, which stores the needed size and returns 0,
// then with a buffer, which returns the bytes copied. Failure is the largest UINT, so test for it
// before using the result as a length.
UINT WINAPI GetRawInputData(HRAWINPUT handle, UINT command, LPVOID data, PUINT size, UINT header_size) {
  constexpr UINT kFailed = static_cast<UINT>(-1);
  if (!size || header_size != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailed;
  }
  RawInputState& state = raw_input();
  std::lock_guard<std::mutex> guard(state.lock);
  // Reading does not remove the record, so the same handle can be read again until newer records
  // push it out.
  const auto it = std::find_if(state.records.begin(), state.records.end(),
                               [&](const auto& r) { return r.first == reinterpret_cast<uintptr_t>(handle); });
  if (it == state.records.end() || state.fail_reading) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kFailed;
  }
  const UINT needed = command == RID_HEADER ? sizeof(RAWINPUTHEADER) : it->second.header.dwSize;
  if (!data) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return kFailed;
  }
  // The header comes first in the record, so copying only its size answers RID_HEADER.
  std::memcpy(data, &it->second, needed);
  return needed;
}

int windows_simulation_raw_key(USHORT virtual_key, USHORT flags, HANDLE device) {
  return windows_simulation_raw_key_with_make_code(virtual_key, 0, flags, device);
}

// Returns 1 when the WM_INPUT message was posted and 0 when the key went nowhere. The receiving
// thread still has to run its message loop to see it.
int windows_simulation_raw_key_with_make_code(USHORT virtual_key, USHORT make_code, USHORT flags, HANDLE device) {
  Registration target;
  {
    RawInputState& state = raw_input();
    std::lock_guard<std::mutex> guard(state.lock);
    const auto it = state.registrations.find({kGenericDesktopPage, kKeyboardUsage});
    if (it == state.registrations.end() || !it->second.target) return 0;
    // Copied so that the lock can be released before the window calls below.
    target = it->second;
  }
  // Without RIDEV_INPUTSINK records reach the target only while it is the foreground window.
  const HWND foreground = GetForegroundWindow();
  if (!(target.flags & RIDEV_INPUTSINK) && foreground != target.target) return 0;

  RAWINPUT record{};
  record.header.dwType = RIM_TYPEKEYBOARD;
  record.header.dwSize = sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD);
  record.header.hDevice = device;
  // Depends on whether any window of this process is in front, not just the target. With no
  // foreground window the record is marked RIM_INPUTSINK.
  record.header.wParam = is_window_of_this_process(foreground) ? RIM_INPUT : RIM_INPUTSINK;
  record.data.keyboard.MakeCode = make_code;
  record.data.keyboard.Flags = flags;
  record.data.keyboard.VKey = virtual_key;
  record.data.keyboard.Message = (flags & RI_KEY_BREAK) ? WM_KEYUP : WM_KEYDOWN;
  uintptr_t handle = 0;
  {
    RawInputState& state = raw_input();
    std::lock_guard<std::mutex> guard(state.lock);
    handle = state.next_record++;
    // Stored before the message is posted, so the receiving thread can read the handle as soon as
    // it arrives.
    state.records.emplace_back(handle, record);
    // Storing record 4097 drops the one with handle 1.
    if (state.records.size() > kRecordsKept) state.records.pop_front();
  }
  // The target may have been destroyed since it was looked up; posting then fails and this returns
  // 0, though the record stays stored.
  return PostMessageW(target.target, WM_INPUT, record.header.wParam, static_cast<LPARAM>(handle)) ? 1 : 0;
}

HWND windows_simulation_raw_keyboard_target(void) {
  RawInputState& state = raw_input();
  std::lock_guard<std::mutex> guard(state.lock);
  const auto it = state.registrations.find({kGenericDesktopPage, kKeyboardUsage});
  return it == state.registrations.end() ? nullptr : it->second.target;
}

void windows_simulation_fail_raw_input_registration(int fail) {
  RawInputState& state = raw_input();
  std::lock_guard<std::mutex> guard(state.lock);
  state.fail_registration = fail != 0;
}

// While set, reads with valid arguments fail as if the handle were unknown, even when only the
// size is asked for. Records are still stored and posted.
void windows_simulation_fail_raw_input_data(int fail) {
  RawInputState& state = raw_input();
  std::lock_guard<std::mutex> guard(state.lock);
  state.fail_reading = fail != 0;
}

}  // extern "C"
