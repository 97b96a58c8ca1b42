// What a listener hears from the binaural effect: side, arrival time, level,
// latency, smooth movement and a clean reset.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "steam_audio_session.h"

namespace phonon_tests {
namespace {

// The same radius and speed as in spherical_head.cpp, written out again so that the expected times
// do not come from the code under test. A change there has to be made here too.
constexpr double kHeadRadiusOverSpeedOfSound = 0.0875 / 343.0;  // seconds
// Just above the model's largest value: 0.2551 ms * (pi/2 + 1) is about 0.656 ms, for a source on
// the ear's axis.
constexpr double kWoodworthLimitMs = 0.7;

// Positive towards the right ear. Both terms are odd, so the left side gives the same time
// negated; pi/4 gives about 0.38 ms.
double woodworth_ms(double lateral_radians) {
    return kHeadRadiusOverSpeedOfSound * (lateral_radians + std::sin(lateral_radians)) * 1000.0;
}

// Needs from below samples.size(), or the mean divides by zero. Pure silence gives minus infinity.
double rms_db(const std::vector<float>& samples, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(samples.size() - from));
}

// How much earlier the right ear hears the sound than the left, in ms:
// the peak of the cross-correlation, refined by a parabola through it.
double right_ear_lead_ms(const Stereo& heard, std::size_t from) {
    constexpr int kLongestLag = 48;
    std::vector<double> correlation;
    for (int lag = -kLongestLag; lag <= kLongestLag; ++lag) {
        double sum = 0.0;
        // Staying kLongestLag away from both ends keeps n + lag in range and gives every lag the
        // same number of products, so the sums can be compared. Both ears must hold equally many
        // samples.
        for (std::size_t n = from + kLongestLag; n + kLongestLag < heard.left.size(); ++n) {
            sum += static_cast<double>(heard.left[n]) * heard.right[static_cast<std::size_t>(static_cast<int>(n) + lag)];
        }
        correlation.push_back(sum);
    }
    const auto peak = static_cast<int>(std::max_element(correlation.begin(), correlation.end()) - correlation.begin());
    double refined = peak;
    // The parabola needs a neighbour on each side, so a peak at either end of the range stays
    // unrefined.
    if (peak > 0 && peak + 1 < static_cast<int>(correlation.size())) {
        const double before = correlation[static_cast<std::size_t>(peak - 1)];
        const double at = correlation[static_cast<std::size_t>(peak)];
        const double after = correlation[static_cast<std::size_t>(peak + 1)];
        // The vertex of the parabola leans towards the larger neighbour, by half a sample at most.
        // For 6, 10, 8 it is 0.5 * (6 - 8) / (6 - 20 + 8), about +0.17.
        refined += 0.5 * (before - after) / (before - 2.0 * at + after);
    }
    // Index kLongestLag is lag 0. A positive lag pairs a left sample with a later right one, hence
    // the minus sign when this becomes a lead.
    const double right_lag_samples = refined - kLongestLag;  // > 0 when the right ear is later
    return -right_lag_samples / kRate * 1000.0;
}

// A click shows up as a jump between neighbouring samples larger than the tone itself makes.
double largest_step(const std::vector<float>& samples) {
    double largest = 0.0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(samples[i]) - samples[i - 1]));
    }
    return largest;
}

double largest_step(const Stereo& heard) { return std::max(largest_step(heard.left), largest_step(heard.right)); }

using BinauralEffect = PhononTest;

TEST_F(BinauralEffect, SourcesAreHeardOnTheirSideEarlierAndLouder) {
    struct Case {
        std::string name;
        IPLVector3 direction;
        double lateral_radians;  // towards the right ear, from the median plane
    };
    // Keeps the diagonal directions at unit length: 0.5 + 0.5 = 1.
    const float diagonal = std::sqrt(0.5f);
    const std::vector<Case> cases = {
        {"right", {1, 0, 0}, M_PI / 2},
        {"left", {-1, 0, 0}, -M_PI / 2},
        {"front right", {diagonal, 0, -diagonal}, M_PI / 4},
        {"back left", {-diagonal, 0, diagonal}, -M_PI / 4},
        {"ahead", {0, 0, -1}, 0.0},
        {"behind", {0, 0, 1}, 0.0},
        {"above", {0, 1, 0}, 0.0},
    };
    // Noise has one clear correlation peak, where a steady tone would repeat it every period and
    // leave the lag ambiguous.
    const std::vector<float> input = noise(48);
    const std::size_t settled = kBlock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, so no sound or position from the previous direction carries
        // over.
        SteamAudioSession session;
        const Stereo heard = session.render_still(input, c.direction);
        const double right_minus_left_db = rms_db(heard.right, settled) - rms_db(heard.left, settled);
        const double lead_ms = right_ear_lead_ms(heard, settled);
        const double expected_ms = woodworth_ms(c.lateral_radians);
        EXPECT_NEAR(lead_ms, expected_ms, 0.03);
        EXPECT_LE(std::fabs(lead_ms), kWoodworthLimitMs);
        if (c.lateral_radians > 0) {
            // At 45 degrees the broadband gains in ear_target differ by only 2 * 2 dB * 0.707,
            // about 2.8 dB, so passing 3 dB also takes the head-shadow shelf.
            EXPECT_GT(right_minus_left_db, 3.0);
        } else if (c.lateral_radians < 0) {
            EXPECT_LT(right_minus_left_db, -3.0);
        } else {
            // With x at 0 both ears see the same angle, so their delay, gain and shelf agree.
            EXPECT_NEAR(right_minus_left_db, 0.0, 0.01);
        }
    }
}

