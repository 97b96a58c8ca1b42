// JAWS's automation object as a program sees it: an IDispatch with the methods "SayString" (text,
// interrupt) and "StopSpeech", made through COM by its programmatic name. It speaks to no one: it
// records what it was asked, and fails when a test asks it to.
#include <utf16_text.h>
#include <windows.h>
#include <windows_simulation.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "jaws_api_class.h"
#include "jaws_stand_in_control.h"

namespace {

// Spelled in char16_t, and cast to LPCWSTR where the window is made.
constexpr const char16_t* kWindowClass = u"JFWUI2";
// GetIDsOfNames hands out these numbers and Invoke takes them back, so both must use the same
// pair.
constexpr DISPID kSayString = 1;
constexpr DISPID kStopSpeech = 2;

// Shared by the automation objects and the control functions, which may run on different threads;
// the lock guards all the other fields. It is not recursive, so code that holds it must not call
// record() or make a JawsApi, since both take it themselves.
struct State {
  std::mutex lock;
  HWND window = nullptr;
  bool fail_creation = false;
  bool hide_say_string = false;
  int say_string_failures = 0;
  int objects_made = 0;
  int objects_alive = 0;
  std::vector<std::string> heard;
};

State& state() {
  static State s;
  return s;
}

void record(std::string line) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.heard.push_back(std::move(line));
}

// Compares without regard to ASCII case, as automation names are matched, so "saystring" finds
// "SayString". The last test requires both names to end together, which keeps "Say" from matching.
bool same_name(const OLECHAR* a, const char16_t* b) {
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  size_t i = 0;
  for (; a[i] && b[i]; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return a[i] == b[i];
}

// A VT_BOOL carries VARIANT_TRUE or VARIANT_FALSE; anything else is the caller's mistake.
const char* bool_word(VARIANT_BOOL value) {
  return value == VARIANT_TRUE ? "true" : value == VARIANT_FALSE ? "false" : "not-a-variant-bool";
}

// Its lifetime is governed by its reference count: it starts with one reference for its maker and
// deletes itself when the last is released.
class JawsApi final : public IDispatch {
 public:
  JawsApi() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.objects_made;
    ++s.objects_alive;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object no longer exists when the value is returned.
    const ULONG left = --references_;
    if (left == 0) {
      // An object outliving its thread's COM is a caller's fault that real COM punishes later.
      record(windows_simulation_com_apartment_depth() > 0 ? "Release" : "Release without COM");
      {
        // The lock is taken only after record() has let go of it, and the inner block frees it
        // before the object is deleted.
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        --s.objects_alive;
      }
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // No type information is offered, which agrees with GetTypeInfo below, so callers must find
    // methods by name.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Only the method name itself is resolved; asking for parameter names along with it makes
    // count exceed 1 and is refused.
    if (!names || !ids || count != 1) return E_INVALIDARG;
    // The lambda runs at once and holds the lock just long enough to copy the flag.
    const bool hidden = [] {
      State& s = state();
      std::lock_guard<std::mutex> guard(s.lock);
      return s.hide_say_string;
    }();
    // A hidden "SayString" falls through to the unknown-name answer, as if the object had no such
    // method. An identifier obtained earlier still works, because Invoke does not look at the
    // flag.
    if (same_name(names[0], u"SayString") && !hidden) {
      ids[0] = kSayString;
    } else if (same_name(names[0], u"StopSpeech")) {
      ids[0] = kStopSpeech;
    } else {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Arguments are accepted by position only, and property reads or writes are turned away.
    if (!(flags & DISPATCH_METHOD) || !params || params->cNamedArgs != 0) return DISP_E_MEMBERNOTFOUND;
    if (member == kSayString) return say_string(*params, result);
    if (member == kStopSpeech) {
      if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
      record("StopSpeech");
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // Arguments arrive last first: [0] is the interrupt flag, [1] the text.
  HRESULT say_string(const DISPPARAMS& params, VARIANT* result) {
    if (params.cArgs != 2 || !params.rgvarg) return DISP_E_BADPARAMCOUNT;
    const VARIANT& interrupt = params.rgvarg[0];
    const VARIANT& text = params.rgvarg[1];
    if (interrupt.vt != VT_BOOL || text.vt != VT_BSTR || !text.bstrVal) return DISP_E_TYPEMISMATCH;
    // Recorded before the failure check below, so a call that is made to fail is still heard,
    // while one with wrong arguments is not. The BSTR's own length is used instead of searching
    // for a terminator. Saying "Hello" with interruption gives "SayString Hello true".
    record("SayString " + windows_stand_in::utf8_from_utf16(reinterpret_cast<const char16_t*>(text.bstrVal), SysStringLen(text.bstrVal)) + " " + bool_word(interrupt.boolVal));
    {
      State& s = state();
      std::lock_guard<std::mutex> guard(s.lock);
      // Each well-formed call uses up one failure: after a count of 2, two calls return
      // DISP_E_EXCEPTION and the third succeeds.
      if (s.say_string_failures > 0) {
        --s.say_string_failures;
        return DISP_E_EXCEPTION;
      }
    }
    // A caller that does not want the return value may pass null.
    if (result) {
      result->vt = VT_BOOL;
      result->boolVal = VARIANT_TRUE;
    }
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
};

}  // namespace

HRESULT jaws_api_make(const IID* iid, void** object) {
  {
    // The block ends the lock before the object is made, because the JawsApi constructor locks the
    // same mutex.
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.fail_creation) return E_FAIL;
  }
  auto* made = new JawsApi();
  const HRESULT hr = made->QueryInterface(*iid, object);
  // Gives up the maker's reference. After a successful query the count goes from 2 to 1, leaving
  // the caller as owner; after a failed one it drops to 0, so the object deletes itself and a
  // "Release" line is recorded.
  made->Release();
  return hr;
}

extern "C" {

void jaws_stand_in_set_installed(int installed) { jaws_api_set_registered(installed != 0); }

void jaws_stand_in_set_running(int running) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Starting twice keeps the one window, and stopping when none exists does nothing.
  if (running && !s.window) {
    s.window = windows_simulation_create_window(reinterpret_cast<LPCWSTR>(kWindowClass));
  } else if (!running && s.window) {
    windows_simulation_destroy_window(s.window);
    // Cleared so that a later start makes a new window.
    s.window = nullptr;
  }
}

void jaws_stand_in_fail_creation(int fail) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.fail_creation = fail != 0;
}

void jaws_stand_in_hide_say_string(int hide) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hide_say_string = hide != 0;
}

void jaws_stand_in_fail_say_string(int count) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Replaces any failures still pending instead of adding to them; zero or a negative count
  // cancels them.
  s.say_string_failures = count > 0 ? count : 0;
}

size_t jaws_stand_in_heard_count(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.heard.size();
}

const char* jaws_stand_in_heard(size_t index) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // The pointer leads into the stored line, so it must be used or copied before another call is
  // recorded or the lines are forgotten. An index past the end gives the empty text.
  return index < s.heard.size() ? s.heard[index].c_str() : "";
}

void jaws_stand_in_forget_heard(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Drops only the recorded lines; the object counts and the failure switches keep their values.
  s.heard.clear();
}

int jaws_stand_in_objects_made(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // A running total that releases do not lower, so tests compare it with an earlier reading.
  return s.objects_made;
}

int jaws_stand_in_objects_alive(void) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Returns to its earlier value once each object made since has had its last reference released,
  // which shows whether a caller leaked one.
  return s.objects_alive;
}

}  // extern "C"
