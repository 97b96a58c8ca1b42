// The demo's voice loop: a tone over a link that loses every fifth packet, run by the engine host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine_harness.hpp"

using namespace quillmere_test;
using nlohmann::json;

namespace {

// Looks up a key in the host's JSON form of a dictionary, a list of key and value pairs, giving
// null when it is absent; the test uses it to check packet sizes, losses, sample count and
// loudness from one simulated run.
json entry(const json& dictionary, const std::string& key) {
  for (const json& pair : dictionary) if (pair[0]["String"] == key) return pair[1];
  return nullptr;
}

TEST(VoiceOpusDemo, ALossyLinkStillDeliversEverySampleNearTheToneLevel) {
  const HostRun run = run_host(
      {}, R"({"simulate": "opus_tone_over_lossy_link", "args": [{"float": 440}, {"float": 1.0}, {"int": 20}, {"int": 5}, {"int": 24000}]})");
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  const json result = json::parse(run.lines[0])["ok"]["Dictionary"];
  const json sizes = entry(result, "packet_sizes")["Array"];
  ASSERT_EQ(sizes.size(), 50u);
  for (const json& s : sizes) {
    EXPECT_GT(s["int"].get<int>(), 0);
    EXPECT_LE(s["int"].get<int>(), 1275);
  }
  // Every fifth of 50 packets is 10 lost, yet all 50 frames of 960 samples must come out, 48000 in
  // total, so the gaps are filled.
  EXPECT_EQ(entry(result, "lost_frames")["Array"].size(), 10u);
  EXPECT_EQ(entry(result, "decoded_samples")["int"], 48000);
  const double tone = entry(result, "tone_rms_dbfs")["float"], decoded = entry(result, "decoded_rms_dbfs")["float"];
  EXPECT_NEAR(decoded, tone, 3.0);
}

}  // namespace
