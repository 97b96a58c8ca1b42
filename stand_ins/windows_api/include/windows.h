// The subset of the Windows API that this project's code calls, declared by us for builds on other
// systems. On Windows the system's own <windows.h> is found instead and this folder is not on the
// include path. Names, arguments and meanings follow Windows; only the fields our code uses exist.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Fixed at 32 bits on purpose: Windows builds it from unsigned long, which is 64 bits wide on most
// other 64-bit systems and would change structure sizes.
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef void* LPVOID;
typedef void* HANDLE;
// Windows text is UTF-16. Code that must build on both systems writes u"..." literals and casts
// them to LPCWSTR, so WCHAR is a 16-bit unit here as it is on Windows.
typedef char16_t WCHAR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef const char* LPCSTR;

#ifndef TRUE
// Functions returning BOOL promise non-zero for success, not 1, so compare results with FALSE
// rather than with TRUE.
#define TRUE 1
#define FALSE 0
#endif

// ---- system information ----
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

// A zeroed structure reads as PROCESSOR_ARCHITECTURE_INTEL, because that code is 0, so the field
// means something only after GetNativeSystemInfo has filled it.
typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  DWORD dwNumberOfProcessors;
} SYSTEM_INFO, *LPSYSTEM_INFO;

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);

typedef struct _MEMORYSTATUSEX {
  // The caller sets this to sizeof(MEMORYSTATUSEX) before calling GlobalMemoryStatusEx; two 4-byte
  // and seven 8-byte fields make 64.
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

// ---- errors ----
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_INVALID_PARAMETER 87
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_BAD_EXE_FORMAT 193

// The error code is kept per thread, and later API calls may overwrite it, so read it straight
// after the call that failed.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// ---- dynamic libraries ----
typedef struct HINSTANCE__* HMODULE;
typedef HMODULE HINSTANCE;
// A placeholder signature: cast the pointer to the function's real type before calling it.
typedef void (*FARPROC)(void);

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
// The LOAD_LIBRARY_SEARCH flags are separate bits meant to be combined, for example 0x100 | 0x1000
// = 0x1100 to search the library's own folder as well as the default ones.
// LOAD_WITH_ALTERED_SEARCH_PATH does not mix with them.
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// The name is narrow text even though the loading calls take UTF-16.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Function pointers taken from the module must not be called once its last reference is gone.
BOOL WINAPI FreeLibrary(HMODULE hLibModule);

#ifdef __cplusplus
}
#endif

// ---- top-level windows ----
// Windows belong to processes; a program finds another program's window by its class name.
#ifdef __cplusplus
extern "C" {
#endif

typedef struct HWND__* HWND;

// A null window name matches any title, so a search can go by class alone.
HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);

#ifdef __cplusplus
}
#endif

// ---- system parameters ----
#ifdef __cplusplus
extern "C" {
#endif

typedef void* PVOID;

#define SPI_GETSCREENREADER 0x0046

BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

#ifdef __cplusplus
}
#endif

// ---- COM (component objects, automation) ----
// Enough of COM to make an object by its programmatic name and call its methods by name through
// IDispatch: apartments, class lookup, instance creation, BSTR text and VARIANT arguments.
#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef DWORD LCID;
typedef LONG DISPID;
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;

#define STDMETHODCALLTYPE

// The sign bit alone decides, so S_FALSE (1) counts as success; compare with S_OK where the
// difference matters.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// The cast makes the code negative. With a 64-bit long, 0x80004001L is a positive number and would
// not equal an HRESULT holding the same 32 bits.
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001L)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003L)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006L)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009L)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EL)

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef CLSID* LPCLSID;
#ifdef __cplusplus
#define REFGUID const GUID&
// C++ passes identifiers by reference and C by pointer; the caller writes &iid only in C.
#define REFIID const IID&
#define REFCLSID const CLSID&
#else
#define REFGUID const GUID*
#define REFIID const IID*
#define REFCLSID const CLSID*
#endif

