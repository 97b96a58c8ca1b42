// The shared distance law as a pure function: full level near the listener, -6 dB per doubling beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound_output/distance_law.h"

namespace {

// Checks the two conversions that take a distance to a gain: distance to decibels, then decibels
// to a linear factor. They meet at the silence floor of -60 dB, where the linear factor drops to
// exactly zero.
struct AttenuationCase {
  float distance;
  float expected_db;
};

// Beyond one unit the level is -20 * log10(distance), so 10 gives -20. Distances of one or less,
// negative ones included, stay at 0 dB.
TEST(DistanceLaw, AttenuationFollowsInverseDistanceBeyondOneUnit) {
  const AttenuationCase cases[] = {
      {-5.0f, 0.0f}, {0.0f, 0.0f},      {0.5f, 0.0f},    {1.0f, 0.0f},
      {2.0f, -6.0206f}, {10.0f, -20.0f}, {100.0f, -40.0f}, {1000.0f, -60.0f},
  };
  for (const AttenuationCase& c : cases) {
    EXPECT_NEAR(quillmere::attenuation_db_at(c.distance), c.expected_db, 1e-4f) << "distance " << c.distance;
  }
}

TEST(DistanceLaw, InfiniteDistanceIsBelowTheSilenceFloor) {
  const float db = quillmere::attenuation_db_at(std::numeric_limits<float>::infinity());
  EXPECT_LE(db, quillmere::kSilenceDb);
  EXPECT_EQ(quillmere::floor_at_silence_db(db), quillmere::kSilenceDb);
}

struct GainCase {
  float db;
  float expected_linear;
};

// The factor is 10^(dB / 20). At -60 that would be 0.001, but zero is expected, and the 1e-5
// tolerance is tight enough to tell them apart.
TEST(DistanceLaw, LinearGainIsSilentAtOrBelowTheFloor) {
  const GainCase cases[] = {
      {0.0f, 1.0f}, {-20.0f, 0.1f}, {6.0206f, 2.0f}, {-59.9f, 0.00101158f}, {-60.0f, 0.0f}, {-70.0f, 0.0f},
  };
  for (const GainCase& c : cases) {
    EXPECT_NEAR(quillmere::linear_gain_from_db(c.db), c.expected_linear, 1e-5f) << "dB " << c.db;
  }
}

// Positive infinity counts as silence too, not as the loudest gain.
TEST(DistanceLaw, AGainThatIsNoFiniteNumberIsSilence) {
  for (float db : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(quillmere::linear_gain_from_db(db), 0.0f) << db;
  }
}

TEST(DistanceLaw, FloorRaisesOnlyGainsBelowSilence) {
  EXPECT_EQ(quillmere::floor_at_silence_db(-70.0f), -60.0f);
  EXPECT_EQ(quillmere::floor_at_silence_db(-60.0f), -60.0f);
  EXPECT_EQ(quillmere::floor_at_silence_db(-12.5f), -12.5f);
}

}  // namespace
