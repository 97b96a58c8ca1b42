// Audio buffers: their shape, their zeroed start and the interleaved layout.
#include <string>
#include <vector>

#include "steam_audio_session.h"

namespace phonon_tests {
namespace {

// Gives each test a context of its own, released before the base class tears down.
class AudioBuffer : public PhononTest {
protected:
    void SetUp() override {
        PhononTest::SetUp();
        IPLContextSettings settings = context_settings();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use context
        // without checking it.
        ASSERT_EQ(iplContextCreate(&settings, &context), IPL_STATUS_SUCCESS);
    }
    void TearDown() override {
        iplContextRelease(&context);
        PhononTest::TearDown();
    }
    IPLContext context = nullptr;
};

TEST_F(AudioBuffer, StartsSilentWithSeparateChannels) {
    IPLAudioBuffer buffer{};
    ASSERT_EQ(iplAudioBufferAllocate(context, 2, kBlock, &buffer), IPL_STATUS_SUCCESS);
    EXPECT_EQ(buffer.numChannels, 2);
    EXPECT_EQ(buffer.numSamples, kBlock);
    for (int channel = 0; channel < 2; ++channel) {
        for (int i = 0; i < kBlock; ++i) {
            EXPECT_EQ(buffer.data[channel][i], 0.0f);
        }
    }
    // The last sample of channel 0 and the first of channel 1 would be the same float if the
    // channels overlapped by one.
    buffer.data[0][kBlock - 1] = 1.0f;
    EXPECT_EQ(buffer.data[1][0], 0.0f);
    iplAudioBufferFree(context, &buffer);
    EXPECT_EQ(buffer.data, nullptr);
    iplAudioBufferFree(context, &buffer);  // a second free of the same buffer does nothing
}

TEST_F(AudioBuffer, RefusesShapesItCannotHold) {
    struct Case {
        IPLint32 channels, samples;
    };
    // Each row breaks a single limit: no channels, a negative count, no samples, 65 channels, and
    // one sample more than 2^24.
    for (const Case& c : std::vector<Case>{{0, 256}, {-1, 256}, {1, 0}, {65, 256}, {2, (1 << 24) + 1}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.samples));
        // The sevens show that a refused call clears both counts instead of leaving the struct as
        // it was.
        IPLAudioBuffer buffer{7, 7, nullptr};
        EXPECT_EQ(iplAudioBufferAllocate(context, c.channels, c.samples, &buffer), IPL_STATUS_FAILURE);
        EXPECT_EQ(buffer.numChannels, 0);
        EXPECT_EQ(buffer.numSamples, 0);
        EXPECT_EQ(buffer.data, nullptr);
    }
}

TEST_F(AudioBuffer, InterleavesFrameByFrame) {
    for (const IPLint32 channels : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        constexpr IPLint32 kFrames = 5;
        IPLAudioBuffer buffer{};
        ASSERT_EQ(iplAudioBufferAllocate(context, channels, kFrames, &buffer), IPL_STATUS_SUCCESS);
        std::vector<float> expected;
        for (IPLint32 frame = 0; frame < kFrames; ++frame) {
            for (IPLint32 channel = 0; channel < channels; ++channel) {
                // The value encodes its place, so channel 1, frame 3 holds 103. With two channels
                // the expected order starts 0, 100, 1, 101.
                const float value = static_cast<float>(100 * channel + frame);
                buffer.data[channel][frame] = value;
                expected.push_back(value);
            }
        }
        // No expected value is negative, so a slot that is never written shows up as a mismatch.
        std::vector<float> interleaved(static_cast<std::size_t>(channels * kFrames), -1.0f);
        iplAudioBufferInterleave(context, &buffer, interleaved.data());
        EXPECT_EQ(interleaved, expected);
        iplAudioBufferFree(context, &buffer);
    }
}

}  // namespace
}  // namespace phonon_tests
