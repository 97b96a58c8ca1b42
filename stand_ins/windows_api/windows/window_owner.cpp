// Owns one top-level window as another program would, for tests that need a window of another process:
//   window_owner CLASS TITLE PARENT_PID
// Ends when the window is closed or when the process that started it ends (so it never outlives a test);
// with PARENT_PID 0 only when its window is closed, and then it prints "window made" once its window
// exists.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// Asks the owner to bring its window to the front: Windows lets a program put itself in front.
constexpr UINT kComeToFront = WM_APP + 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == kComeToFront) {
    SetForegroundWindow(window);
    return 1;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, w_param, l_param);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 4) return 2;
  // The parent first: one that has already ended wants no window any more.
  const DWORD parent_id = static_cast<DWORD>(std::wcstoul(arguments[3], nullptr, 10));
  HANDLE parent = parent_id ? OpenProcess(SYNCHRONIZE, FALSE, parent_id) : nullptr;
  if (parent_id && !parent) return 0;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = arguments[1];
  if (!RegisterClassExW(&window_class)) return 3;
  HWND window = CreateWindowExW(0, arguments[1], arguments[2], WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return 4;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  if (!parent) {
    // For the script that waits on a long-lived window: it exists.
    std::printf("window made\n");
    std::fflush(stdout);
  }
  for (;;) {
    const DWORD woken = parent ? MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT) : WAIT_OBJECT_0 + 1;
    if (parent && woken == WAIT_OBJECT_0) return 0;  // the test is over
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return 0;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!parent) WaitMessage();
  }
}
