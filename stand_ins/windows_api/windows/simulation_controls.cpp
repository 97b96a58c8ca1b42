// The tests' platform controls (windows_simulation.h) on Windows itself, acting through the real API:
// windows of this process and of another one (window_owner), the foreground, the screen-reader flag,
// typed keys (SendInput) and what the system says about raw input and window classes. Controls that
// only a simulated system can offer (failing system calls, a chosen processor, records from a
// keyboard device, COM bookkeeping) do nothing here; the tests that need them are listed in
// tests/windows_exclusions.cmake and do not run on Windows.
#include <windows.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "windows_simulation.h"

namespace {

constexpr UINT kComeToFront = WM_APP + 1;  // window_owner's own message
constexpr auto kWindowWait = std::chrono::seconds(20);
constexpr auto kPollPause = std::chrono::milliseconds(2);
constexpr int kWindowSide = 64;

struct OwnedElsewhere {
  HANDLE process = nullptr;
};

struct Controls {
  std::mutex lock;
  std::map<HWND, OwnedElsewhere> foreign;
  std::set<std::wstring> registered_here;
  int next_title = 0;
};

Controls& controls() {
  static Controls c;
  return c;
}

template <typename Condition>
bool wait_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

bool owned_by_this_process(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner == GetCurrentProcessId();
}

// A window of the nobody-in-front program: the foreground when a test asks for none of its windows.
HWND window_of_no_program() {
  static const HWND window = windows_simulation_create_window(L"QuillmereNoProgramInFront");
  return window;
}

}  // namespace

extern "C" {

void windows_simulation_fail_memory_status(int) {}
void windows_simulation_set_architecture(int) {}

HWND windows_simulation_create_window(LPCWSTR class_name) {
  Controls& c = controls();
  std::wstring title;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    title = L"quillmere-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++c.next_title);
  }
  const std::string owner = QUILLMERE_WINDOW_OWNER;  // a build path: plain ASCII
  std::wstring command = L"\"" + std::wstring(owner.begin(), owner.end()) + L"\" \"" + class_name + L"\" \"" + title +
                         L"\" " + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  HWND window = nullptr;
  const bool made = wait_for([&] {
    window = FindWindowW(class_name, title.c_str());
    return window != nullptr || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
  });
  if (!made || !window) {
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(c.lock);
  c.foreign[window] = OwnedElsewhere{process.hProcess};
  return window;
}

HWND windows_simulation_create_window_of_this_process(LPCWSTR class_name) {
  Controls& c = controls();
  const HINSTANCE module = GetModuleHandleW(nullptr);
  {
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.registered_here.insert(class_name).second) {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof(window_class);
      window_class.lpfnWndProc = DefWindowProcW;
      window_class.hInstance = module;
      window_class.lpszClassName = class_name;
      RegisterClassExW(&window_class);
    }
  }
  HWND window = CreateWindowExW(0, class_name, L"", WS_OVERLAPPEDWINDOW, 0, 0, kWindowSide, kWindowSide, nullptr,
                                nullptr, module, nullptr);
  if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

int windows_simulation_destroy_window(HWND window) {
  Controls& c = controls();
  HANDLE process = nullptr;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    auto found = c.foreign.find(window);
    if (found != c.foreign.end()) {
      process = found->second.process;
      c.foreign.erase(found);
    }
  }
  if (!process) return DestroyWindow(window) ? 1 : 0;
  // Only its own program may destroy a window; it ends when its window closes.
  PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process, static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kWindowWait).count())) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process, 1);
  CloseHandle(process);
  return 1;
}

void windows_simulation_set_foreground_window(HWND window) {
  if (!window) window = window_of_no_program();
  if (!window) return;
  if (owned_by_this_process(window)) {
    SetForegroundWindow(window);
  } else {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, kComeToFront, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
  }
  wait_for([&] { return GetForegroundWindow() == window; });
}

namespace {

struct ClassSearch {
  LPCWSTR class_name;
  std::set<HWND> found;
};

// A named CALLBACK function, not a lambda: on i386 the enumeration calls it as __stdcall.
BOOL CALLBACK note_window_of_class(HWND window, LPARAM context) {
  auto* s = reinterpret_cast<ClassSearch*>(context);
  wchar_t name[256];
  if (GetClassNameW(window, name, 256) && lstrcmpW(name, s->class_name) == 0) s->found.insert(window);
  return TRUE;
}

}  // namespace

int windows_simulation_count_windows_of_class(LPCWSTR class_name) {
  // Top-level windows and message-only windows are enumerated apart; the set keeps a window that
  // some system lists under both from counting twice.
  ClassSearch search{class_name, {}};
  EnumWindows(note_window_of_class, reinterpret_cast<LPARAM>(&search));
  for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, class_name, nullptr); w;
       w = FindWindowExW(HWND_MESSAGE, w, class_name, nullptr))
    search.found.insert(w);
  return static_cast<int>(search.found.size());
}

int windows_simulation_class_is_registered(LPCWSTR class_name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(GetModuleHandleW(nullptr), class_name, &info) ? 1 : 0;
}

void windows_simulation_set_screen_reader_flag(int on) {
  SystemParametersInfoW(SPI_SETSCREENREADER, on ? TRUE : FALSE, nullptr, 0);
}
void windows_simulation_fail_system_parameters(int) {}

int windows_simulation_com_initialize_calls(void) { return -1; }

int windows_simulation_com_apartment_depth(void) {
  // Windows says whether the thread is in an apartment, not how deep.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) ? 1 : 0;
}

int windows_simulation_live_bstr_count(void) { return -1; }

void windows_simulation_set_processor(const WindowsSimulationCpuidLeaf*, int, uint64_t) {}

int windows_simulation_raw_key(USHORT virtual_key, USHORT flags, HANDLE device) {
  return windows_simulation_raw_key_with_make_code(virtual_key, 0, flags, device);
}

int windows_simulation_raw_key_with_make_code(USHORT virtual_key, USHORT make_code, USHORT flags, HANDLE device) {
  // A program can only type: records with a keyboard device come from a keyboard alone.
  if (device) return 0;
  if (!windows_simulation_raw_keyboard_target()) return 0;
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = make_code;
  input.ki.dwFlags = ((flags & RI_KEY_BREAK) ? KEYEVENTF_KEYUP : 0) | ((flags & RI_KEY_E0) ? KEYEVENTF_EXTENDEDKEY : 0);
  return SendInput(1, &input, sizeof(input)) == 1 ? 1 : 0;
}

HWND windows_simulation_raw_keyboard_target(void) {
  RAWINPUTDEVICE devices[8];
  UINT count = 8;
  const UINT listed = GetRegisteredRawInputDevices(devices, &count, sizeof(RAWINPUTDEVICE));
  if (listed == static_cast<UINT>(-1)) return nullptr;
  for (UINT i = 0; i < listed; ++i)
    if (devices[i].usUsagePage == 1 && devices[i].usUsage == 6) return devices[i].hwndTarget;
  return nullptr;
}

void windows_simulation_fail_raw_input_registration(int) {}
void windows_simulation_fail_raw_input_data(int) {}

}  // extern "C"
