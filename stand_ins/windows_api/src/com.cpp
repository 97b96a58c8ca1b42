// COM as a program sees it: apartments per thread, a class table standing for the registry (classes
// are registered by the simulation, as their installers would), instance creation through each
// class's factory, and the automation types BSTR and VARIANT.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "windows.h"
#include "windows_simulation.h"

extern "C" {
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace {

// ---- apartments ----

enum class Apartment { None, SingleThreaded, MultiThreaded };

// Each thread has its own copy. The kind means something only while depth is above zero; the two
// are set together on the first initialisation and reset together by the last CoUninitialize.
struct ThreadApartment {
  Apartment kind = Apartment::None;
  int depth = 0;  // successful initialisations still owing their CoUninitialize
};

thread_local ThreadApartment t_apartment;
// Shared by all threads, unlike the apartment itself, so it totals the calls of the whole process.
std::atomic<int> g_initialize_calls{0};

// ---- class table ----

struct ComClass {
  std::u16string prog_id;
  CLSID clsid;
  windows_simulation_com_factory factory;
};

// The lock guards the vector. Hold it for lookups as well as changes, since a registration on
// another thread may reallocate the storage.
struct ClassTable {
  std::mutex lock;
  std::vector<ComClass> classes;
};

// Built on first use, so registering a class from another file's static initialiser works whatever
// the initialisation order.
ClassTable& class_table() {
  static ClassTable table;
  return table;
}

// Folds only ASCII A to Z; every other character must match exactly.
char16_t folded(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The registry compares programmatic names without regard to case.
bool same_prog_id(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

// ---- BSTR ----

// A BSTR is preceded by its length in bytes; the pointer handed out is to the first character.
using BstrLength = uint32_t;
// Goes up on each successful SysAllocString and down on each SysFreeString of a non-null string,
// so balanced use brings it back to where it started.
std::atomic<int> g_live_bstrs{0};

// Steps back over the four length bytes. Only valid for a non-null pointer that SysAllocString
// returned.
BstrLength* prefix_of(BSTR text) { return reinterpret_cast<BstrLength*>(text) - 1; }

}  // namespace

extern "C" {

BOOL WINAPI IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0 ? TRUE : FALSE; }

// On a fresh thread, asking for the same kind twice gives S_OK and then S_FALSE with depth 2, so
// two CoUninitialize calls are owed.
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD co_init) {
  // Counted before any check, so refused calls are included.
  g_initialize_calls.fetch_add(1);
  if (reserved) return E_INVALIDARG;
  const Apartment wanted =
      (co_init & COINIT_APARTMENTTHREADED) ? Apartment::SingleThreaded : Apartment::MultiThreaded;
  if (t_apartment.depth == 0) {
    t_apartment = {wanted, 1};
    return S_OK;
  }
  // Depth stays as it was, so a caller given this error must not pair it with CoUninitialize.
  if (t_apartment.kind != wanted) return RPC_E_CHANGED_MODE;
  ++t_apartment.depth;
  return S_FALSE;
}

void WINAPI CoUninitialize(void) {
  // Surplus calls are ignored, which keeps depth from going negative and a later first
  // initialisation recognisable by depth 0.
  if (t_apartment.depth == 0) return;
  if (--t_apartment.depth == 0) t_apartment.kind = Apartment::None;
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR prog_id, LPCLSID clsid) {
  if (!prog_id || !clsid) return E_INVALIDARG;
  ClassTable& table = class_table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const ComClass& c : table.classes) {
    if (same_prog_id(c.prog_id, prog_id)) {
      *clsid = c.clsid;
      return S_OK;
    }
  }
  return CO_E_CLASSSTRING;
}

// The object pointer is cleared before the other checks, so every refusal made here leaves the
// caller with null. The calling thread must have initialised COM itself; another thread's
// apartment does not count.
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (t_apartment.depth == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  windows_simulation_com_factory factory = nullptr;
  {
    ClassTable& table = class_table();
    std::lock_guard<std::mutex> guard(table.lock);
    // The search runs to the end, so if two programmatic names share a CLSID, the one registered
    // last supplies the factory.
    for (const ComClass& c : table.classes)
      if (IsEqualGUID(c.clsid, clsid)) factory = c.factory;
  }
  if (!factory) return REGDB_E_CLASSNOTREG;
  // The factory runs outside the table's lock: it may be any code of the class's maker.
  return factory(&iid, object);
}

// For "Hi", units is 2 and bytes is 4; the block is 4 + 4 + 2 = 10 bytes: the length, the
// characters and a terminator that the stored length leaves out.
BSTR WINAPI SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t units = 0;
  while (text[units]) ++units;
  const size_t bytes = units * sizeof(OLECHAR);
  auto* block = static_cast<BstrLength*>(std::malloc(sizeof(BstrLength) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  *block = static_cast<BstrLength>(bytes);
  BSTR out = reinterpret_cast<BSTR>(block + 1);
  std::memcpy(out, text, bytes);
  out[units] = 0;
  g_live_bstrs.fetch_add(1);
  return out;
}

void WINAPI SysFreeString(BSTR text) {
  if (!text) return;
  g_live_bstrs.fetch_sub(1);
  // The allocation begins at the length prefix, so that address, not the text pointer, must go to
  // free.
  std::free(prefix_of(text));
}

// Reads the stored length instead of scanning, so embedded zero characters would count; a prefix
// of 4 bytes gives 2.
UINT WINAPI SysStringLen(BSTR text) { return text ? *prefix_of(text) / sizeof(OLECHAR) : 0; }

void WINAPI VariantInit(VARIANTARG* value) {
  if (value) value->vt = VT_EMPTY;
}

// Gives up what the variant owns according to its type tag: a string is freed, an interface loses
// one reference, and anything else is simply forgotten.
HRESULT WINAPI VariantClear(VARIANTARG* value) {
  if (!value) return E_INVALIDARG;
  switch (value->vt) {
    case VT_BSTR: SysFreeString(value->bstrVal); break;
    case VT_UNKNOWN:
      if (value->punkVal) value->punkVal->Release();
      break;
    case VT_DISPATCH:
      if (value->pdispVal) value->pdispVal->Release();
      break;
    default: break;
  }
  // With the tag reset, clearing the same variant again does not free or release a second time.
  value->vt = VT_EMPTY;
  return S_OK;
}

void windows_simulation_register_com_class(LPCWSTR prog_id, const CLSID* clsid, windows_simulation_com_factory factory) {
  if (!prog_id || !clsid || !factory) return;
  // Drops an entry of the same name in any letter case, so a new registration replaces the old. It
  // must come before the guard below, because it takes the same non-recursive mutex.
  windows_simulation_unregister_com_class(prog_id);
  ClassTable& table = class_table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.classes.push_back({prog_id, *clsid, factory});
}

void windows_simulation_unregister_com_class(LPCWSTR prog_id) {
  if (!prog_id) return;
  ClassTable& table = class_table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::erase_if(table.classes, [&](const ComClass& c) { return same_prog_id(c.prog_id, prog_id); });
}

int windows_simulation_com_initialize_calls(void) { return g_initialize_calls.load(); }
// Reports the calling thread's depth only.
int windows_simulation_com_apartment_depth(void) { return t_apartment.depth; }
int windows_simulation_live_bstr_count(void) { return g_live_bstrs.load(); }

}  // extern "C"
