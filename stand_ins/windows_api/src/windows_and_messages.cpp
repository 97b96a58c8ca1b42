// Windows as the window manager keeps them: a table of windows, each with its handle, class name,
// title and owning process. Other programs' windows (a screen reader's, say) are made through the
// simulation controls; FindWindowW looks through the top-level ones.
#include <mutex>
#include <string>
#include <vector>

#include "windows.h"
#include "windows_simulation.h"

namespace {

// A process that is not ours, owning the windows that the simulation makes for other programs.
constexpr DWORD kOtherProcessId = 0x4A57;
// Window handles are small even numbers on Windows; ours start where a desktop's would be in use.
constexpr uintptr_t kFirstWindowHandle = 0x10010;
constexpr uintptr_t kWindowHandleStep = 2;

struct WindowRecord {
  HWND handle = nullptr;
  std::u16string class_name;
  std::u16string title;
  DWORD process_id = 0;   // kOtherProcessId for the simulation's windows, getpid() for our own
  HWND parent = nullptr;  // none for a top-level window (a message-only window has HWND_MESSAGE)
};

struct WindowTable {
  std::mutex lock;
  std::vector<WindowRecord> windows;
  uintptr_t next_handle = kFirstWindowHandle;
};

WindowTable& window_table() {
  static WindowTable table;
  return table;
}

std::u16string text_of(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

char16_t folded(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Class names and titles compare without regard to case, as the window manager compares them.
bool same_name(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

HWND add_window(WindowRecord record) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  record.handle = reinterpret_cast<HWND>(table.next_handle);
  table.next_handle += kWindowHandleStep;
  table.windows.push_back(std::move(record));
  return table.windows.back().handle;
}

bool remove_window(HWND handle) {
  WindowTable& table = window_table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.windows.begin(); it != table.windows.end(); ++it) {
    if (it->handle == handle) {
      table.windows.erase(it);
      return true;
    }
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

}  // namespace

extern "C" {

HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  return find_top_level(text_of(class_name), window_name);
}

HWND windows_simulation_create_window(LPCWSTR class_name) {
  WindowRecord record;
  record.class_name = text_of(class_name);
  record.process_id = kOtherProcessId;
  return add_window(std::move(record));
}

int windows_simulation_destroy_window(HWND window) { return remove_window(window) ? 1 : 0; }

}  // extern "C"
