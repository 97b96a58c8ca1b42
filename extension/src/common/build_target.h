// What the x86-64 and the i386 builds of the same sources do differently, each decided here from
// the word size the compiler targets. The fourth difference, the decorated names by which the i386
// build imports Steam Audio, is the compiler's (__stdcall) and the import library's, not the code's.
#pragma once

namespace quillmere::build_target {

inline constexpr int kWordBits = static_cast<int>(sizeof(void*) * 8);
static_assert(kWordBits == 64 || kWordBits == 32, "the library is built for x86-64 or i386");
inline constexpr bool kIs64Bit = kWordBits == 64;

// NVDA ships its controller client once per word size, each under its own file name.
inline constexpr const char* kNvdaClientFile = kIs64Bit ? "nvdaControllerClient64.dll" : "nvdaControllerClient32.dll";

// The width of the FNV-1a hash that seeds the commentary voice's noise: each build draws its own,
// reproducible, noise for a line.
inline constexpr int kSeedHashBits = kWordBits;

}  // namespace quillmere::build_target
