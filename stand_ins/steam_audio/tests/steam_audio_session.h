// A context, the built-in HRTF and one binaural effect at 48000 Hz and
// 256-sample blocks, as the backend makes them, and helpers to run sound
// through the effect block by block.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "phonon.h"
#include "phonon_test_control.h"

namespace phonon_tests {

// Drives the binaural effect for tests: a session creates the library objects, render cuts a
// signal into blocks of kBlock samples, and apply_block passes each through the effect and
// collects both ears in a Stereo. The effect lives as long as its session, so successive renders
// on one session go through the same effect object. The signal generators return whole blocks, as
// render expects, and the fixture checks after each test that the library objects were released.
inline constexpr int kRate = 48000;
inline constexpr int kBlock = 256;

inline IPLContextSettings context_settings(IPLuint32 version = STEAMAUDIO_VERSION) {
    IPLContextSettings settings{};
    settings.version = version;
    settings.simdLevel = IPL_SIMDLEVEL_SSE2;
    return settings;
}

inline IPLAudioSettings audio_settings() { return IPLAudioSettings{kRate, kBlock}; }

// volume is the one setting a test varies; normalisation stays off so that the library does not
// even out loudness on its own.
inline IPLHRTFSettings hrtf_settings(float volume = 1.0f) {
    IPLHRTFSettings settings{};
    settings.type = IPL_HRTFTYPE_DEFAULT;
    settings.volume = volume;
    settings.normType = IPL_HRTFNORMTYPE_NONE;
    return settings;
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// Owns what it makes and releases it in the backend's shutdown order.
class SteamAudioSession {
public:
    // The order follows the dependencies: the HRTF needs the context, and the effect needs both.
    // EXPECT_EQ records a failure but does not stop the constructor, so later calls still run
    // after a failed one.
    explicit SteamAudioSession(float hrtf_volume = 1.0f) {
        IPLContextSettings settings = context_settings();
        EXPECT_EQ(iplContextCreate(&settings, &context), IPL_STATUS_SUCCESS);
        IPLAudioSettings audio = audio_settings();
        IPLHRTFSettings hrtf_made_with = hrtf_settings(hrtf_volume);
        EXPECT_EQ(iplHRTFCreate(context, &audio, &hrtf_made_with, &hrtf), IPL_STATUS_SUCCESS);
        IPLBinauralEffectSettings effect_settings{hrtf};
        EXPECT_EQ(iplBinauralEffectCreate(context, &audio, &effect_settings, &effect), IPL_STATUS_SUCCESS);
        EXPECT_EQ(iplAudioBufferAllocate(context, 1, kBlock, &mono), IPL_STATUS_SUCCESS);
        EXPECT_EQ(iplAudioBufferAllocate(context, 2, kBlock, &binaural), IPL_STATUS_SUCCESS);
    }

    // Runs before the fixture's TearDown when the session is a local of the test body, which is
    // what lets the live object count reach zero there.
    ~SteamAudioSession() {
        iplBinauralEffectRelease(&effect);
        iplAudioBufferFree(context, &mono);
        iplAudioBufferFree(context, &binaural);
        iplHRTFRelease(&hrtf);
        iplContextRelease(&context);
    }

    // A copy would hold the same handles and release them a second time.
    SteamAudioSession(const SteamAudioSession&) = delete;
    SteamAudioSession& operator=(const SteamAudioSession&) = delete;

    IPLBinauralEffectParams params_towards(IPLVector3 direction, float spatial_blend = 1.0f) const {
        return IPLBinauralEffectParams{direction, IPL_HRTFINTERPOLATION_BILINEAR, spatial_blend, hrtf, nullptr};
    }

    // One block of input through the effect, appended to heard.
    IPLAudioEffectState apply_block(const float* input, IPLBinauralEffectParams params, Stereo& heard) {
        std::copy(input, input + kBlock, mono.data[0]);
        const IPLAudioEffectState state = iplBinauralEffectApply(effect, &params, &mono, &binaural);
        heard.left.insert(heard.left.end(), binaural.data[0], binaural.data[0] + kBlock);
        heard.right.insert(heard.right.end(), binaural.data[1], binaural.data[1] + kBlock);
        return state;
    }

    // input (a whole number of blocks), with the direction of each block given by direction_of(block).
    Stereo render(const std::vector<float>& input, const std::function<IPLVector3(int)>& direction_of,
                  float spatial_blend = 1.0f) {
        Stereo heard;
        // Integer division drops a partial last block: 600 samples give 2 blocks, and the last 88
        // are not rendered. Empty input gives an empty Stereo.
        const int blocks = static_cast<int>(input.size()) / kBlock;
        for (int block = 0; block < blocks; ++block) {
            apply_block(input.data() + block * kBlock, params_towards(direction_of(block), spatial_blend), heard);
        }
        return heard;
    }

    Stereo render_still(const std::vector<float>& input, IPLVector3 direction, float spatial_blend = 1.0f) {
        return render(input, [direction](int) { return direction; }, spatial_blend);
    }

    IPLContext context = nullptr;
    IPLHRTF hrtf = nullptr;
    IPLBinauralEffect effect = nullptr;
    IPLAudioBuffer mono{};
    IPLAudioBuffer binaural{};
};

// Every test starts without faults and must leave nothing alive behind.
class PhononTest : public ::testing::Test {
protected:
    void SetUp() override { phonon_test_reset(); }
    void TearDown() override {
        // The count is read before the reset below. A session kept as a member of a derived
        // fixture would still be alive here and be counted, because members are destroyed after
        // TearDown.
        EXPECT_EQ(phonon_test_live_objects(), 0) << "an object made by the test was not released";
        phonon_test_reset();
    }
};

// Uniform noise in [-0.5, 0.5), the same every run.
inline std::vector<float> noise(int blocks, std::uint32_t seed = 12345u) {
    std::vector<float> samples(static_cast<std::size_t>(blocks * kBlock));
    std::uint32_t state = seed;
    for (float& sample : samples) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32, which makes the
        // sequence the same on every platform.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so rounding cannot push
        // the result up to 0.5. A state of 0x80000000 gives 8388608 / 16777216 - 0.5 = 0.
        sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return samples;
}

inline std::vector<float> sine(int blocks, double hertz, double amplitude) {
    std::vector<float> samples(static_cast<std::size_t>(blocks * kBlock));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The phase comes from the index in the whole signal, so it runs on across block borders.
        // At 1000 Hz a period is 48 samples, and sample 12 is the positive peak.
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hertz * static_cast<double>(i) / kRate));
    }
    return samples;
}

}  // namespace phonon_tests
