#include "core/raw_keyboard.h"

#include <windows.h>

using namespace godot;

namespace quillmere {

namespace {

const LPCWSTR kWindowClass = reinterpret_cast<LPCWSTR>(u"QuillmereRawKeyboard");
constexpr USHORT kGenericDesktopPage = 1;
constexpr USHORT kKeyboardUsage = 6;
constexpr int kHighestKey = 255;
constexpr USHORT kShift = 16, kLeftShift = 160, kRightShift = 161;
// Not keys: the escaped fake Shift that comes with a grey navigation key (and Pause, PrintScreen)
// while NumLock is on has virtual key 255; a keyboard whose buffer overran sends the overrun make code.
constexpr USHORT kNoKey = 255;
constexpr USHORT kOverrunMakeCode = 0xFF;

// Records only count while a window of this process is the one the player is typing into.
bool game_is_in_front() {
  DWORD owner = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &owner);
  return owner != 0 && owner == GetCurrentProcessId();
}

bool is_a_key(const RAWKEYBOARD& key) {
  return key.VKey != 0 && key.VKey < kNoKey && key.MakeCode != kOverrunMakeCode;
}

// Both Shift keys share the Shift entry, so Shift reads as held while either is.
USHORT table_entry_for(USHORT virtual_key) {
  return (virtual_key == kLeftShift || virtual_key == kRightShift) ? kShift : virtual_key;
}

RAWINPUTDEVICE keyboard_device(DWORD flags, HWND target) {
  RAWINPUTDEVICE device{};
  device.usUsagePage = kGenericDesktopPage;
  device.usUsage = kKeyboardUsage;
  device.dwFlags = flags;
  device.hwndTarget = target;
  return device;
}

}  // namespace

struct RawKeyboard::Window {
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param);
  static void take_record(RawKeyboard& keyboard, const RAWKEYBOARD& key);

  HWND handle = nullptr;
};

RawKeyboard::RawKeyboard() : window_(std::make_unique<Window>()) {}

void RawKeyboard::_bind_methods() {
  ClassDB::bind_method(D_METHOD("start"), &RawKeyboard::start);
  ClassDB::bind_method(D_METHOD("is_running"), &RawKeyboard::is_running);
  ClassDB::bind_method(D_METHOD("is_down", "virtual_key"), &RawKeyboard::is_down);
  ClassDB::bind_method(D_METHOD("presses_seen"), &RawKeyboard::presses_seen);
  ClassDB::bind_method(D_METHOD("count_typed_keys", "on"), &RawKeyboard::count_typed_keys);
}

RawKeyboard::~RawKeyboard() {
  if (!window_->handle) return;
  // Raw Input keeps one keyboard registration per process: removing it stops every instance's records.
  const RAWINPUTDEVICE removal = keyboard_device(RIDEV_REMOVE, nullptr);
  RegisterRawInputDevices(&removal, 1, sizeof(removal));
  DestroyWindow(window_->handle);
  window_->handle = nullptr;
}

bool RawKeyboard::start() {
  if (window_->handle) return true;
  const HINSTANCE module = GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = Window::procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = kWindowClass;
  // The class belongs to the process and outlives instances: a second registration fails harmlessly.
  RegisterClassExW(&window_class);

  HWND window = CreateWindowExW(0, kWindowClass, reinterpret_cast<LPCWSTR>(u""), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, module, nullptr);
  if (!window) return false;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  // RIDEV_INPUTSINK: records arrive although a message-only window is never in the foreground.
  const RAWINPUTDEVICE device = keyboard_device(RIDEV_INPUTSINK, window);
  if (!RegisterRawInputDevices(&device, 1, sizeof(device))) {
    DestroyWindow(window);
    return false;
  }
  window_->handle = window;
  return true;
}

bool RawKeyboard::is_running() const { return window_->handle != nullptr; }

bool RawKeyboard::is_down(int virtual_key) {
  if (virtual_key < 0 || virtual_key > kHighestKey || !window_->handle) return false;
  // Keys released while another program was in front never sent their up record to us.
  if (!game_is_in_front()) key_down_.fill(0);
  return key_down_[static_cast<size_t>(virtual_key)] == 1;
}

int RawKeyboard::presses_seen() const { return press_count_; }

void RawKeyboard::count_typed_keys(bool on) { count_typed_ = on; }

void RawKeyboard::Window::take_record(RawKeyboard& keyboard, const RAWKEYBOARD& key) {
  if (!is_a_key(key)) return;
  const USHORT entry = table_entry_for(key.VKey);
  // The E0 and E1 prefixes are ignored: left and right keys under one code share one entry.
  const bool down = (key.Flags & RI_KEY_BREAK) == 0;
  if (down && keyboard.key_down_[entry] == 0) ++keyboard.press_count_;  // auto-repeat of a held key is not a new press
  keyboard.key_down_[entry] = down ? 1 : 0;
}

LRESULT CALLBACK RawKeyboard::Window::procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_INPUT) {
    auto* self = reinterpret_cast<RawKeyboard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    RAWINPUT record{};
    UINT size = sizeof(record);
    const UINT read = self ? GetRawInputData(reinterpret_cast<HRAWINPUT>(l_param), RID_INPUT, &record, &size,
                                             sizeof(RAWINPUTHEADER))
                           : static_cast<UINT>(-1);
    const bool whole_keyboard_record = read != static_cast<UINT>(-1) && read >= sizeof(RAWINPUTHEADER) + sizeof(RAWKEYBOARD);
    if (whole_keyboard_record && record.header.dwType == RIM_TYPEKEYBOARD &&
        (record.header.hDevice || self->count_typed_) && game_is_in_front())
      take_record(*self, record.data.keyboard);
  }
  return DefWindowProcW(window, message, w_param, l_param);
}

}  // namespace quillmere
