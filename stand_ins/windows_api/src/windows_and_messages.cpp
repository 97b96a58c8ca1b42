// Windows as the window manager keeps them: a table of windows, each with its handle, class name,
// title, owning process and thread, window procedure and user data; the window classes registered
// by this process; the foreground window; and one message queue per thread. Other programs' windows
// (a screen reader's, say) are made through the simulation controls; FindWindowW looks through the
// top-level ones. Messages reach a window procedure only when its thread's message loop dispatches
// them, and the procedure always runs with no lock held, so it may call back into any of these.
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "windows.h"
#include "windows_simulation.h"

namespace {

// A process that is not ours, owning the windows that the simulation makes for other programs.
// Above the highest process id Linux hands out, so it never equals our own.
constexpr DWORD kOtherProcessId = 0x7FFF4A54;
constexpr DWORD kOtherThreadId = 0x7FFF4A58;
// Window handles are small even numbers on Windows; ours start where a desktop's would be in use.
constexpr uintptr_t kFirstWindowHandle = 0x10010;
constexpr uintptr_t kWindowHandleStep = 2;
constexpr ATOM kFirstClassAtom = 0xC000;  // where Windows numbers the classes that programs register

struct WindowRecord {
  HWND handle = nullptr;
  std::u16string class_name;
  std::u16string title;
  DWORD process_id = 0;  // kOtherProcessId for the simulation's windows, getpid() for our own
  DWORD thread_id = 0;
  HWND parent = nullptr;  // none for a top-level window; HWND_MESSAGE for a message-only window
  WNDPROC procedure = nullptr;
  LONG_PTR user_data = 0;
};

struct ClassRecord {
  std::u16string name;
  HINSTANCE module = nullptr;
  WNDPROC procedure = nullptr;
};

struct QueuedMessage {
  DWORD thread_id = 0;
  MSG message{};
};

struct WindowTable {
  std::mutex lock;
  std::vector<WindowRecord> windows;
  std::vector<ClassRecord> classes;
  std::deque<QueuedMessage> queue;
  HWND foreground = nullptr;
  uintptr_t next_handle = kFirstWindowHandle;
};

WindowTable& window_table() {
  static WindowTable table;
  return table;
}

DWORD current_thread_id() { return static_cast<DWORD>(syscall(SYS_gettid)); }

std::u16string text_of(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

char16_t folded(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Class names and titles compare without regard to case, as the window manager compares them.
bool same_name(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

// Looks a window up; the caller holds the table's lock.
WindowRecord* find_window(WindowTable& table, HWND handle) {
  if (!handle) return nullptr;
  for (WindowRecord& w : table.windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

std::optional<WindowRecord> copy_of_window(HWND handle) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (WindowRecord* w = find_window(table, handle)) return *w;
  return std::nullopt;
}

HWND add_window(WindowRecord record) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  record.handle = reinterpret_cast<HWND>(table.next_handle);
  table.next_handle += kWindowHandleStep;
  table.windows.push_back(std::move(record));
  return table.windows.back().handle;
}

// Removes the window with what waits for it in the queue; the foreground goes with it.
bool remove_window(HWND handle) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.windows.begin(); it != table.windows.end(); ++it) {
    if (it->handle != handle) continue;
    table.windows.erase(it);
    std::erase_if(table.queue, [&](const QueuedMessage& q) { return q.message.hwnd == handle; });
    if (table.foreground == handle) table.foreground = nullptr;
    return true;
  }
  return false;
}

HWND find_top_level(const std::u16string& class_name, LPCWSTR title) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const WindowRecord& w : table.windows) {
    if (w.parent) continue;
    if (!class_name.empty() && !same_name(w.class_name, class_name)) continue;
    if (title && !same_name(w.title, title)) continue;
    return w.handle;
  }
  return nullptr;
}

// Calls a window's procedure directly, as Windows does for the messages it sends rather than posts.
LRESULT send_to_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  const std::optional<WindowRecord> w = copy_of_window(window);
  if (!w || !w->procedure) return 0;
  return w->procedure(window, message, w_param, l_param);
}

bool message_matches(const MSG& m, HWND window, UINT first, UINT last) {
  if (window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (m.hwnd) return false;  // thread messages only
  } else if (window && m.hwnd != window) {
    return false;
  }
  return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}

}  // namespace

