// An entry point of a library opened at run time, as the function type its caller knows it has.
#pragma once
#include <windows.h>

namespace quillmere {

// GetProcAddress answers every export under one generic function type; the caller names the real one.
// The step through void(*)(void), the type that stands for any function, says that the change of
// type is meant.
template <typename Function>
Function library_function(HMODULE library, const char* name) {
  using AnyFunction = void (*)(void);
  return reinterpret_cast<Function>(reinterpret_cast<AnyFunction>(GetProcAddress(library, name)));
}

}  // namespace quillmere
