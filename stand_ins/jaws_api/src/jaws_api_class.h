// The stand-in's COM class: its id and programmatic name, the making of its objects, and its entry
// in the class table that COM reads (the simulated one, or on Windows the registry).
#pragma once
#include <windows.h>

// Our own class id for the stand-in's class.
constexpr CLSID kJawsApiClsid = {0x6A617773, 0x5354, 0x414E, {0x44, 0x2D, 0x49, 0x4E, 0x2D, 0x43, 0x4F, 0x4D}};
constexpr const char16_t* kJawsApiProgId = u"FreedomSci.JawsApi";

// Makes an object and asks it for `iid`, as the class's factory does.
HRESULT jaws_api_make(const IID* iid, void** object);
// Adds the class to COM's table, as JAWS's installer would, or takes it out.
void jaws_api_set_registered(bool registered);