extern const GUID GUID_NULL;
#define IID_NULL GUID_NULL
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;

BOOL WINAPI IsEqualGUID(REFGUID a, REFGUID b);
#define IsEqualIID(a, b) IsEqualGUID(a, b)

typedef enum tagCOINIT {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

typedef enum tagCLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
// The four bits add up to 0x17: 0x1 | 0x2 | 0x4 | 0x10.
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define LOCALE_USER_DEFAULT ((LCID)0x0400)
#define LOCALE_SYSTEM_DEFAULT ((LCID)0x0800)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPID_UNKNOWN ((DISPID)-1)

// True is -1, all 16 bits set, not 1; store this constant in boolVal rather than TRUE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13
};

#ifdef __cplusplus
struct IUnknown;
struct IDispatch;
#else
typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
#endif
typedef IUnknown* LPUNKNOWN;
typedef struct ITypeInfo ITypeInfo;

// vt says which union member is valid, so set and check it together with the value. Reading
// another member reinterprets the same bytes.
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    SHORT iVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    void* byref;
  };
} VARIANT, VARIANTARG;

typedef struct tagDISPPARAMS {
  // Arguments are stored last first: for a call f(a, b), rgvarg[0] holds b and rgvarg[1] holds a.
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

// Filled in when Invoke returns DISP_E_EXCEPTION; the caller then owns the three BSTRs and frees
// them with SysFreeString.
typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
  HRESULT scode;
} EXCEPINFO;

// Works per thread. S_OK and S_FALSE each need a matching CoUninitialize; RPC_E_CHANGED_MODE,
// being a failure, must not be matched.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize(void);
HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// The class identifier usually comes from CLSIDFromProgID. On success the caller holds one
// reference through ppv and gives it up with Release.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);

BSTR WINAPI SysAllocString(const OLECHAR* psz);
void WINAPI SysFreeString(BSTR bstrString);
// Counts UTF-16 code units, not bytes, and gives 0 for a null BSTR.
UINT WINAPI SysStringLen(BSTR pbstr);
void WINAPI VariantInit(VARIANTARG* pvarg);
// Frees what vt says is held, so the variant must have been through VariantInit or been given a
// value first; stray bytes in vt could free a stray pointer.
HRESULT WINAPI VariantClear(VARIANTARG* pvarg);

#ifdef __cplusplus
}  // extern "C"

// The interfaces as C++ abstract classes, laid out as COM's virtual tables.
struct IUnknown {
  // Declaration order fixes the virtual table slots: these three take 0 to 2 and IDispatch
  // continues with 3 to 6. Adding a virtual destructor or reordering methods would make calls land
  // in the wrong slot.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // Turns a method name into the DISPID that Invoke takes; this is the first half of each call by
  // name.
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                  DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
};
#endif

// ---- windows, window classes and the message queue ----
// Each window belongs to the thread that made it and to that thread's process; messages posted to a
// window wait in its thread's queue until that thread's message loop takes and dispatches them.
#ifdef __cplusplus
extern "C" {
#endif

#define CALLBACK
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
// USHORT and ULONG repeat the typedefs of the COM section, which is legal only while both name the
// same type, so change both places together.
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef UINT* PUINT;
typedef DWORD* LPDWORD;

#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_CANNOT_FIND_WND_CLASS 1407
#define ERROR_INVALID_INDEX 1413
#define ERROR_CLASS_ALREADY_EXISTS 1410

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSEXW {
  // Set to sizeof(WNDCLASSEXW) before registering.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

// Given as the parent, this makes a message-only window. Going through LONG_PTR widens -3 to
// pointer size before it becomes a handle.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define GWLP_USERDATA (-21)
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INPUT 0x00FF
#define WM_USER 0x0400

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
DWORD WINAPI GetCurrentProcessId(void);
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx);
// The window procedure already receives messages such as WM_NCCREATE before this returns, so it
// cannot rely on the caller having stored the handle yet.
HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam);
// Must be called on the thread that made the window.
BOOL WINAPI DestroyWindow(HWND hWnd);
// Returns the previous value, so 0 can mean either failure or an earlier 0; clear the last error
// beforehand to tell them apart.
LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex);
LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
HWND WINAPI GetForegroundWindow(void);
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Returns at once, with zero when nothing is waiting. Filters of 0 and 0 let every message
// through, and PM_REMOVE takes the message off the queue.
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL WINAPI TranslateMessage(const MSG* lpMsg);
LRESULT WINAPI DispatchMessageW(const MSG* lpMsg);

