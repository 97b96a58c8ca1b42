// Controls of the JAWS stand-in: its automation object registered in the simulated COM class table
// under "FreedomSci.JawsApi", and the "JFWUI2" window by which a running JAWS is known. For tests and
// the engine host; the extension reaches JAWS only through COM and FindWindowW.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Installs (non-zero) or removes (zero) the "FreedomSci.JawsApi" class, as JAWS's installer would.
void jaws_stand_in_set_installed(int installed);
// Starts (non-zero) or stops (zero) JAWS: its "JFWUI2" window exists while it runs.
void jaws_stand_in_set_running(int running);
// Makes the class refuse to make objects (non-zero) or make them again (zero).
void jaws_stand_in_fail_creation(int fail);
// Makes the objects lack "SayString" (non-zero) or offer it again (zero).
void jaws_stand_in_hide_say_string(int hide);
// Makes the next `count` calls of "SayString" fail.
void jaws_stand_in_fail_say_string(int count);
// What the objects were asked, in order, one UTF-8 line per call: "SayString <text> <true|false>",
// "StopSpeech", and "Release" when an object goes ("Release without COM" when its thread's COM was
// already uninitialised).
size_t jaws_stand_in_heard_count(void);
const char* jaws_stand_in_heard(size_t index);
void jaws_stand_in_forget_heard(void);
// Objects made so far, and objects not yet released.
int jaws_stand_in_objects_made(void);
int jaws_stand_in_objects_alive(void);

#ifdef __cplusplus
}
#endif
