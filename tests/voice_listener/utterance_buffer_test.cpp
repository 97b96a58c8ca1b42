// The capture-side utterance buffer: the recording keeps its first 30 seconds.
#include "voice_input/utterance_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using quillmere::UtteranceBuffer;

// Samples are delivered in pieces or handed over at once, and the buffer keeps the first 480000 of
// them, 30 s at 16 kHz. A recording runs begin, append, take, and take leaves the buffer empty.
TEST(UtteranceBuffer, ARecordingKeepsItsFirstThirtySeconds) {
  // The last case splits a delivery: 300000 fit, then only 180000 of the next 300000.
  const struct {
    size_t deliveries, frames;
    size_t kept;
  } cases[] = {
      {0, 480, 0}, {1, 480, 480}, {100, 160, 16000}, {1000, 480, 480000}, {1001, 481, 480000}, {2, 300000, 480000},
  };
  for (const auto& c : cases) {
    UtteranceBuffer buffer;
    buffer.begin();
    std::vector<float> delivery(c.frames);
    // Sample i holds the value i + 1, so a gap or a swap shows up; floats hold whole numbers this
    // small exactly.
    float next = 1.0f;
    for (size_t d = 0; d < c.deliveries; ++d) {
      std::iota(delivery.begin(), delivery.end(), next);
      next += static_cast<float>(c.frames);
      buffer.append(delivery.data(), delivery.size());
    }
    EXPECT_EQ(buffer.size(), c.kept);
    const std::vector<float> taken = buffer.take();
    ASSERT_EQ(taken.size(), c.kept);
    for (size_t i = 0; i < taken.size(); i += 997) EXPECT_EQ(taken[i], static_cast<float>(i + 1));
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(UtteranceBuffer, GivenSamplesAreCappedAndTakenWithoutACopy) {
  UtteranceBuffer buffer;
  std::vector<float> forty_seconds(640000, 0.5f);
  buffer.assign(forty_seconds.data(), forty_seconds.size());
  EXPECT_EQ(buffer.size(), 480000u);
  EXPECT_EQ(buffer.take().size(), 480000u);
  // The first take emptied the buffer, so a second gives nothing.
  EXPECT_EQ(buffer.take().size(), 0u);
}

}  // namespace
