// QuillmereAudioNative: greeting, vector round trip, build facts and machine facts.
#include <gtest/gtest.h>

#include <regex>

#include "engine_harness.hpp"
#include "expected_build.h"
#include "windows_simulation.h"

using namespace quillmere_test;

namespace {

// The tests and the library are built by one compiler: its name and its own version text (the
// number for MSVC; mingw-w64's GCC gives "12-posix", a Linux GCC "12.2.0").
#if defined(_MSC_VER)
const std::string kThisCompiler = "MSVC " + std::to_string(_MSC_VER);
#elif defined(__clang__)
// Clang also defines __VERSION__, so it has to be tested before the branch below, which would
// report it as GCC.
const std::string kThisCompiler = std::string("Clang ") + __clang_version__;
#else
const std::string kThisCompiler = std::string("GCC ") + __VERSION__;
#endif

// Runs the tests on a new object for both call paths.
class QuillmereAudioNativeTest : public ::testing::TestWithParam<Path> {
 protected:
  // These settings belong to the simulation and not to the object, so they would carry over into
  // the next test. Undoing them here also works when an assertion has ended the test early.
  void TearDown() override {
    windows_simulation_fail_memory_status(0);
    windows_simulation_set_architecture(-1);
  }
  ObjectRef native = make("QuillmereAudioNative");
};

TEST_P(QuillmereAudioNativeTest, GreetsAndEchoesAVectorUnchanged) {
  EXPECT_EQ(text(call(native, "hello", {}, GetParam())), "quillmere_audio native extension is loaded");
  // The three components are exact in binary, so the comparison can ask for equality without a
  // tolerance.
  const godot::Vector3 v(1.5f, -2.0f, 0.25f);
  EXPECT_EQ(call(native, "echo_vector", {Variant(v)}, GetParam()).to_vector3(), v);
}

TEST_P(QuillmereAudioNativeTest, BuildFactsComeInOrderAndAreTheSameEveryCall) {
  const godot::Dictionary info = dict(call(native, "build_info", {}, GetParam()));
  const std::vector<std::string> keys = {"extension", "stage",          "built",      "compiler",
                                         "bits",      "openal_available", "hrtf_status"};
  EXPECT_EQ(keys_of(info), keys);
  EXPECT_EQ(text(info["extension"]), "quillmere_audio");
  EXPECT_EQ(text(info["stage"]), "hello-world, no audio yet");
  // The shape of __DATE__ and __TIME__ joined by a space. A day below 10 is padded with a space,
  // as in "Jan  5", hence the blank in the first day position.
  EXPECT_TRUE(std::regex_match(text(info["built"]),
                               std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                                          "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
      << text(info["built"]);
  EXPECT_EQ(text(info["compiler"]), kThisCompiler);
  EXPECT_EQ(info["bits"], Variant(kThisBuild.bits));
  EXPECT_EQ(info["openal_available"], Variant(false));
  EXPECT_EQ(text(info["hrtf_status"]), "not implemented yet");
  // Compares the whole dictionary, so a value taken at the time of the call, such as the current
  // time, would fail here.
  EXPECT_EQ(dict(call(native, "build_info", {}, GetParam())), info);
}

TEST_P(QuillmereAudioNativeTest, MachineFactsComeInOrder) {
  const godot::Dictionary facts = dict(call(native, "compatibility_facts", {}, GetParam()));
  EXPECT_EQ(keys_of(facts), (std::vector<std::string>{"os_arch", "physical_ram_bytes", "cpu_sse42"}));
  EXPECT_EQ(text(facts["os_arch"]), "x86_64");
  // More than 1 GiB; the 64-bit constant keeps both sides of the comparison in the same type.
  EXPECT_GT(facts["physical_ram_bytes"].to_int(), int64_t{1} << 30);
  EXPECT_TRUE(text(facts["cpu_sse42"]) == "yes" || text(facts["cpu_sse42"]) == "no");
}

// A caller must be ready for the key to be absent: a failed query is not reported as 0 bytes.
TEST_P(QuillmereAudioNativeTest, AFailedMemoryQueryOnlyDropsItsKey) {
  windows_simulation_fail_memory_status(1);
  const godot::Dictionary facts = dict(call(native, "compatibility_facts", {}, GetParam()));
  EXPECT_EQ(keys_of(facts), (std::vector<std::string>{"os_arch", "cpu_sse42"}));
}

TEST_P(QuillmereAudioNativeTest, ArchitectureCodesMapToTheirNames) {
  // Code 0 is a real architecture and not a missing answer, and a code without a name still yields
  // a value, "unknown", so the key stays.
  const struct {
    int code;
    const char* name;
  } cases[] = {{9, "x86_64"}, {0, "x86_32"}, {12, "arm64"}, {5, "unknown"}, {0xFFFF, "unknown"}};
  for (const auto& c : cases) {
    windows_simulation_set_architecture(c.code);
    EXPECT_EQ(text(dict(call(native, "compatibility_facts", {}, GetParam()))["os_arch"]), c.name) << c.code;
  }
}

INSTANTIATE_TEST_SUITE_P(BothCallPaths, QuillmereAudioNativeTest, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "Variant" : "Pointer"; });

}  // namespace
