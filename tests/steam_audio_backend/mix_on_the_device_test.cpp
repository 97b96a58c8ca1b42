// The binaural mix heard through the Null device: direction, the limiter, and the meters.
#include <limits>

#include "backend_session.hpp"

using namespace steam_tests;
using quillmere_test::dict;
using quillmere_test::keys_of;

namespace {


class MixOnTheDevice : public BackendTest {
 protected:
  // The levels of the next periods the device serves.
  godot::Dictionary levels_over(int periods) {
    // This first reading is thrown away: a reading starts the meters afresh, so the second one
    // covers only the periods in between.
    call(backend, "get_levels");
    let_periods_pass(periods);
    return dict(call(backend, "get_levels"));
  }
};

TEST_F(MixOnTheDevice, AVoiceIsLouderInTheEarFacingIt) {
  initialise();
  const int64_t id = clip(sine16(2000, 4800, 0.3));
  const struct {
    Vector3 at;
    // Multiplying the difference by this sign lets one check, more than 3 dB towards the expected
    // ear, serve voices on both sides.
    double sign;  // + : right louder
  } cases[] = {{Vector3(1, 0, 0), 1.0}, {Vector3(-1, 0, 0), -1.0}, {Vector3(3, 0, 2), 1.0}};
  for (const auto& c : cases) {
    const int64_t h = play(id, c.at, 0, 1, true);
    let_periods_pass(4);  // the blocks made before the voice started are out
    const godot::Dictionary d = levels_over(6);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"left_db", "right_db", "right_minus_left_db"}));
    EXPECT_GT(c.sign * d["right_minus_left_db"].to_float(), 3.0) << c.at.x << "," << c.at.z;
    EXPECT_NEAR(d["right_minus_left_db"].to_float(), d["right_db"].to_float() - d["left_db"].to_float(), 1e-4);
    // The voice loops, so it would sound on under the next case and blur its direction if it were
    // not stopped and its last blocks played out.
    call(backend, "stop", {v(h)});
    let_periods_pass(4);
  }
  // The listener turning to face the voice brings both ears level.
  const int64_t h = play(id, Vector3(1, 0, 0), 0, 1, true);
  // The listener stays at the origin but now looks along +x, where the voice is. The voice itself
  // does not move, so the level difference can only vanish if the direction is worked out relative
  // to the listener.
  call(backend, "set_listener", {vv(0, 0, 0), vv(1, 0, 0), vv(0, 1, 0)});
  let_periods_pass(4);
  EXPECT_NEAR(levels_over(6)["right_minus_left_db"].to_float(), 0.0, 1.0);
  call(backend, "stop", {v(h)});
}