#ifdef __cplusplus
}
#endif

// ---- Raw Input ----
// Devices registered per process, by usage page and usage; their records reach the target window
// as WM_INPUT messages and are read with GetRawInputData.
#ifdef __cplusplus
extern "C" {
#endif

typedef struct HRAWINPUT__* HRAWINPUT;

#define RIM_INPUT 0
#define RIM_INPUTSINK 1
#define RIM_TYPEMOUSE 0
#define RIM_TYPEKEYBOARD 1
#define RIM_TYPEHID 2
#define RID_INPUT 0x10000003
#define RID_HEADER 0x10000005
#define RIDEV_REMOVE 0x00000001
#define RIDEV_INPUTSINK 0x00000100
#define RI_KEY_MAKE 0
// Flags combine as bits: releasing a key with the E0 prefix gives 1 | 2 = 3, so test the bits
// instead of comparing the whole value.
#define RI_KEY_BREAK 1
#define RI_KEY_E0 2
#define RI_KEY_E1 4
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101

typedef struct tagRAWINPUTDEVICE {
  USHORT usUsagePage;
  USHORT usUsage;
  DWORD dwFlags;
  // RIDEV_INPUTSINK needs a window here, while RIDEV_REMOVE needs null.
  HWND hwndTarget;
} RAWINPUTDEVICE, *PRAWINPUTDEVICE;
typedef const RAWINPUTDEVICE* PCRAWINPUTDEVICE;

typedef struct tagRAWINPUTHEADER {
  DWORD dwType;
  DWORD dwSize;
  HANDLE hDevice;
  WPARAM wParam;
} RAWINPUTHEADER;

typedef struct tagRAWMOUSE {
  USHORT usFlags;
  union {
    // Overlays the two halves below. On a little-endian machine, flags 0x0001 with data 120 read
    // as 0x00780001.
    ULONG ulButtons;
    struct {
      USHORT usButtonFlags;
      USHORT usButtonData;
    };
  };
  ULONG ulRawButtons;
  LONG lLastX;
  LONG lLastY;
  ULONG ulExtraInformation;
} RAWMOUSE;

typedef struct tagRAWKEYBOARD {
  USHORT MakeCode;
  USHORT Flags;
  USHORT Reserved;
  USHORT VKey;
  UINT Message;
  ULONG ExtraInformation;
} RAWKEYBOARD;

typedef struct tagRAWHID {
  DWORD dwSizeHid;
  DWORD dwCount;
  // The first byte of a longer run: dwSizeHid * dwCount bytes follow in the record, so two reports
  // of 8 bytes take 16, and sizeof(RAWHID) does not cover them.
  BYTE bRawData[1];
} RAWHID;

// header.dwType selects the member of data: RIM_TYPEMOUSE, RIM_TYPEKEYBOARD or RIM_TYPEHID. Check
// it before reading.
typedef struct tagRAWINPUT {
  RAWINPUTHEADER header;
  union {
    RAWMOUSE mouse;
    RAWKEYBOARD keyboard;
    RAWHID hid;
  } data;
} RAWINPUT, *PRAWINPUT;

BOOL WINAPI RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize);
// With null pData it stores the needed size in pcbSize and returns 0; with a buffer it returns the
// bytes copied. Failure is (UINT)-1, a large positive number, so a test for less than zero never
// catches it.
UINT WINAPI GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize, UINT cbSizeHeader);

#ifdef __cplusplus
}
#endif
