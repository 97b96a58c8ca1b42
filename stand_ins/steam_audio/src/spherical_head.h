// A rigid spherical head: where and how loud a far source reaches each ear.
#pragma once

#include "phonon.h"

namespace phonon_stand_in {

enum class Ear { Left = 0, Right = 1 };
inline constexpr int kEarCount = 2;

// What one ear should hear of a source for the current block.
struct EarTarget {
    float delay_samples = 0.0f;  // from the source sample to this ear
    float gain = 1.0f;           // broadband level, before the shelf
    float shelf_alpha = 1.0f;    // high-frequency gain of the head-shadow shelf
};

// Head-shadow shelf H(s) = (1 + alpha tau s) / (1 + tau s), tau = radius / (2c),
// by the bilinear transform: y = c0 (x + x1) + alpha c1 (x - x1) - a1 y1.
// Only the zero moves with alpha, so a gliding alpha never makes it unstable,
// and the gain at DC is 1 whatever alpha is.
struct ShelfCoefficients {
    float c0 = 0.0f;
    float c1 = 0.0f;
    float a1 = 0.0f;
};

class SphericalHead {
public:
    explicit SphericalHead(int sampling_rate);

    // unit_direction: listener frame, right +x, up +y, ahead -z, unit length.
    EarTarget ear_target(const IPLVector3& unit_direction, Ear ear) const;

    // Whole-sample delay of a source straight ahead (and of the dry path).
    int centre_latency() const { return centre_latency_; }
    // The longest delay ear_target can give.
    float longest_delay() const;
    const ShelfCoefficients& shelf() const { return shelf_; }

private:
    float head_delay_;  // radius / speed of sound, in samples
    int centre_latency_;
    ShelfCoefficients shelf_;
};

// direction normalised; zero length or non-finite parts give ahead (0, 0, -1).
IPLVector3 usable_direction(const IPLVector3& direction);

// Extra path to an ear, in head radii, relative to the head's centre, for a
// plane wave arriving angle_from_ear radians away from the ear's axis
// (Woodworth): -cos(angle) on the lit side, the arc angle - pi/2 around the
// head in its shadow. The two ears' difference is (theta + sin theta).
float woodworth_path(float angle_from_ear);

// Brown and Duda's high-frequency gain of the shelf: 2 (+6 dB) facing the
// ear, falling to 0.1 (-20 dB) at 150 degrees, with the bright spot behind.
float shadow_shelf_alpha(float angle_from_ear);

}  // namespace phonon_stand_in
