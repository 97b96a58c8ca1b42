// The objects behind the opaque handles of phonon.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "binaural_renderer.h"
#include "phonon.h"

namespace phonon_stand_in {

// The context's memory source: the caller's callbacks when both are set,
// else the C heap with our own alignment.
struct Allocator {
    IPLAllocateFunction allocate = nullptr;
    IPLFreeFunction free = nullptr;

    void* take(std::size_t size, std::size_t alignment) const;
    void give_back(void* block) const;
};

// Builds a T in memory of the allocator; nullptr when the memory is refused.
template <typename T, typename... Args>
T* make_object(const Allocator& allocator, Args&&... args) {
    void* memory = allocator.take(sizeof(T), alignof(T));
    if (memory == nullptr) {
        return nullptr;
    }
    return new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void destroy_object(const Allocator& allocator, T* object) {
    object->~T();
    allocator.give_back(object);
}

}  // namespace phonon_stand_in

// Reference counts: each HRTF and effect holds its context, each effect its
// HRTF, so releasing in any order never leaves a dangling parent. The counts
// change only on the main thread in practice; acq_rel on the decrement makes
// the last release see every earlier use of the object.
struct IPLContext_s {
    std::atomic<int> references{1};
    phonon_stand_in::Allocator allocator;
    IPLLogFunction log = nullptr;

    // One line to the caller's log callback, when it gave one.
    void report(const char* caller, const char* message) const;
};

struct IPLHRTF_s {
    std::atomic<int> references{1};
    IPLContext_s* context = nullptr;
    float volume = 1.0f;
    IPLHRTFNormType normalisation = IPL_HRTFNORMTYPE_NONE;
};

struct IPLBinauralEffect_s {
    IPLBinauralEffect_s(IPLContext_s* owner, IPLHRTF_s* own_hrtf, int sampling_rate, int frame_size, float* line)
        : context(owner), hrtf(own_hrtf), renderer(sampling_rate, frame_size, line) {}

    IPLContext_s* context;
    IPLHRTF_s* hrtf;
    phonon_stand_in::BinauralRenderer renderer;
};

namespace phonon_stand_in {

IPLContext_s* retain_context(IPLContext_s* context);
void release_context(IPLContext_s* context);
IPLHRTF_s* retain_hrtf(IPLHRTF_s* hrtf);
void release_hrtf(IPLHRTF_s* hrtf);

// Shared checks of IPLAudioSettings; reports through the context's log.
bool audio_settings_usable(const IPLContext_s* context, const IPLAudioSettings* settings, const char* caller);

}  // namespace phonon_stand_in
