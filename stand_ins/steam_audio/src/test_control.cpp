/*
 * Keeps process-wide tables for tests: a planned failure for each call, a tally of calls, and a
 * count of live objects by kind. The exported functions at the end look a call up by name to arm
 * its plan or read its tally, while the functions in phonon_stand_in are the reporting side, which
 * counts calls and objects and asks whether to fail. Plans sit under one mutex because their
 * fields change together; the counters are relaxed atomics, so counting takes no lock.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "phonon_test_control.h"
#include "test_hooks.h"

namespace phonon_stand_in {
namespace {

constexpr int kCallCount = static_cast<int>(Call::Count);
constexpr int kKindCount = static_cast<int>(ObjectKind::Count);

// Indexed by Call, so the order must match the enum in test_hooks.h: a swapped pair would arm and
// count the wrong function. A name left off the end would be a null entry, which strcmp cannot
// take.
constexpr std::array<const char*, kCallCount> kCallNames = {
    "iplContextCreate",       "iplContextRelease",        "iplCalculateRelativeDirection",
    "iplAudioBufferAllocate", "iplAudioBufferFree",       "iplAudioBufferInterleave",
    "iplHRTFCreate",          "iplHRTFRelease",           "iplBinauralEffectCreate",
    "iplBinauralEffectRelease", "iplBinauralEffectReset", "iplBinauralEffectApply",
};

// Naming a call outside this list, such as iplBinauralEffectApply, makes arm return -1 instead of
// storing a plan.
bool failable(Call call) {
    return call == Call::ContextCreate || call == Call::HRTFCreate || call == Call::BinauralEffectCreate ||
           call == Call::AudioBufferAllocate;
}

struct Fault {
    bool armed = false;
    bool always = false;
    int successes_left = 0;
    int status = 0;
};

std::mutex fault_mutex;
std::array<Fault, kCallCount> faults;  // guarded by fault_mutex

std::array<std::atomic<int>, kCallCount> call_counts{};
std::array<std::atomic<int>, kKindCount> live_counts{};

int call_by_name(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int index = 0; index < kCallCount; ++index) {
        if (std::strcmp(kCallNames[static_cast<std::size_t>(index)], name) == 0) {
            return index;
        }
    }
    return -1;
}

// The checks run before the lock, so a refused plan leaves the table as it was. An accepted one
// replaces any earlier plan for that call, including its countdown. Status 0 is refused because it
// means success.
int arm(const char* function_name, Fault fault) {
    const int index = call_by_name(function_name);
    if (index < 0 || !failable(static_cast<Call>(index)) || fault.status == 0 || fault.successes_left < 0) {
        return -1;
    }
    const std::lock_guard<std::mutex> lock(fault_mutex);
    faults[static_cast<std::size_t>(index)] = fault;
    return 0;
}

int live(ObjectKind kind) {
    // Relaxed: a test reads a settled count after its calls have returned.
    return live_counts[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
}

}  // namespace

void note_call(Call call) {
    // Relaxed: a plain tally, read by tests after the calls returned.
    call_counts[static_cast<std::size_t>(call)].fetch_add(1, std::memory_order_relaxed);
}

IPLerror injected_failure(Call call) {
    const std::lock_guard<std::mutex> lock(fault_mutex);
    Fault& fault = faults[static_cast<std::size_t>(call)];
    if (!fault.armed) {
        return IPL_STATUS_SUCCESS;
    }
    // With successes_left at 2, two calls succeed and count it down to 0, and the third gets the
    // status.
    if (fault.successes_left > 0) {
        --fault.successes_left;
        return IPL_STATUS_SUCCESS;
    }
    // Copied out first, because fault refers to the table entry and the clearing below would turn
    // its status back to 0.
    const auto status = static_cast<IPLerror>(fault.status);
    if (!fault.always) {
        fault = Fault{};
    }
    return status;
}

void count_made(ObjectKind kind) {
    // Relaxed: as for live().
    live_counts[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
}

void count_gone(ObjectKind kind) {
    // Relaxed: as for live().
    live_counts[static_cast<std::size_t>(kind)].fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace phonon_stand_in

using phonon_stand_in::Fault;
using phonon_stand_in::ObjectKind;

extern "C" {

int phonon_test_fail_next(const char* function_name, int status) {
    return phonon_stand_in::arm(function_name, Fault{true, false, 0, status});
}

int phonon_test_fail_after(const char* function_name, int successes_first, int status) {
    return phonon_stand_in::arm(function_name, Fault{true, false, successes_first, status});
}

int phonon_test_fail_always(const char* function_name, int status) {
    return phonon_stand_in::arm(function_name, Fault{true, true, 0, status});
}

// The live counts are left alone: objects that still exist will be subtracted when they go, and a
// zeroed count would then turn negative.
void phonon_test_reset(void) {
    {
        const std::lock_guard<std::mutex> lock(phonon_stand_in::fault_mutex);
        phonon_stand_in::faults.fill(Fault{});
    }
    for (std::atomic<int>& count : phonon_stand_in::call_counts) {
        // Relaxed: tests reset between their own calls.
        count.store(0, std::memory_order_relaxed);
    }
}

int phonon_test_calls(const char* function_name) {
    const int index = phonon_stand_in::call_by_name(function_name);
    // -1 marks an unknown or null name, which keeps it apart from 0 for a known call that was not
    // made.
    if (index < 0) {
        return -1;
    }
    // Relaxed: as for note_call.
    return phonon_stand_in::call_counts[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

int phonon_test_live_contexts(void) { return phonon_stand_in::live(ObjectKind::Context); }
int phonon_test_live_hrtfs(void) { return phonon_stand_in::live(ObjectKind::Hrtf); }
int phonon_test_live_binaural_effects(void) { return phonon_stand_in::live(ObjectKind::BinauralEffect); }
int phonon_test_live_audio_buffers(void) { return phonon_stand_in::live(ObjectKind::AudioBuffer); }

int phonon_test_live_objects(void) {
    return phonon_test_live_contexts() + phonon_test_live_hrtfs() + phonon_test_live_binaural_effects() +
           phonon_test_live_audio_buffers();
}

}  // extern "C"
