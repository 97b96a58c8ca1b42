/*
 * Creates and releases HRTF handles. The object behind a handle is small: a volume, a
 * normalisation type, a reference count and a hold on its context. Creation checks every setting
 * before it allocates, so a failed call has nothing to undo.
 */
#include <cmath>
#include <cstring>

#include "objects.h"
#include "test_hooks.h"

using phonon_stand_in::Call;
using phonon_stand_in::ObjectKind;

namespace {

// A C caller may store any int in an enum field; C++ must not load an
// out-of-range value as the enum type, so it is read as the int it is.
template <typename Enum>
int raw_value(const Enum& field) {
    // The copy below moves sizeof(int) bytes, which would run past the end of a smaller enum.
    static_assert(sizeof(Enum) == sizeof(int), "C enums are int-sized");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

}  // namespace

extern "C" {

IPLerror IPLCALL iplHRTFCreate(IPLContext context, IPLAudioSettings* audioSettings, IPLHRTFSettings* hrtfSettings,
                               IPLHRTF* hrtf) {
    using namespace phonon_stand_in;
    constexpr const char* kName = "iplHRTFCreate";
    note_call(Call::HRTFCreate);
    if (hrtf == nullptr) {
        return IPL_STATUS_FAILURE;
    }
    *hrtf = nullptr;
    if (const IPLerror injected = injected_failure(Call::HRTFCreate); injected != IPL_STATUS_SUCCESS) {
        return injected;
    }
    if (context == nullptr || !audio_settings_usable(context, audioSettings, kName)) {
        return IPL_STATUS_FAILURE;
    }
    if (hrtfSettings == nullptr) {
        context->report(kName, "HRTF settings missing");
        return IPL_STATUS_FAILURE;
    }
    if (raw_value(hrtfSettings->type) != IPL_HRTFTYPE_DEFAULT) {
        context->report(kName, "only the built-in HRTF is available; SOFA files are not read");
        return IPL_STATUS_FAILURE;
    }
    // NaN needs the isfinite test, since it compares false with 0 and would otherwise reach the
    // gain of both ears. Zero is accepted.
    if (!std::isfinite(hrtfSettings->volume) || hrtfSettings->volume < 0.0f) {
        context->report(kName, "volume must be finite and not negative");
        return IPL_STATUS_FAILURE;
    }
    const int normalisation = raw_value(hrtfSettings->normType);
    // Only the two known values get past this point, so the enum can be copied as its own type
    // further down.
    if (normalisation != IPL_HRTFNORMTYPE_NONE && normalisation != IPL_HRTFNORMTYPE_RMS) {
        context->report(kName, "unknown normalisation type");
        return IPL_STATUS_FAILURE;
    }
    IPLHRTF_s* made = make_object<IPLHRTF_s>(context->allocator);
    if (made == nullptr) {
        return IPL_STATUS_OUTOFMEMORY;
    }
    // The reference is taken once the object exists, so a refused allocation leaves the context's
    // count unchanged.
    made->context = retain_context(context);
    made->volume = hrtfSettings->volume;
    made->normalisation = hrtfSettings->normType;
    count_made(ObjectKind::Hrtf);
    *hrtf = made;
    return IPL_STATUS_SUCCESS;
}

void IPLCALL iplHRTFRelease(IPLHRTF* hrtf) {
    phonon_stand_in::note_call(Call::HRTFRelease);
    if (hrtf == nullptr || *hrtf == nullptr) {
        return;
    }
    // Effects made with this HRTF hold their own references, so it is destroyed only when the last
    // of them lets go.
    phonon_stand_in::release_hrtf(*hrtf);
    *hrtf = nullptr;
}

}  // extern "C"
