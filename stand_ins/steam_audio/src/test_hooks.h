// Internal side of phonon_test_control.h: what every export reports.
#pragma once

#include "phonon.h"

namespace phonon_stand_in {

// Every export of phonon.h, in one list so names and counters stay together.
enum class Call {
    ContextCreate,
    ContextRelease,
    CalculateRelativeDirection,
    AudioBufferAllocate,
    AudioBufferFree,
    AudioBufferInterleave,
    HRTFCreate,
    HRTFRelease,
    BinauralEffectCreate,
    BinauralEffectRelease,
    BinauralEffectReset,
    BinauralEffectApply,
    Count
};

enum class ObjectKind { Context, Hrtf, BinauralEffect, AudioBuffer, Count };

// Counts one call; lock-free, so the audio thread may use it.
void note_call(Call call);

// IPL_STATUS_SUCCESS, or the status a test asked this call to fail with.
// Takes the fault table's mutex: only for the creating calls (main thread).
IPLerror injected_failure(Call call);

void count_made(ObjectKind kind);
void count_gone(ObjectKind kind);

}  // namespace phonon_stand_in
