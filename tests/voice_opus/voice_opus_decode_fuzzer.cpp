// libFuzzer target: arbitrary bytes as Opus packets into one long-lived decoder, reached through the
// engine as a script would. Any crash, sanitizer report or impossible sample count is a finding.
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUILLMERE_FUZZ=ON \
//       -DQUILLMERE_SANITIZE=address,undefined,fuzzer-no-link \
//       -DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan -DCMAKE_EXE_LINKER_FLAGS=-shared-libsan
//   ninja -C build-fuzz voice_opus_decode_fuzzer
//   ASAN_OPTIONS=verify_asan_link_order=0 build-fuzz/bin/voice_opus_decode_fuzzer -max_len=1500 CORPUS_DIR
// The system's libopus is not instrumented, so coverage guides the fuzzer only through our own code;
// a corpus of real packets (encode's output) gives the mutations a start close to valid packets.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "godot_engine/engine.hpp"

namespace {

constexpr int64_t kLargestFrame = 5760;
constexpr int64_t kConcealStep = 120;  // every Opus frame is a whole number of 2.5 ms steps

godot_engine::ObjectRef& decoder() {
  // Kept for the whole run and never freed: libFuzzer ends the process without unwinding.
  static godot_engine::ObjectRef* opus = [] {
    godot_engine::Engine& engine = godot_engine::Engine::get();
    if (!engine.load(QUILLMERE_EXTENSION_PATH)) std::abort();
    auto* made = new godot_engine::ObjectRef(engine.create("VoiceOpus"));
    if (!engine.call(*made, "open_decoder", {}).value.booleanize()) std::abort();
    return made;
  }();
  return *opus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const godot::PackedByteArray packet(std::vector<uint8_t>(data, data + size));
  const godot_engine::CallOutcome out = godot_engine::Engine::get().call(decoder(), "decode", {godot::Variant(packet)});
  const godot::PackedFloat32Array pcm = out.value;
  if (!out.ok() || pcm.size() % kConcealStep != 0 || pcm.size() > kLargestFrame) std::abort();
  return 0;
}
