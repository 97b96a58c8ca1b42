/*
 * phonon_test_control.h - hooks of our libphonon for tests: make a call fail
 * on purpose, count the calls, and count the objects still alive.
 *
 * Not part of the Steam Audio API; the real library has none of this.
 *
 * Failable functions: "iplContextCreate", "iplHRTFCreate",
 * "iplBinauralEffectCreate", "iplAudioBufferAllocate". A failed call returns
 * the given status, makes nothing and leaves its output NULL ({0, 0, NULL}
 * for a buffer). Counted calls: every ipl* export of phonon.h, by its name.
 *
 * The fault table takes a mutex; the failable calls run on the main thread.
 * The call counters are relaxed atomic increments, safe on the audio thread.
 */
#ifndef QUILLMERE_STAND_IN_PHONON_TEST_CONTROL_H
#define QUILLMERE_STAND_IN_PHONON_TEST_CONTROL_H

#include "phonon.h"

/* Whole-sample delay of a source straight ahead, and of the unprocessed part
 * of a spatial blend, at 48000 Hz. */
#define PHONON_TEST_CENTRE_LATENCY_SAMPLES 14

#ifdef __cplusplus
extern "C" {
#endif

/* The next call of function_name returns status. Returns 0, or -1 when the
 * function is not failable or status is 0. Replaces an earlier fault of that
 * function. */
IPLAPI int phonon_test_fail_next(const char* function_name, int status);

/* The next successes_first calls of function_name work, the one after them
 * returns status, later calls work again ("iplBinauralEffectCreate", 5, ...
 * fails the effect of the sixth voice). Returns as phonon_test_fail_next;
 * also -1 for a negative successes_first. */
IPLAPI int phonon_test_fail_after(const char* function_name, int successes_first, int status);

/* Every call of function_name returns status until phonon_test_reset. */
IPLAPI int phonon_test_fail_always(const char* function_name, int status);

/* Clears every fault and every call counter. Live objects are not touched:
 * they count what really exists. */
IPLAPI void phonon_test_reset(void);

/* Calls of function_name since the last phonon_test_reset (failed and
 * refused calls included); -1 for a name that is not an ipl* export. */
IPLAPI int phonon_test_calls(const char* function_name);

/* Objects alive now. A context counts until its last HRTF and effect are
 * released too; an HRTF until its last effect is. */
IPLAPI int phonon_test_live_contexts(void);
IPLAPI int phonon_test_live_hrtfs(void);
IPLAPI int phonon_test_live_binaural_effects(void);
IPLAPI int phonon_test_live_audio_buffers(void);
/* The sum of the four above: 0 once everything made has been released. */
IPLAPI int phonon_test_live_objects(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMERE_STAND_IN_PHONON_TEST_CONTROL_H */
