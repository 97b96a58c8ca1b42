// Controls of the NVDA controller client stand-in, exported by the same library as its five entry
// points, so that a test or the engine host that opens the same file reaches the same state. Not
// part of the client's interface: the extension never calls these.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the client answers when NVDA does not run (an RPC end point that is not registered).
#define NVDA_STAND_IN_NOT_RUNNING 1753u
// What a client answers for a call that the running NVDA does not have.
#define NVDA_STAND_IN_UNKNOWN_CALL 1717u

// NVDA runs, every entry point answers 0, nothing is speaking, nothing was heard.
void nvda_stand_in_reset(void);
// NVDA runs (testIfRunning answers 0) or not (every entry point answers NVDA_STAND_IN_NOT_RUNNING).
void nvda_stand_in_set_running(int running);
// The status an entry point answers while NVDA runs, by its export name; 0 when the name is unknown.
int nvda_stand_in_set_answer(const char* entry_name, uint32_t status);
// The speaking state nvdaController_isSpeaking writes.
void nvda_stand_in_set_speaking(int speaking);
// What the client was asked, in order, one UTF-8 line per call (testIfRunning is not recorded):
// "speakText <text>", "cancelSpeech", "speakSsml <document> symbols=<n> priority=<n> async=<n>",
// "isSpeaking".
size_t nvda_stand_in_heard_count(void);
const char* nvda_stand_in_heard(size_t index);
void nvda_stand_in_forget_heard(void);

#ifdef __cplusplus
}
#endif
