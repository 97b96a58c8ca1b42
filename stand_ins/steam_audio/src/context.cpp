/*
 * Creates and releases contexts, and turns a source's world position into a direction in the
 * listener's own axes. A new context passes a version check, is built in memory from its caller's
 * allocator and starts with one reference, which iplContextRelease gives up. The direction code
 * builds a unit ahead, up and right for the listener, then projects the unit vector towards the
 * source onto them, so the result has x to the right, y up and -z ahead.
 */
#include <cmath>

#include "objects.h"
#include "test_hooks.h"

using phonon_stand_in::Call;
using phonon_stand_in::ObjectKind;

namespace phonon_stand_in {
namespace {

constexpr IPLuint32 kSupportedMajorVersion = STEAMAUDIO_VERSION_MAJOR;
// Vectors shorter than this carry no usable direction.
constexpr double kShortestVector = 1e-9;

// Double precision keeps squares of float components finite: 1e20 squared overflows a float but
// not a double.
struct Vector {
    double x, y, z;
};

Vector widen(const IPLVector3& v) { return Vector{v.x, v.y, v.z}; }
Vector minus(const Vector& a, const Vector& b) { return Vector{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector scaled(const Vector& v, double s) { return Vector{v.x * s, v.y * s, v.z * s}; }
double dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector cross(const Vector& a, const Vector& b) {
    return Vector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v at unit length, or false when it has none (too short, NaN or infinite).
bool normalise(const Vector& v, Vector& unit) {
    const double length = std::sqrt(dot(v, v));
    // A NaN or infinite component makes the length non-finite too, so this one test covers them.
    // On failure unit keeps its old value.
    if (!std::isfinite(length) || length < kShortestVector) {
        return false;
    }
    unit = scaled(v, 1.0 / length);
    return true;
}

// The part of candidate at right angles to ahead, at unit length.
bool perpendicular_to(const Vector& ahead, const Vector& candidate, Vector& unit) {
    // Subtracts the share of candidate that lies along ahead, which must have unit length. With
    // ahead (0, 0, -1) and candidate (0, 1, -1) the dot product is 1 and (0, 1, 0) remains. A
    // candidate parallel to ahead leaves almost nothing, and normalise refuses it.
    return normalise(minus(candidate, scaled(ahead, dot(candidate, ahead))), unit);
}

// The listener's up, made perpendicular to ahead; an up along ahead (or
// missing) falls back to the world's up, then to the world's depth axis.
Vector listener_up(const Vector& ahead, const Vector& given_up) {
    Vector up{};
    // The first try that succeeds ends the chain. Ahead cannot lie along both world axes, so the
    // third try succeeds when the second fails: looking along (0, -1, 0) with up (0, 1, 0) gives
    // (0, 0, 1).
    if (perpendicular_to(ahead, given_up, up) || perpendicular_to(ahead, Vector{0, 1, 0}, up) ||
        perpendicular_to(ahead, Vector{0, 0, 1}, up)) {
        return up;
    }
    return Vector{1, 0, 0};
}

IPLVector3 narrow(const Vector& v) {
    return IPLVector3{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace
}  // namespace phonon_stand_in

extern "C" {

IPLerror IPLCALL iplContextCreate(IPLContextSettings* settings, IPLContext* context) {
    phonon_stand_in::note_call(Call::ContextCreate);
    if (context == nullptr) {
        return IPL_STATUS_FAILURE;
    }
    *context = nullptr;
    if (const IPLerror injected = phonon_stand_in::injected_failure(Call::ContextCreate);
        injected != IPL_STATUS_SUCCESS) {
        return injected;
    }
    if (settings == nullptr) {
        return IPL_STATUS_FAILURE;
    }
    // The major version sits above the low 16 bits, so 0x00040500 gives 4; the lower bits are not
    // compared.
    if ((settings->version >> 16) != phonon_stand_in::kSupportedMajorVersion) {
        // No context exists yet to report through, so the settings' callback is called directly.
        if (settings->logCallback != nullptr) {
            settings->logCallback(IPL_LOGLEVEL_ERROR, "iplContextCreate: API major version is not 4");
        }
        return IPL_STATUS_INITIALIZATION;
    }
    phonon_stand_in::Allocator allocator{settings->allocateCallback, settings->freeCallback};
    IPLContext_s* made = phonon_stand_in::make_object<IPLContext_s>(allocator);
    if (made == nullptr) {
        return IPL_STATUS_OUTOFMEMORY;
    }
    // The context keeps the allocator it was made with, because its own memory must go back the
    // same way.
    made->allocator = allocator;
    made->log = settings->logCallback;
    phonon_stand_in::count_made(ObjectKind::Context);
    *context = made;
    return IPL_STATUS_SUCCESS;
}

void IPLCALL iplContextRelease(IPLContext* context) {
    phonon_stand_in::note_call(Call::ContextRelease);
    if (context == nullptr || *context == nullptr) {
        return;
    }
    // Drops one reference only; HRTFs and effects hold their own, so the context may live on after
    // the handle is cleared.
    phonon_stand_in::release_context(*context);
    *context = nullptr;
}

IPLVector3 IPLCALL iplCalculateRelativeDirection(IPLContext context, IPLVector3 sourcePosition,
                                                 IPLVector3 listenerPosition, IPLVector3 listenerAhead,
                                                 IPLVector3 listenerUp) {
    using namespace phonon_stand_in;
    (void)context;
    note_call(Call::CalculateRelativeDirection);
    const Vector straight_ahead{0, 0, -1};
    Vector ahead{};
    if (!normalise(widen(listenerAhead), ahead)) {
        ahead = straight_ahead;
    }
    const Vector up = listener_up(ahead, widen(listenerUp));
    // Both vectors are perpendicular and of unit length, so right needs no normalising: (0, 0, -1)
    // and (0, 1, 0) give (1, 0, 0).
    const Vector right = cross(ahead, up);
    Vector towards_source{};
    // A source at the listener's position has no direction and counts as straight ahead.
    if (!normalise(minus(widen(sourcePosition), widen(listenerPosition)), towards_source)) {
        return narrow(straight_ahead);
    }
    // The ahead part is negated because ahead is -z: a listener facing (1, 0, 0) with a source at
    // (5, 0, 0) gets (0, 0, -1).
    return narrow(Vector{dot(towards_source, right), dot(towards_source, up), -dot(towards_source, ahead)});
}

}  // extern "C"
