/*
 * Provides what the API objects share: memory, reference counts, the check of audio settings and
 * error reports. Memory comes from the caller's callbacks when both are set, otherwise from an
 * aligned wrapper around the C heap. Dropping the last reference destroys the object; an HRTF then
 * drops its hold on the context, so a context outlives its HRTFs.
 */
#include "objects.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "test_hooks.h"

namespace phonon_stand_in {
namespace {

constexpr std::int32_t kLowestSamplingRate = 8000;
constexpr std::int32_t kHighestSamplingRate = 384000;
constexpr std::int32_t kLargestFrameSize = 65536;

// The C heap gives no alignment above max_align_t, so the block is
// over-allocated and the heap's own pointer kept just before the aligned one.
void* take_from_heap(std::size_t size, std::size_t alignment) {
    // At least pointer alignment, so that the slot just before the block can hold the heap's
    // pointer.
    if (alignment < alignof(void*)) {
        alignment = alignof(void*);
    }
    // Room for the stored pointer and the padding that rounding up may need.
    const std::size_t extra = alignment + sizeof(void*);
    // Without this test size + extra could wrap round and allocate far too little.
    if (size > SIZE_MAX - extra) {
        return nullptr;
    }
    void* raw = std::malloc(size + extra);
    if (raw == nullptr) {
        return nullptr;
    }
    const std::uintptr_t first_free = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    // Rounds up to a multiple of alignment. With 8-byte pointers, alignment 16 and raw at 1008,
    // first_free is 1016 and aligned is 1024; raw is then stored at 1016.
    const std::uintptr_t aligned = (first_free + alignment - 1) / alignment * alignment;
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

// Works only on blocks from take_from_heap, and not on null, which give_back filters out.
void give_back_to_heap(void* block) { std::free(static_cast<void**>(block)[-1]); }

}  // namespace

void* Allocator::take(std::size_t size, std::size_t alignment) const {
    // give_back makes the same test, so a block returns to where it came from as long as the two
    // callbacks do not change in between.
    if (allocate != nullptr && free != nullptr) {
        return allocate(size, alignment);
    }
    return take_from_heap(size, alignment);
}

void Allocator::give_back(void* block) const {
    if (block == nullptr) {
        return;
    }
    if (allocate != nullptr && free != nullptr) {
        free(block);
        return;
    }
    give_back_to_heap(block);
}

IPLContext_s* retain_context(IPLContext_s* context) {
    // Relaxed: taking a reference needs no ordering, only the last release does.
    context->references.fetch_add(1, std::memory_order_relaxed);
    return context;
}

void release_context(IPLContext_s* context) {
    // acq_rel: the thread that drops the last reference sees all earlier uses.
    if (context->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // Copied out first, because the allocator is a member of the object about to be destroyed.
    const Allocator allocator = context->allocator;
    destroy_object(allocator, context);
    count_gone(ObjectKind::Context);
}

IPLHRTF_s* retain_hrtf(IPLHRTF_s* hrtf) {
    // Relaxed: as for contexts.
    hrtf->references.fetch_add(1, std::memory_order_relaxed);
    return hrtf;
}

void release_hrtf(IPLHRTF_s* hrtf) {
    // acq_rel: as for contexts.
    if (hrtf->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // Read before the HRTF is destroyed. The context is released last, since its allocator must
    // still take back the HRTF's memory.
    IPLContext_s* context = hrtf->context;
    destroy_object(context->allocator, hrtf);
    count_gone(ObjectKind::Hrtf);
    release_context(context);
}

// The context must not be null, as each failure is reported through it; the callers test it first.
bool audio_settings_usable(const IPLContext_s* context, const IPLAudioSettings* settings, const char* caller) {
    if (settings == nullptr) {
        context->report(caller, "audio settings missing");
        return false;
    }
    if (settings->samplingRate < kLowestSamplingRate || settings->samplingRate > kHighestSamplingRate) {
        context->report(caller, "sampling rate outside 8000 to 384000 Hz");
        return false;
    }
    if (settings->frameSize < 1 || settings->frameSize > kLargestFrameSize) {
        context->report(caller, "frame size outside 1 to 65536 samples");
        return false;
    }
    return true;
}

}  // namespace phonon_stand_in

void IPLContext_s::report(const char* caller, const char* message) const {
    if (log == nullptr) {
        return;
    }
    char line[256];
    // A longer message is cut to 255 characters and still ends in a null.
    std::snprintf(line, sizeof line, "%s: %s", caller, message);
    log(IPL_LOGLEVEL_ERROR, line);
}
