#include "spherical_head.h"

#include <algorithm>
#include <cmath>

namespace phonon_stand_in {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHeadRadiusMetres = 0.0875f;
constexpr float kSpeedOfSoundMetresPerSecond = 343.0f;
// Broadband level difference: +this dB at the ear facing the source, -this
// dB at the far ear. Lateralises low frequencies too, which the shelf
// leaves alone.
constexpr float kBroadbandLevelDifferenceDb = 2.0f;
constexpr float kShelfAlphaAtDeepestShadow = 0.1f;
constexpr float kShelfDeepestShadowRadians = 150.0f * kPi / 180.0f;
// Sources behind lose this share of the shelf's high frequencies (about
// 3 dB directly behind): a mild front/back cue, as the outer ear gives.
constexpr float kRearHighCutShare = 0.3f;
// The fractional delay reads one sample newer than its integer part, so the
// nearest ear must stay at least this far behind the input.
constexpr float kInterpolationLookAhead = 1.0f;
constexpr float kSmallestDirectionLength = 1e-6f;

float decibels_to_linear(float db) { return std::pow(10.0f, db / 20.0f); }

float ear_axis_sign(Ear ear) { return ear == Ear::Right ? 1.0f : -1.0f; }

}  // namespace

SphericalHead::SphericalHead(int sampling_rate)
    : head_delay_(kHeadRadiusMetres / kSpeedOfSoundMetresPerSecond * static_cast<float>(sampling_rate)),
      centre_latency_(static_cast<int>(std::ceil(head_delay_ + kInterpolationLookAhead))) {
    const float tau_k = kHeadRadiusMetres / (2.0f * kSpeedOfSoundMetresPerSecond) * 2.0f *
                        static_cast<float>(sampling_rate);
    shelf_.c0 = 1.0f / (1.0f + tau_k);
    shelf_.c1 = tau_k / (1.0f + tau_k);
    shelf_.a1 = (1.0f - tau_k) / (1.0f + tau_k);
}

float SphericalHead::longest_delay() const {
    return static_cast<float>(centre_latency_) + head_delay_ * woodworth_path(kPi);
}

EarTarget SphericalHead::ear_target(const IPLVector3& unit_direction, Ear ear) const {
    const float cos_from_ear = std::clamp(unit_direction.x * ear_axis_sign(ear), -1.0f, 1.0f);
    const float angle_from_ear = std::acos(cos_from_ear);
    const float behind = std::max(0.0f, unit_direction.z);
    EarTarget target;
    target.delay_samples = static_cast<float>(centre_latency_) + head_delay_ * woodworth_path(angle_from_ear);
    target.gain = decibels_to_linear(kBroadbandLevelDifferenceDb * cos_from_ear);
    target.shelf_alpha = shadow_shelf_alpha(angle_from_ear) * (1.0f - kRearHighCutShare * behind);
    return target;
}

IPLVector3 usable_direction(const IPLVector3& direction) {
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    if (!std::isfinite(length) || length < kSmallestDirectionLength) {
        return IPLVector3{0.0f, 0.0f, -1.0f};
    }
    return IPLVector3{direction.x / length, direction.y / length, direction.z / length};
}

float woodworth_path(float angle_from_ear) {
    if (angle_from_ear < kPi / 2.0f) {
        return -std::cos(angle_from_ear);
    }
    return angle_from_ear - kPi / 2.0f;
}

float shadow_shelf_alpha(float angle_from_ear) {
    const float half_min = kShelfAlphaAtDeepestShadow / 2.0f;
    return (1.0f + half_min) + (1.0f - half_min) * std::cos(angle_from_ear / kShelfDeepestShadowRadians * kPi);
}

}  // namespace phonon_stand_in
