// The processor's instruction sets as CPUID and XGETBV report them, the comparison with what a back end
// needs, and the refusal of a back end the processor cannot run.
#include <gtest/gtest.h>

#include <vector>

#include "listener_test_support.hpp"
#include "windows_simulation.h"

using namespace voice_listener_test;

namespace {

// Made-up CPUID and XCR0 values replace the processor's own through
// windows_simulation_set_processor, and the tests then ask VoiceListener which features it sees,
// which needs are missing and whether a back end opens. The register constants are combined or
// masked case by case, so a case can switch off one unit or one saved state. The simulation
// applies beyond the listener under test, so the fixture removes it after each test; the last test
// depends on that, as it asks about the real processor.
constexpr uint32_t bit(int n) { return 1u << n; }
// leaf 1 ECX
constexpr uint32_t kSse3 = bit(0), kSsse3 = bit(9), kFma = bit(12), kOsXsave = bit(27), kAvx = bit(28),
                   kF16c = bit(29);
constexpr uint32_t kLeaf1All = kSse3 | kSsse3 | kFma | kOsXsave | kAvx | kF16c;
// leaf 7.0 EBX and ECX, leaf 7.1 EAX
constexpr uint32_t kLeaf7EbxAll = bit(5) | bit(8) | bit(16);
// In ECX, bit 1 is AVX512_VBMI and bit 11 is AVX512_VNNI.
constexpr uint32_t kLeaf7EcxAll = bit(1) | bit(11);
// In EAX of subleaf 1, bit 4 is AVX-VNNI and bit 5 is AVX512_BF16.
constexpr uint32_t kLeaf71EaxAll = bit(4) | bit(5);
// XCR0 tells which registers the system saves: 0x7 is x87, SSE and AVX; 0xE7 adds the three
// AVX-512 parts in bits 5 to 7.
constexpr uint64_t kAvxState = 0x7, kAvx512State = 0xE7;

// The cases fill this by position, so the order of the fields matters. highest_leaf is what leaf 0
// returns in EAX, and leaf7_eax is the highest subleaf of leaf 7.
struct Processor {
  uint32_t highest_leaf, leaf1_ecx, leaf7_eax, leaf7_ebx, leaf7_ecx, leaf71_eax;
  uint64_t xcr0;
};

class ProcessorCheck : public ::testing::Test {
 protected:
  void TearDown() override { windows_simulation_set_processor(nullptr, -1, 0); }
  // All four leaves are filled in even when highest_leaf is 0 or 1. The feature code therefore has
  // to respect the reported limit: reading a leaf beyond it would find features that the case says
  // are not there.
  static void simulate(const Processor& p) {
    const WindowsSimulationCpuidLeaf leaves[] = {
        {0, 0, p.highest_leaf, 0, 0, 0},
        {1, 0, 0, 0, p.leaf1_ecx, 0},
        {7, 0, p.leaf7_eax, p.leaf7_ebx, p.leaf7_ecx, 0},
        {7, 1, p.leaf71_eax, 0, 0, 0},
    };
    windows_simulation_set_processor(leaves, 4, p.xcr0);
  }
  static std::vector<std::string> features() {
    const godot::PackedStringArray list = call_static("VoiceListener", "processor_features").to_packed_string_array();
    std::vector<std::string> names;
    for (const godot::String& n : list.values()) names.push_back(n.utf8().data);
    return names;
  }
};

using Names = std::vector<std::string>;

TEST_F(ProcessorCheck, FeaturesFollowTheRegistersAndTheSavedState) {
  const Names avx_group = {"avx", "avx2", "fma", "f16c"};
  // A feature needs its CPUID bit, a leaf within the reported limit and, for the wide registers,
  // saved state. With highest leaf 1, avx, fma and f16c survive because they come from leaf 1,
  // while avx2 and bmi2 go. With state 0x3 the AVX bit is clear, so the AVX names go, but bmi2
  // stays because it uses ordinary registers.
  const struct {
    const char* processor;
    Processor p;
    Names names;
  } cases[] = {
      {"everything", {7, kLeaf1All, 1, kLeaf7EbxAll, kLeaf7EcxAll, kLeaf71EaxAll, kAvx512State},
       {"sse3", "ssse3", "avx", "avx2", "fma", "f16c", "bmi2", "avx_vnni", "avx512", "avx512_vbmi", "avx512_vnni",
        "avx512_bf16"}},
      {"AVX-512 units without the system's AVX-512 state",
       {7, kLeaf1All, 1, kLeaf7EbxAll, kLeaf7EcxAll, kLeaf71EaxAll, kAvxState},
       {"sse3", "ssse3", "avx", "avx2", "fma", "f16c", "bmi2", "avx_vnni"}},
      {"a system that saves no extended state",
       {7, kLeaf1All & ~kOsXsave, 1, kLeaf7EbxAll, kLeaf7EcxAll, kLeaf71EaxAll, kAvx512State},
       {"sse3", "ssse3", "bmi2"}},
      {"AVX state only partly saved", {7, kLeaf1All, 1, kLeaf7EbxAll, 0, 0, 0x3}, {"sse3", "ssse3", "bmi2"}},
      {"no leaf 7", {1, kLeaf1All, 1, kLeaf7EbxAll, kLeaf7EcxAll, kLeaf71EaxAll, kAvx512State},
       {"sse3", "ssse3", "avx", "fma", "f16c"}},
      {"no subleaf 7.1", {7, kLeaf1All, 0, kLeaf7EbxAll, kLeaf7EcxAll, kLeaf71EaxAll, kAvx512State},
       {"sse3", "ssse3", "avx", "avx2", "fma", "f16c", "bmi2", "avx512", "avx512_vbmi", "avx512_vnni"}},
      {"nothing at all", {0, kLeaf1All, 1, kLeaf7EbxAll, kLeaf7EcxAll, kLeaf71EaxAll, kAvx512State}, {}},
  };
  for (const auto& c : cases) {
    simulate(c.p);
    EXPECT_EQ(features(), c.names) << c.processor;
  }
}

TEST_F(ProcessorCheck, LacksListsTheMissingNeedsInTheirOrder) {
  // Names are compared with case, a need listed twice is reported twice, and the order is that of
  // needs, not of has.
  const struct {
    Names needs, has;
    std::string missing;
  } cases[] = {
      {{"avx2", "fma", "avx2"}, {"fma"}, "avx2, avx2"},
      {{}, {"fma"}, ""},
      {{"Avx2"}, {"avx2"}, "Avx2"},
      {{"sse3", "avx512"}, {}, "sse3, avx512"},
      {{"fma", "avx"}, {"avx", "fma"}, ""},
  };
  for (const auto& c : cases) {
    godot::PackedStringArray needs, has;
    for (const auto& n : c.needs) needs.push_back(S(n));
    for (const auto& n : c.has) has.push_back(S(n));
    for (Path path : {Path::Variant, Path::Pointer})
      EXPECT_EQ(text(call_static("VoiceListener", "processor_lacks", {needs, has}, path)), c.missing);
  }
}

TEST_F(ProcessorCheck, ABackEndBuiltForMoreThanTheProcessorHasIsRefused) {
  // The old back end needs AVX2 and FMA. In the second case the processor reports both units, but
  // XCR0 0x1 lacks the AVX state, so both count as missing and the message is the same as for a
  // processor without them.
  const struct {
    const char* processor;
    Processor p;
    bool opens;
    std::string error;
  } cases[] = {
      {"neither AVX2 nor FMA", {7, kSse3 | kSsse3 | kOsXsave | kAvx, 0, 0, 0, 0, kAvxState}, false,
       "this computer's processor is too old for voice typing (it has no AVX2, FMA)"},
      {"FMA units without the system's AVX state", {7, kLeaf1All, 0, kLeaf7EbxAll, 0, 0, 0x1}, false,
       "this computer's processor is too old for voice typing (it has no AVX2, FMA)"},
      {"AVX2 but no FMA", {7, kLeaf1All & ~kFma, 0, kLeaf7EbxAll, 0, 0, kAvxState}, false,
       "this computer's processor is too old for voice typing (it has no FMA)"},
      {"both", {7, kLeaf1All, 0, kLeaf7EbxAll, 0, 0, kAvxState}, true, ""},
  };
  for (const auto& c : cases) {
    // The simulated processor must be in place before open, which is where the back end is
    // accepted or refused.
    simulate(c.p);
    ObjectRef l = make("VoiceListener");
    EXPECT_EQ(open(l, kOldBackendDir, kModel), c.opens) << c.processor;
    EXPECT_EQ(call(l, "is_open").booleanize(), c.opens) << c.processor;
    EXPECT_EQ(text(call(l, "last_error")), c.error) << c.processor;
  }
}

TEST_F(ProcessorCheck, TheRealBackEndRunsOnThisProcessor) {
  ObjectRef l = make("VoiceListener");
  EXPECT_TRUE(open(l, kSpeechDir, kModel)) << text(call(l, "last_error"));
}

}  // namespace
