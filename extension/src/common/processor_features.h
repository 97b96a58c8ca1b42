// The instruction sets a processor offers to a compute library, and the comparison of two such lists.
// Reading the registers is apart from decoding them, so the decoding can be given any processor.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmere {

using FeatureList = std::vector<std::string>;

// Every name either side may use, in the one order both sides list them.
inline constexpr std::array<const char*, 12> kProcessorFeatureTable = {
    "sse3", "ssse3", "avx", "avx2", "fma", "f16c", "bmi2", "avx_vnni", "avx512", "avx512_vbmi", "avx512_vnni",
    "avx512_bf16"};

// The CPUID and XGETBV values the decoding looks at; a leaf that was not read stays zero.
struct ProcessorRegisters {
  uint32_t leaf1_ecx = 0;
  uint32_t leaf7_ebx = 0;
  uint32_t leaf7_ecx = 0;
  uint32_t leaf7_1_eax = 0;
  uint64_t xcr0 = 0;  // read only when the system saves extended state (leaf 1 ECX bit 27)
};

// CPUID leaves 0, 1, 7.0 and 7.1 (each only where the processor has it) and XCR0, on this thread.
ProcessorRegisters read_processor_registers();
FeatureList decode_processor_features(const ProcessorRegisters& registers);
inline FeatureList processor_features_of_this_machine() {
  return decode_processor_features(read_processor_registers());
}

// The names of needs, in order and repeats kept, that has lacks (exact bytes), joined by ", ".
std::string missing_features(const FeatureList& needs, const FeatureList& has);

}  // namespace quillmere