extern "C" {

HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  return find_top_level(text_of(class_name), window_name);
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  const std::u16string name = wc->lpszClassName;
  for (const ClassRecord& c : table.classes) {
    if (c.module == wc->hInstance && same_name(c.name, name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  table.classes.push_back({name, wc->hInstance, wc->lpfnWndProc});
  return static_cast<ATOM>(kFirstClassAtom + table.classes.size() - 1);
}

// The creation messages carry no creation record here: no procedure of ours reads one.
HWND WINAPI CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR window_name, DWORD, int, int, int, int, HWND parent,
                            HMENU, HINSTANCE module, LPVOID) {
  WindowRecord record;
  {
    WindowTable& table = window_table();
    std::lock_guard<std::mutex> guard(table.lock);
    const std::u16string name = text_of(class_name);
    for (const ClassRecord& c : table.classes)
      if (c.module == module && same_name(c.name, name)) record.procedure = c.procedure;
    if (!record.procedure) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && parent != HWND_MESSAGE && !find_window(table, parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    record.class_name = name;
  }
  record.title = text_of(window_name);
  record.process_id = GetCurrentProcessId();
  record.thread_id = current_thread_id();
  record.parent = parent;
  HWND window = add_window(std::move(record));
  if (!send_to_procedure(window, WM_NCCREATE, 0, 0) || send_to_procedure(window, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL WINAPI DestroyWindow(HWND window) {
  const std::optional<WindowRecord> w = copy_of_window(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->thread_id != current_thread_id()) {  // only the thread that made a window may destroy it
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  send_to_procedure(window, WM_DESTROY, 0, 0);
  send_to_procedure(window, WM_NCDESTROY, 0, 0);
  remove_window(window);
  return TRUE;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  WindowRecord* w = find_window(table, window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->process_id != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  const LONG_PTR previous = w->user_data;
  w->user_data = value;
  SetLastError(ERROR_SUCCESS);
  return previous;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  WindowRecord* w = find_window(table, window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return w->user_data;
}

LRESULT WINAPI DefWindowProcW(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_NCCREATE ? TRUE : 0;  // creation goes on; every other message needs nothing
}

HWND WINAPI GetForegroundWindow(void) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.foreground;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  const std::optional<WindowRecord> w = copy_of_window(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = w->process_id;
  return w->thread_id;
}

BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  DWORD thread = current_thread_id();  // a message for no window goes to the poster's own queue
  if (window) {
    const WindowRecord* w = find_window(table, window);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->process_id != GetCurrentProcessId()) return TRUE;  // that program's own loop takes it
    thread = w->thread_id;
  }
  MSG m{};
  m.hwnd = window;
  m.message = message;
  m.wParam = w_param;
  m.lParam = l_param;
  table.queue.push_back({thread, m});
  return TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG out, HWND window, UINT first, UINT last, UINT remove) {
  if (!out) return FALSE;
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  const DWORD thread = current_thread_id();
  for (auto it = table.queue.begin(); it != table.queue.end(); ++it) {
    if (it->thread_id != thread || !message_matches(it->message, window, first, last)) continue;
    *out = it->message;
    if (remove & PM_REMOVE) table.queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }  // no character messages are made here

LRESULT WINAPI DispatchMessageW(const MSG* m) {
  if (!m || !m->hwnd) return 0;
  const std::optional<WindowRecord> w = copy_of_window(m->hwnd);
  if (!w || w->thread_id != current_thread_id() || !w->procedure) return 0;
  return w->procedure(m->hwnd, m->message, m->wParam, m->lParam);
}

HWND windows_simulation_create_window(LPCWSTR class_name) {
  WindowRecord record;
  record.class_name = text_of(class_name);
  record.process_id = kOtherProcessId;
  record.thread_id = kOtherThreadId;
  return add_window(std::move(record));
}

HWND windows_simulation_create_window_of_this_process(LPCWSTR class_name) {
  WindowRecord record;
  record.class_name = text_of(class_name);
  record.process_id = GetCurrentProcessId();
  record.thread_id = current_thread_id();
  return add_window(std::move(record));
}

int windows_simulation_destroy_window(HWND window) { return remove_window(window) ? 1 : 0; }

void windows_simulation_set_foreground_window(HWND window) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.foreground = find_window(table, window) ? window : nullptr;
}

int windows_simulation_count_windows_of_class(LPCWSTR class_name) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  const std::u16string name = text_of(class_name);
  int count = 0;
  for (const WindowRecord& w : table.windows) count += same_name(w.class_name, name) ? 1 : 0;
  return count;
}

int windows_simulation_class_is_registered(LPCWSTR class_name) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  const std::u16string name = text_of(class_name);
  for (const ClassRecord& c : table.classes)
    if (same_name(c.name, name)) return 1;
  return 0;
}

}  // extern "C"
