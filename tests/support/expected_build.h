// What the tests expect where the x86-64 and the i386 builds differ, written out for each build
// rather than taken from the library's own choice, so that a build showing the other build's
// behaviour fails.
#pragma once
#include <cstdint>

namespace quillmere_test {

struct ExpectedBuild {
  int64_t bits;                  // build_info's "bits"
  const char* nvda_client_file;  // the NVDA controller client ScreenReader loads
  const char* noise_answers;     // the key of this build's noise in noise_known_answers.json
};

inline constexpr ExpectedBuild kX86_64Build{64, "nvdaControllerClient64.dll", "64"};
inline constexpr ExpectedBuild kI386Build{32, "nvdaControllerClient32.dll", "32"};

inline constexpr bool kBuiltFor64Bit = sizeof(void*) == 8;
inline constexpr ExpectedBuild kThisBuild = kBuiltFor64Bit ? kX86_64Build : kI386Build;
inline constexpr ExpectedBuild kOtherBuild = kBuiltFor64Bit ? kI386Build : kX86_64Build;

}  // namespace quillmere_test
