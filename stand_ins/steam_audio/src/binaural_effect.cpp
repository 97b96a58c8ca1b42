/*
 * Implements the C entry points that create, release, reset and apply a binaural effect. Creation
 * takes two blocks from the context's allocator, the delay line and then the effect object, and
 * holds a reference on both the context and the HRTF until release. Apply turns the caller's
 * parameters into per-ear targets and passes them with the audio to the effect's renderer, which
 * keeps the samples, filter states and targets that carry over to the next block.
 */
#include <algorithm>
#include <cmath>

#include "objects.h"
#include "test_hooks.h"

using phonon_stand_in::Call;
using phonon_stand_in::ObjectKind;

namespace phonon_stand_in {
namespace {

// A NaN or infinite blend becomes 1, fully binaural; finite values are clamped, so 1.7 gives 1 and
// -0.2 gives 0.
float usable_blend(float blend) { return std::isfinite(blend) ? std::clamp(blend, 0.0f, 1.0f) : 1.0f; }

bool channels_present(const IPLAudioBuffer& buffer, IPLint32 count) {
    for (IPLint32 channel = 0; channel < count; ++channel) {
        if (buffer.data[channel] == nullptr) {
            return false;
        }
    }
    return true;
}

// The order of the tests matters: the channel pointers are read only once both data arrays and
// both counts have passed. An output may have more than two channels, but only the first two are
// checked and written.
bool buffers_usable(const IPLAudioBuffer* in, const IPLAudioBuffer* out) {
    return in != nullptr && out != nullptr && in->data != nullptr && out->data != nullptr &&
           in->numChannels >= 1 && out->numChannels >= kEarCount && channels_present(*in, in->numChannels) &&
           channels_present(*out, kEarCount);
}

BlockTargets targets_for(const SphericalHead& head, const IPLBinauralEffectParams& params, const IPLHRTF_s& hrtf) {
    const IPLVector3 direction = usable_direction(params.direction);
    BlockTargets targets;
    for (int ear = 0; ear < kEarCount; ++ear) {
        EarTarget target = head.ear_target(direction, static_cast<Ear>(ear));
        // With the HRTF's volume folded into the gain, a change of volume glides across the block
        // as a change of gain does.
        target.gain *= hrtf.volume;
        targets.ears[ear] = target;
    }
    targets.spatial_blend = usable_blend(params.spatialBlend);
    return targets;
}

}  // namespace
}  // namespace phonon_stand_in

extern "C" {

IPLerror IPLCALL iplBinauralEffectCreate(IPLContext context, IPLAudioSettings* audioSettings,
                                         IPLBinauralEffectSettings* effectSettings, IPLBinauralEffect* effect) {
    using namespace phonon_stand_in;
    constexpr const char* kName = "iplBinauralEffectCreate";
    note_call(Call::BinauralEffectCreate);
    if (effect == nullptr) {
        return IPL_STATUS_FAILURE;
    }
    *effect = nullptr;
    // From here on the caller's handle is already null, so each failure return leaves it null.
    if (const IPLerror injected = injected_failure(Call::BinauralEffectCreate); injected != IPL_STATUS_SUCCESS) {
        return injected;
    }
    // The null test comes first because the settings check reports through the context.
    if (context == nullptr || !audio_settings_usable(context, audioSettings, kName)) {
        return IPL_STATUS_FAILURE;
    }
    if (effectSettings == nullptr || effectSettings->hrtf == nullptr) {
        context->report(kName, "effect settings hold no HRTF");
        return IPL_STATUS_FAILURE;
    }
    const int rate = audioSettings->samplingRate;
    const int frame_size = audioSettings->frameSize;
    // Must use the same rate and frame size as the renderer below, whose constructor zeroes
    // exactly this many floats.
    const auto line_floats = static_cast<std::size_t>(BinauralRenderer::line_length(rate, frame_size));
    auto* line = static_cast<float*>(context->allocator.take(line_floats * sizeof(float), alignof(float)));
    if (line == nullptr) {
        return IPL_STATUS_OUTOFMEMORY;
    }
    IPLBinauralEffect_s* made = make_object<IPLBinauralEffect_s>(context->allocator, context, effectSettings->hrtf,
                                                                 rate, frame_size, line);
    if (made == nullptr) {
        // No reference has been taken yet, so the delay line is all there is to undo.
        context->allocator.give_back(line);
        return IPL_STATUS_OUTOFMEMORY;
    }
    retain_context(context);
    retain_hrtf(effectSettings->hrtf);
    count_made(ObjectKind::BinauralEffect);
    *effect = made;
    return IPL_STATUS_SUCCESS;
}

void IPLCALL iplBinauralEffectRelease(IPLBinauralEffect* effect) {
    using namespace phonon_stand_in;
    note_call(Call::BinauralEffectRelease);
    if (effect == nullptr || *effect == nullptr) {
        return;
    }
    IPLBinauralEffect_s* gone = *effect;
    // Both parents are copied out because the effect that points to them is destroyed before they
    // are released.
    IPLContext_s* context = gone->context;
    IPLHRTF_s* hrtf = gone->hrtf;
    // The renderer does not own its line, and its address can be read only while the effect still
    // exists.
    context->allocator.give_back(gone->renderer.line());
    destroy_object(context->allocator, gone);
    count_gone(ObjectKind::BinauralEffect);
    release_hrtf(hrtf);
    // The context goes last: its allocator serves the steps above, and this call may destroy it.
    release_context(context);
    *effect = nullptr;
}

void IPLCALL iplBinauralEffectReset(IPLBinauralEffect effect) {
    phonon_stand_in::note_call(Call::BinauralEffectReset);
    if (effect != nullptr) {
        effect->renderer.reset();
    }
}

IPLAudioEffectState IPLCALL iplBinauralEffectApply(IPLBinauralEffect effect, IPLBinauralEffectParams* params,
                                                   IPLAudioBuffer* in, IPLAudioBuffer* out) {
    using namespace phonon_stand_in;
    note_call(Call::BinauralEffectApply);
    // Unusable arguments leave the output and the renderer's state untouched.
    if (effect == nullptr || params == nullptr || !buffers_usable(in, out)) {
        return IPL_AUDIOEFFECTSTATE_TAILCOMPLETE;
    }
    // The shortest length wins, since the delay line has room for only frame_size new samples: 512
    // in, 480 out and a frame size of 1024 render 480. Output samples past that count are not
    // written.
    const int frames = std::min({in->numSamples, out->numSamples, effect->renderer.frame_size()});
    if (frames < 1) {
        return IPL_AUDIOEFFECTSTATE_TAILCOMPLETE;
    }
    // An HRTF in the parameters replaces the effect's own for this block only; no reference is
    // taken on it.
    const IPLHRTF_s& hrtf = params->hrtf != nullptr ? *params->hrtf : *effect->hrtf;
    const BlockTargets targets = targets_for(effect->renderer.head(), *params, hrtf);
    const bool holds_sound =
        effect->renderer.render(in->data, in->numChannels, frames, targets, out->data[0], out->data[1]);
    // These are the delays the block arrives at with its last sample, in samples, not those it
    // starts from.
    if (params->peakDelays != nullptr) {
        params->peakDelays[0] = targets.ears[static_cast<int>(Ear::Left)].delay_samples;
        params->peakDelays[1] = targets.ears[static_cast<int>(Ear::Right)].delay_samples;
    }
    return holds_sound ? IPL_AUDIOEFFECTSTATE_TAILREMAINING : IPL_AUDIOEFFECTSTATE_TAILCOMPLETE;
}

}  // extern "C"
