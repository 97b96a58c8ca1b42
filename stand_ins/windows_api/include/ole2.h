// On Windows, ole2.h brings COM and OLE Automation (CoInitializeEx, IDispatch, VARIANT, BSTR), which
// windows.h leaves out under WIN32_LEAN_AND_MEAN. This stand-in's windows.h declares them already.
#pragma once
#include "windows.h"