TEST_F(BinauralEffect, ReportsTheEarDelaysWhenAsked) {
    SteamAudioSession session;
    float peak_delays[2] = {0, 0};
    IPLBinauralEffectParams params = session.params_towards({1, 0, 0});
    params.peakDelays = peak_delays;
    Stereo heard;
    const std::vector<float> input(kBlock, 0.0f);
    session.apply_block(input.data(), params, heard);
    const double woodworth_samples = woodworth_ms(M_PI / 2) * kRate / 1000.0;
    // Index 0 is the left ear, the far one here. Its path is pi/2 head radii longer than the
    // centre's and the right ear's is 1 shorter, which adds up to the Woodworth difference.
    EXPECT_NEAR(peak_delays[0] - peak_delays[1], woodworth_samples, 0.01);
    // The nearest ear must keep one sample of delay for the interpolation. At 48000 Hz, for
    // example, the head delay is about 12.24 samples, the centre latency rounds up to 14, and 1.76
    // remain.
    EXPECT_GE(peak_delays[1], 1.0f);
}

TEST_F(BinauralEffect, AheadKeepsTheLowFrequencyLevelInBothEars) {
    SteamAudioSession session;
    const std::vector<float> input = sine(24, 60.0, 0.5);
    // Straight ahead the broadband gain is 0 dB and the shelf passes DC unchanged, so a low tone
    // should keep its level; the 0.1 dB allows for the little the shelf does at this frequency.
    const Stereo heard = session.render_still(input, {0, 0, -1});
    const double input_db = rms_db(input, kBlock);
    EXPECT_NEAR(rms_db(heard.left, kBlock), input_db, 0.1);
    EXPECT_NEAR(rms_db(heard.right, kBlock), input_db, 0.1);
}

TEST_F(BinauralEffect, AnImpulseArrivesAfterTheCentreLatency) {
    struct Case {
        std::string name;
        IPLVector3 direction;
        float spatial_blend;
        bool exact;  // the dry path is a pure delay
    };
    const std::vector<Case> cases = {
        {"dry, source right", {1, 0, 0}, 0.0f, true},
        {"dry, source ahead", {0, 0, -1}, 0.0f, true},
        {"binaural, source ahead", {0, 0, -1}, 1.0f, false},
    };
    std::vector<float> impulse(kBlock, 0.0f);
    impulse[0] = 1.0f;
    // Ahead, each ear is a quarter turn from its axis, where woodworth_path is 0, so only the
    // centre latency remains.
    constexpr int kLatency = PHONON_TEST_CENTRE_LATENCY_SAMPLES;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteamAudioSession session;
        const Stereo heard = session.render_still(impulse, c.direction, c.spatial_blend);
        for (const std::vector<float>* ear : {&heard.left, &heard.right}) {
            // Compares magnitudes, so a negative peak would count too.
            const auto loudest = std::max_element(ear->begin(), ear->end(),
                                                  [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(loudest - ear->begin(), kLatency);
            // The shelf spreads the impulse over later samples, so the binaural case can only be
            // held to where its peak lies.
            if (c.exact) {
                for (int i = 0; i < kBlock; ++i) {
                    EXPECT_EQ((*ear)[static_cast<std::size_t>(i)], i == kLatency ? 1.0f : 0.0f) << "sample " << i;
                }
            }
        }
        EXPECT_EQ(heard.left, heard.right);
    }
}

TEST_F(BinauralEffect, HrtfVolumeScalesTheBinauralSound) {
    SteamAudioSession full(1.0f);
    SteamAudioSession half(0.5f);
    const std::vector<float> input = noise(4);
    const Stereo loud = full.render_still(input, {0.6f, 0.0f, -0.8f});
    const Stereo quiet = half.render_still(input, {0.6f, 0.0f, -0.8f});
    for (std::size_t i = 0; i < loud.left.size(); ++i) {
        // Exact equality is fair because halving a normal float only changes its exponent. ASSERT
        // stops at the first mismatch instead of printing one for each sample.
        ASSERT_EQ(quiet.left[i], loud.left[i] * 0.5f) << "sample " << i;
        ASSERT_EQ(quiet.right[i], loud.right[i] * 0.5f) << "sample " << i;
    }
}

bool exactly_silent(const Stereo& heard) {
    const auto zero = [](float sample) { return sample == 0.0f; };
    return std::all_of(heard.left.begin(), heard.left.end(), zero) &&
           std::all_of(heard.right.begin(), heard.right.end(), zero);
}

TEST_F(BinauralEffect, ResetForgetsEarlierAudio) {
    const std::vector<float> silence(kBlock, 0.0f);
    // The run without reset is the control: it must still be heard, which shows that there was
    // earlier audio for the reset to forget.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "with reset" : "without reset");
        SteamAudioSession session;
        session.render_still(noise(4), {1, 0, 0});
        if (reset) {
            iplBinauralEffectReset(session.effect);
        }
        Stereo heard;
        session.apply_block(silence.data(), session.params_towards({-1, 0, 0}), heard);
        EXPECT_EQ(exactly_silent(heard), reset);
    }
}

