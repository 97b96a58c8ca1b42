// On Windows the class is a real in-process COM server: its factory, the entry points that COM and
// regsvr32 call, and its entries under HKEY_CLASSES_ROOT naming this very file, so that the object
// COM makes and the controls a test calls share one copy of the library.
#include <olectl.h>
#include <windows.h>

#include <string>

#include "jaws_api_class.h"

namespace {

constexpr int kGuidTextUnits = 64;

HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

std::wstring prog_id() { return reinterpret_cast<const wchar_t*>(kJawsApiProgId); }

std::wstring class_key() {
  wchar_t text[kGuidTextUnits];
  StringFromGUID2(kJawsApiClsid, text, kGuidTextUnits);
  return std::wstring(L"CLSID\\") + text;
}

bool set_text(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LSTATUS status = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  return status == ERROR_SUCCESS;
}

// One factory for the life of the library; COM's references to it need no counting.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return jaws_api_make(&iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

void jaws_api_set_registered(bool registered) {
  if (registered) {
    DllRegisterServer();
  } else {
    DllUnregisterServer();
  }
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualCLSID(clsid, kJawsApiClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, object);
}

// Tests hold the library for its controls; COM never needs to unload it.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(this_module(), path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return SELFREG_E_CLASS;
  wchar_t clsid_text[kGuidTextUnits];
  StringFromGUID2(kJawsApiClsid, clsid_text, kGuidTextUnits);
  const std::wstring key = class_key();
  const bool written = set_text(prog_id(), nullptr, L"JAWS automation object (stand-in)") &&
                       set_text(prog_id() + L"\\CLSID", nullptr, clsid_text) &&
                       set_text(key, nullptr, L"JAWS automation object (stand-in)") &&
                       set_text(key + L"\\ProgID", nullptr, prog_id()) &&
                       set_text(key + L"\\InprocServer32", nullptr, path) &&
                       set_text(key + L"\\InprocServer32", L"ThreadingModel", L"Both");
  return written ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, prog_id().c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
  return S_OK;
}
