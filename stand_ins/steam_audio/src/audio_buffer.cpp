#include <cstdint>
#include <cstring>

#include "objects.h"
#include "test_hooks.h"

using phonon_stand_in::Call;
using phonon_stand_in::ObjectKind;

namespace phonon_stand_in {
namespace {

constexpr IPLint32 kMostChannels = 64;
constexpr IPLint32 kMostSamples = 1 << 24;
constexpr std::size_t kSampleAlignment = 64;
constexpr std::uint64_t kBufferMark = 0x51554c4c42554646ull;  // tells our buffers from stray pointers

// Lies just before the channel pointers that IPLAudioBuffer::data points at,
// so a buffer frees itself with the memory source that made it.
struct BufferHeader {
    std::uint64_t mark;
    Allocator allocator;
};
static_assert(sizeof(BufferHeader) % alignof(float*) == 0, "channel pointers must follow the header aligned");

std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

BufferHeader* header_of(IPLfloat32** data) {
    return reinterpret_cast<BufferHeader*>(reinterpret_cast<unsigned char*>(data) - sizeof(BufferHeader));
}

}  // namespace
}  // namespace phonon_stand_in

extern "C" {

IPLerror IPLCALL iplAudioBufferAllocate(IPLContext context, IPLint32 numChannels, IPLint32 numSamples,
                                        IPLAudioBuffer* audioBuffer) {
    using namespace phonon_stand_in;
    note_call(Call::AudioBufferAllocate);
    if (audioBuffer == nullptr) {
        return IPL_STATUS_FAILURE;
    }
    *audioBuffer = IPLAudioBuffer{0, 0, nullptr};
    if (const IPLerror injected = injected_failure(Call::AudioBufferAllocate); injected != IPL_STATUS_SUCCESS) {
        return injected;
    }
    if (context == nullptr) {
        return IPL_STATUS_FAILURE;
    }
    if (numChannels < 1 || numChannels > kMostChannels || numSamples < 1 || numSamples > kMostSamples) {
        context->report("iplAudioBufferAllocate", "channel or sample count out of range");
        return IPL_STATUS_FAILURE;
    }
    const auto channels = static_cast<std::size_t>(numChannels);
    const auto samples = static_cast<std::size_t>(numSamples);
    const std::size_t pointers_end = sizeof(BufferHeader) + channels * sizeof(IPLfloat32*);
    const std::size_t samples_start = round_up(pointers_end, kSampleAlignment);
    const std::size_t channel_stride = round_up(samples * sizeof(IPLfloat32), kSampleAlignment);
    const std::size_t total = samples_start + channels * channel_stride;
    auto* block = static_cast<unsigned char*>(context->allocator.take(total, kSampleAlignment));
    if (block == nullptr) {
        return IPL_STATUS_OUTOFMEMORY;
    }
    std::memset(block, 0, total);
    new (block) BufferHeader{kBufferMark, context->allocator};
    auto** channel_pointers = reinterpret_cast<IPLfloat32**>(block + sizeof(BufferHeader));
    for (std::size_t channel = 0; channel < channels; ++channel) {
        channel_pointers[channel] = reinterpret_cast<IPLfloat32*>(block + samples_start + channel * channel_stride);
    }
    count_made(ObjectKind::AudioBuffer);
    *audioBuffer = IPLAudioBuffer{numChannels, numSamples, channel_pointers};
    return IPL_STATUS_SUCCESS;
}

void IPLCALL iplAudioBufferFree(IPLContext context, IPLAudioBuffer* audioBuffer) {
    using namespace phonon_stand_in;
    note_call(Call::AudioBufferFree);
    if (audioBuffer == nullptr || audioBuffer->data == nullptr) {
        return;
    }
    BufferHeader* header = header_of(audioBuffer->data);
    if (header->mark != kBufferMark) {
        if (context != nullptr) {
            context->report("iplAudioBufferFree", "not a buffer made by iplAudioBufferAllocate");
        }
        return;
    }
    const Allocator allocator = header->allocator;
    header->mark = 0;
    allocator.give_back(header);
    count_gone(ObjectKind::AudioBuffer);
    *audioBuffer = IPLAudioBuffer{0, 0, nullptr};
}

void IPLCALL iplAudioBufferInterleave(IPLContext context, IPLAudioBuffer* src, IPLfloat32* dst) {
    (void)context;
    phonon_stand_in::note_call(Call::AudioBufferInterleave);
    if (src == nullptr || src->data == nullptr || dst == nullptr) {
        return;
    }
    const IPLint32 channels = src->numChannels;
    for (IPLint32 channel = 0; channel < channels; ++channel) {
        const IPLfloat32* samples = src->data[channel];
        for (IPLint32 frame = 0; frame < src->numSamples; ++frame) {
            dst[frame * channels + channel] = samples[frame];
        }
    }
}

}  // extern "C"
