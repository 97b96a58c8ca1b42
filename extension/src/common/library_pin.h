// Keeps this library in the process until the process ends. A thread of the library that is left
// running when its owner gives up on it (a reopen stuck inside a sound driver) may come back into the
// library's code at any time; the engine unloads the library at exit, and that thread must not wake
// into unmapped code.
#pragma once

namespace quillmere {

// Idempotent; after the first call an unload of the library by the engine leaves its code mapped.
void pin_this_library();

}  // namespace quillmere