// One bad voice could ruin the whole mix, because NaN added to a sum makes the sum NaN. A sound
// voice therefore plays beside two bad ones, and the output must be both finite and audible.
TEST_F(MixOnTheDevice, AVoiceGivenNoNumberForItsGainOrPlaceIsSilentAndTheOthersPlayOn) {
  initialise();
  const int64_t id = clip(sine16(500, 4800, 0.5));
  play(id, Vector3(0, 0, -1), 0, 1, true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int64_t bad_gain = play(id, Vector3(1, 0, 0), nan, 1, true);
  // This voice starts at a proper place and gets its NaN from the setter below, while the other
  // has a NaN gain from the start and is then given an infinite one. Both the play call and the
  // setters are covered.
  const int64_t bad_place = play(id, Vector3(0, 0, -2), 0, 1, true);
  call(backend, "set_source_position", {v(bad_place), Variant(Vector3(nan, 0, 0))});
  call(backend, "set_source_gain_db", {v(bad_gain), vf(std::numeric_limits<double>::infinity())});
  let_periods_pass(4);
  // Taking the peak resets it, so the value read after the next six periods leaves out the time
  // before the bad values were in the mix.
  call(backend, "take_output_peak_db");
  let_periods_pass(6);
  const double peak_db = call(backend, "take_output_peak_db").to_float();
  EXPECT_TRUE(std::isfinite(peak_db));
  EXPECT_GT(peak_db, -20.0);  // the good voice is still heard
  const godot::Dictionary d = levels_over(6);
  EXPECT_TRUE(std::isfinite(d["left_db"].to_float()) && std::isfinite(d["right_db"].to_float()));
}

// An infinite step would make the play position infinite, and wrapping that with fmod gives NaN,
// from which no sample index can be made. The pitch arrives once through play and once through the
// setter, and both voices must go on playing.
TEST_F(MixOnTheDevice, AnEndlessPitchPlaysAtTheNormalPitchAndTheMixRunsOn) {
  initialise();
  const int64_t id = clip(sine16(500, 4800, 0.5));
  const double endless = std::numeric_limits<double>::infinity();
  const int64_t started_endless = play(id, Vector3(0, 0, -1), 0, endless, true);
  const int64_t turned_endless = play(id, Vector3(1, 0, 0), 0, 1, true);
  call(backend, "set_source_pitch", {v(turned_endless), vf(endless)});
  let_periods_pass(4);
  call(backend, "take_output_peak_db");
  let_periods_pass(6);
  const double peak_db = call(backend, "take_output_peak_db").to_float();
  EXPECT_TRUE(std::isfinite(peak_db));
  EXPECT_GT(peak_db, -20.0);
  EXPECT_TRUE(call(backend, "is_playing", {v(started_endless)}).booleanize());
  EXPECT_TRUE(call(backend, "is_playing", {v(turned_endless)}).booleanize());
}

TEST_F(MixOnTheDevice, TheLimiterHoldsALoudMixBelowTheCeilingAndCountsWhatItDid) {
  initialise();
  call(backend, "set_master_gain_db", {vf(12)});
  const int64_t id = clip(sine16(500, 4800, 0.9));
  // Four loud voices, spread from x = -1.5 to 1.5, are raised by a further 12 dB, about four times
  // the amplitude, so the mix goes well over the ceiling.
  for (int i = 0; i < 4; ++i) play(id, Vector3(i - 1.5f, 0, -1), 0, 1, true);
  call(backend, "take_output_peak_db");
  // Waiting on the counter instead of a number of periods makes sure that the limiter has really
  // worked before its results are judged.
  ASSERT_TRUE(eventually([&] { return status()["limited_samples"].to_int() > 2000; }));
  // The ceiling of 0.891 is about -1.0 dB. The small margins below allow for rounding in the
  // conversion to decibels.
  const float ceiling_db = 20.0f * std::log10(0.891f);
  EXPECT_LE(call(backend, "take_output_peak_db").to_float(), ceiling_db + 1e-4);
  const godot::Dictionary d = status();
  EXPECT_EQ(d["clipped_samples"].to_int(), 0);
  // More than 6 dB of reduction means that the gain fell to about half or lower.
  EXPECT_GT(d["limiter_max_reduction_db"].to_float(), 6.0);
  const godot::Dictionary levels = dict(call(backend, "get_levels"));
  EXPECT_LE(levels["left_db"].to_float(), ceiling_db + 1e-3);
  EXPECT_LE(levels["right_db"].to_float(), ceiling_db + 1e-3);
}

TEST_F(MixOnTheDevice, MetersReadSilenceAsTheirFloorAndResetAtEachTake) {
  EXPECT_EQ(call(backend, "take_output_peak_db").to_float(), -200.0) << "works before initialise";
  initialise();
  let_periods_pass(3);
  EXPECT_EQ(call(backend, "take_output_peak_db").to_float(), -200.0);
  const godot::Dictionary quiet = dict(call(backend, "get_levels"));
  // The levels have a floor of -120 while the peak has one of -200. With both ears on the same
  // floor, their difference is exactly 0.
  EXPECT_EQ(quiet["left_db"].to_float(), -120.0);
  EXPECT_EQ(quiet["right_db"].to_float(), -120.0);
  EXPECT_EQ(quiet["right_minus_left_db"].to_float(), 0.0);
  const int64_t h = play(clip(sine16(300, 4800, 0.5)), Vector3(0, 0, -1), 0, 1, true);
  // Each try takes the peak and so resets it; the loop ends once the voice is loud within a single
  // interval between two tries.
  ASSERT_TRUE(eventually([&] { return call(backend, "take_output_peak_db").to_float() > -20.0; }));
  call(backend, "stop", {v(h)});
  let_periods_pass(2);  // the rest of the block made before the stop is out
  // This take must follow the two periods above. Done earlier, the tail of the stopped voice would
  // land in the next interval and the meter would not read its floor.
  call(backend, "take_output_peak_db");
  let_periods_pass(3);
  EXPECT_EQ(call(backend, "take_output_peak_db").to_float(), -200.0);
  const godot::Dictionary d = status();
  EXPECT_GT(d["callbacks"].to_int(), 0);
}

}  // namespace