TEST_F(BinauralEffect, TheTailEndsWithinABlockInExactSilence) {
    SteamAudioSession session;
    session.render_still(noise(2), {1, 0, 0});
    const std::vector<float> silence(kBlock, 0.0f);
    Stereo tail;
    // The state describes what is left after this block, so it already says complete although the
    // block itself still carries the tail.
    EXPECT_EQ(session.apply_block(silence.data(), session.params_towards({1, 0, 0}), tail),
              IPL_AUDIOEFFECTSTATE_TAILCOMPLETE);
    EXPECT_FALSE(exactly_silent(tail));
    Stereo after_tail;
    session.apply_block(silence.data(), session.params_towards({1, 0, 0}), after_tail);
    // Exact zeros ask for more than inaudibility: the shelf feeds its last output back, and on its
    // own that only decays towards 0.
    EXPECT_TRUE(exactly_silent(after_tail));
}

TEST_F(BinauralEffect, AMovingSourceGlidesWithoutSteps) {
    constexpr int kBlocks = 48;
    const std::vector<float> tone = sine(kBlocks, 150.0, 0.5);
    double still_step = 0.0;
    // The steepest step of any still source is the yardstick, as an ear facing the source hears
    // the tone louder and so with larger steps.
    for (const IPLVector3 direction : {IPLVector3{1, 0, 0}, IPLVector3{-1, 0, 0}, IPLVector3{0, 0, -1}}) {
        SteamAudioSession session;
        still_step = std::max(still_step, largest_step(session.render_still(tone, direction)));
    }
    struct Case {
        std::string name;
        std::function<IPLVector3(int)> direction_of;
    };
    const std::vector<Case> cases = {
        {"circles the head",
         [](int block) {
             // One turn takes 16 blocks, so the 48 blocks make three. Block 0 is ahead and block 4
             // is at the right ear.
             const double azimuth = 2.0 * M_PI * block / 16.0;
             return IPLVector3{static_cast<float>(std::sin(azimuth)), 0.0f, static_cast<float>(-std::cos(azimuth))};
         }},
        {"jumps between the ears every block",
         [](int block) { return block % 2 == 0 ? IPLVector3{1, 0, 0} : IPLVector3{-1, 0, 0}; }},
        {"jumps to a new direction every block",
         [](int block) {
             // Neither angle's step divides a full turn, so the directions do not fall into a
             // short cycle. The vector still has unit length.
             const double azimuth = 2.4 * block;
             const double elevation = 0.9 * std::sin(1.7 * block);
             return IPLVector3{static_cast<float>(std::cos(elevation) * std::sin(azimuth)),
                               static_cast<float>(std::sin(elevation)),
                               static_cast<float>(-std::cos(elevation) * std::cos(azimuth))};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteamAudioSession session;
        // Movement may steepen the tone a little, since a shrinking delay raises its pitch; 20
        // percent allows for that but not for a jump in delay or gain.
        EXPECT_LE(largest_step(session.render(tone, c.direction_of)), 1.2 * still_step);
    }
}

}  // namespace
}  // namespace phonon_tests
