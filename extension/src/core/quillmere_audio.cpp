/*
 * Reports to scripts, through bound methods, that the extension answers, what it was built with
 * and what machine it runs on. build_info returns values fixed at compile time, while
 * compatibility_facts asks Windows and the processor on each call. The object keeps no state of
 * its own, so the methods can be called in any order.
 */
#include "core/quillmere_audio.h"

#include <windows.h>

#include "common/build_target.h"
#include "common/cpu_id.h"

using namespace godot;

namespace quillmere {

namespace {

// Clang is tested before GCC because it defines __GNUC__ too.
String compiler_name() {
#if defined(_MSC_VER)
  return "MSVC " + String::num_int64(_MSC_VER);
#elif defined(__clang__)
  return "Clang " + String(__clang_version__);
#elif defined(__GNUC__)
  return "GCC " + String(__VERSION__);
#else
  return "unknown";
#endif
}

String architecture_name(WORD code) {
  switch (code) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86_32";
    case PROCESSOR_ARCHITECTURE_ARM64: return "arm64";
    default: return "unknown";
  }
}

constexpr uint32_t kSse42Bit = 1u << 20;  // ECX of CPUID function 1

}  // namespace

void QuillmereAudioNative::_bind_methods() {
  ClassDB::bind_method(D_METHOD("hello"), &QuillmereAudioNative::hello);
  ClassDB::bind_method(D_METHOD("echo_vector", "value"), &QuillmereAudioNative::echo_vector);
  ClassDB::bind_method(D_METHOD("build_info"), &QuillmereAudioNative::build_info);
  ClassDB::bind_method(D_METHOD("compatibility_facts"), &QuillmereAudioNative::compatibility_facts);
}

String QuillmereAudioNative::hello() const { return "quillmere_audio native extension is loaded"; }

Vector3 QuillmereAudioNative::echo_vector(Vector3 value) const { return value; }

Dictionary QuillmereAudioNative::build_info() const {
  Dictionary info;
  info["extension"] = "quillmere_audio";
  info["stage"] = "hello-world, no audio yet";
  info["built"] = String(__DATE__) + " " + String(__TIME__);
  info["compiler"] = compiler_name();
  info["bits"] = static_cast<int64_t>(build_target::kWordBits);
  info["openal_available"] = false;
  info["hrtf_status"] = "not implemented yet";
  return info;
}

Dictionary QuillmereAudioNative::compatibility_facts() const {
  Dictionary facts;
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  facts["os_arch"] = architecture_name(system.wProcessorArchitecture);

  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless the structure's size is set first; on failure the key is
  // left out.
  memory.dwLength = sizeof(memory);
  if (GlobalMemoryStatusEx(&memory)) facts["physical_ram_bytes"] = static_cast<int64_t>(memory.ullTotalPhys);

  // Function 0 returns the highest basic function in eax, so function 1 is read only where it
  // exists; otherwise cpu_sse42 is absent, which is not the same as "no".
  if (cpu_id(0).eax < 1) return facts;
  facts["cpu_sse42"] = (cpu_id(1).ecx & kSse42Bit) ? "yes" : "no";
  return facts;
}

}  // namespace quillmere
