// OpenALBackend's status on devices of other speaker layouts, each opened by a fresh engine host
// (OpenAL reads its configuration once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "engine_harness.hpp"

using namespace quillmere_test;

namespace {

// Opens the backend in a new host process for each speaker layout and compares the status it
// reports with a table. status_with_config writes a configuration file, names it in the
// environment before the host starts, and copies three entries of the answer into LayoutStatus. An
// entry that is absent keeps its default, empty or 0, which matches no row and so fails the test.
struct LayoutStatus {
  std::string hrtf_status;
  std::string output_mode;
  int64_t mix_channels = 0;
};

// Opens the backend in a host whose OpenAL reads the given configuration; returns what get_status says.
LayoutStatus status_with_config(const std::string& general_section, bool want_hrtf) {
  // Named after the running test; its cases rewrite the same file in turn, each after the previous
  // host has ended.
  const std::string conf = std::string(QUILLMERE_LAYOUT_DIR) + "/openal_layout_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".conf";
  std::ofstream(conf) << "[general]\n" << general_section << "\n";
  set_environment("ALSOFT_CONF", conf.c_str());
  const HostRun run = run_host({}, std::string("{\"new\": \"OpenALBackend\", \"as\": \"al\"}\n"
                                               "{\"call\": \"al\", \"method\": \"initialise\", \"args\": [{\"bool\": ") +
                                       (want_hrtf ? "true" : "false") +
                                       "}]}\n{\"call\": \"al\", \"method\": \"get_status\"}\n");
  set_environment("ALSOFT_CONF", nullptr);
  LayoutStatus status;
  EXPECT_EQ(run.exit_code, 0);
  // Calling back() on an empty vector is undefined, so a silent host yields the defaults.
  if (run.lines.empty()) return status;
  const auto result = nlohmann::json::parse(run.lines.back());
  // The dictionary comes as [key, value] pairs, each side wrapped in its type name. at() throws if
  // the answer is an error instead of "ok".
  for (const auto& entry : result.at("ok").at("Dictionary")) {
    const std::string key = entry.at(0).at("String");
    if (key == "hrtf_status") status.hrtf_status = entry.at(1).at("String");
    if (key == "audio_output_mode") status.output_mode = entry.at(1).at("String");
    if (key == "audio_mix_channels") status.mix_channels = entry.at(1).at("int");
  }
  return status;
}

TEST(OpenALBackendDeviceLayouts, StatusNamesTheOutputModeAndWhyHrtfWasRefused) {
  // HRTF that was not asked for reads "disabled" on any layout here; asked for on mono, quad or
  // 7.1, it is refused for the format. The channel count includes the bass channel, so 5.1 gives
  // 6.
  const struct {
    const char* config;
    bool want_hrtf;
    const char* hrtf_status;
    const char* output_mode;
    int64_t mix_channels;
  } cases[] = {
      {"channels=mono", true, "unsupported output format", "mono", 1},
      {"channels=quad", true, "unsupported output format", "quad", 4},
      {"channels=surround51", false, "disabled", "5.1", 6},
      {"channels=surround61", false, "disabled", "6.1", 7},
      {"channels=surround71", true, "unsupported output format", "7.1", 8},
      {"channels=stereo\nstereo-encoding=uhj", false, "disabled", "stereo UHJ", 2},
  };
  for (const auto& c : cases) {
    // Adds the configuration to failure messages, since the cases share the same checks.
    SCOPED_TRACE(c.config);
    const LayoutStatus status = status_with_config(c.config, c.want_hrtf);
    EXPECT_EQ(status.hrtf_status, c.hrtf_status);
    EXPECT_EQ(status.output_mode, c.output_mode);
    EXPECT_EQ(status.mix_channels, c.mix_channels);
  }
}

}  // namespace
