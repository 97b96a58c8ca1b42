/*
 * Finds which instruction sets are usable and names those a library needs but the processor lacks.
 * Register values are gathered first, then decoded without touching the processor again; the
 * resulting names are compared as plain text.
 */
#include "common/processor_features.h"

#include <algorithm>

#include "common/cpu_id.h"

namespace quillmere {

namespace {

constexpr uint32_t bit(int n) { return 1u << n; }

// CPUID leaf 1 ECX
constexpr uint32_t kSse3 = bit(0), kSsse3 = bit(9), kFma = bit(12), kOsXsave = bit(27), kAvx = bit(28),
                   kF16c = bit(29);
// CPUID leaf 7.0 EBX / ECX, leaf 7.1 EAX
constexpr uint32_t kAvx2 = bit(5), kBmi2 = bit(8), kAvx512f = bit(16);
constexpr uint32_t kAvx512Vbmi = bit(1), kAvx512Vnni = bit(11);
constexpr uint32_t kAvxVnni = bit(4), kAvx512Bf16 = bit(5);
// XCR0: SSE and AVX register state; with the three AVX-512 parts (opmask, upper ZMM0-15, ZMM16-31).
constexpr uint64_t kAvxState = 0x6, kAvx512State = 0xE6;

// True when any bit of the mask is set, which suits single-bit masks only; the multi-bit XCR0
// masks are compared in full instead.
bool has(uint32_t value, uint32_t mask) { return (value & mask) != 0; }

}  // namespace

ProcessorRegisters read_processor_registers() {
  ProcessorRegisters r;
  // Leaf 0 reports the highest leaf available, and leaf 7 likewise reports its highest subleaf in
  // EAX, so each is checked before going further.
  const uint32_t highest_leaf = cpu_id(0).eax;
  if (highest_leaf >= 1) r.leaf1_ecx = cpu_id(1).ecx;
  if (highest_leaf >= 7) {
    const CpuIdRegisters leaf7 = cpu_id(7, 0);
    r.leaf7_ebx = leaf7.ebx;
    r.leaf7_ecx = leaf7.ecx;
    if (leaf7.eax >= 1) r.leaf7_1_eax = cpu_id(7, 1).eax;
  }
  // XGETBV faults unless the system has enabled it, which is what bit 27 says.
  if (has(r.leaf1_ecx, kOsXsave)) r.xcr0 = xgetbv(0);
  return r;
}

FeatureList decode_processor_features(const ProcessorRegisters& r) {
  const bool os_xsave = has(r.leaf1_ecx, kOsXsave);
  // Every bit of the mask must be set. With XCR0 at 0x7, the AVX test gives 0x6 and passes, while
  // the AVX-512 test also gives 0x6, not 0xE6, and fails.
  const bool avx_state = os_xsave && (r.xcr0 & kAvxState) == kAvxState;
  const bool avx512_state = os_xsave && (r.xcr0 & kAvx512State) == kAvx512State;
  // Entries are matched to kProcessorFeatureTable by position alone, so both must change together
  // and keep the same order.
  const bool present[kProcessorFeatureTable.size()] = {
      has(r.leaf1_ecx, kSse3),
      has(r.leaf1_ecx, kSsse3),
      avx_state && has(r.leaf1_ecx, kAvx),
      avx_state && has(r.leaf7_ebx, kAvx2),
      avx_state && has(r.leaf1_ecx, kFma),
      avx_state && has(r.leaf1_ecx, kF16c),
      has(r.leaf7_ebx, kBmi2),  // scalar instructions: no register state to enable
      avx_state && has(r.leaf7_1_eax, kAvxVnni),
      avx512_state && has(r.leaf7_ebx, kAvx512f),
      avx512_state && has(r.leaf7_ecx, kAvx512Vbmi),
      avx512_state && has(r.leaf7_ecx, kAvx512Vnni),
      avx512_state && has(r.leaf7_1_eax, kAvx512Bf16),
  };
  FeatureList list;
  for (size_t i = 0; i < kProcessorFeatureTable.size(); ++i)
    if (present[i]) list.emplace_back(kProcessorFeatureTable[i]);
  return list;
}

// Needing avx2, fma, avx2 with only fma present gives "avx2, avx2"; an empty result means nothing
// is missing. The parameter has hides the helper function of that name here.
std::string missing_features(const FeatureList& needs, const FeatureList& has) {
  std::string result;
  for (const std::string& name : needs) {
    if (std::find(has.begin(), has.end(), name) != has.end()) continue;
    if (!result.empty()) result += ", ";
    result += name;
  }
  return result;
}

}  // namespace quillmere
