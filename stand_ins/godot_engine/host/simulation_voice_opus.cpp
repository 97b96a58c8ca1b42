// {"simulate": "opus_tone_over_lossy_link", "args": [hz, seconds, frame_ms, drop_every, bits_per_second]}:
// what a game script's voice loop does with VoiceOpus, run through the engine's dynamic calls: a sine
// tone cut into frames, each frame encoded, every drop_every-th packet lost and concealed instead of
// decoded. Returns the packet sizes, the lost frames and the levels of the tone and of what came out.
#include <cmath>
#include <numbers>
#include <vector>

#include "godot_engine/engine.hpp"
#include "simulation_steps.hpp"

using godot::Variant;

namespace {

constexpr int kRate = 48000;

double rms_dbfs(const std::vector<float>& s) {
  double sum = 0;
  for (float v : s) sum += double(v) * v;
  const double rms = s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
  return rms > 0 ? 20 * std::log10(rms) : -200.0;
}

Variant tone_over_lossy_link(const std::vector<Variant>& args) {
  if (args.size() < 5) return Variant();
  const double hz = args[0].to_float(), seconds = args[1].to_float();
  const int frame = static_cast<int>(args[2].to_int()) * kRate / 1000;
  const int64_t drop_every = args[3].to_int();
  auto& engine = godot_engine::Engine::get();
  godot_engine::ObjectRef opus = engine.create("VoiceOpus");
  if (!opus || frame <= 0 || !engine.call(opus, "open_encoder", {args[4]}).value.booleanize() ||
      !engine.call(opus, "open_decoder", {}).value.booleanize())
    return Variant();

  std::vector<float> sent, received;
  godot::Array sizes, lost;
  for (int64_t f = 0; f < static_cast<int64_t>(seconds * kRate) / frame; ++f) {
    godot::PackedFloat32Array pcm;
    for (int i = 0; i < frame; ++i) {
      const double t = static_cast<double>(f * frame + i) / kRate;
      pcm.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    sent.insert(sent.end(), pcm.values().begin(), pcm.values().end());
    const godot::PackedByteArray packet = engine.call(opus, "encode", {Variant(pcm)}).value;
    sizes.push_back(Variant(packet.size()));
    const bool is_lost = drop_every > 0 && (f + 1) % drop_every == 0;
    if (is_lost) lost.push_back(Variant(f));
    const godot::PackedFloat32Array out = is_lost ? engine.call(opus, "conceal", {Variant(frame)}).value
                                                  : engine.call(opus, "decode", {Variant(packet)}).value;
    received.insert(received.end(), out.values().begin(), out.values().end());
  }
  godot::Dictionary result;
  result["packet_sizes"] = sizes;
  result["lost_frames"] = lost;
  result["tone_rms_dbfs"] = rms_dbfs(sent);
  result["decoded_rms_dbfs"] = rms_dbfs(received);
  result["decoded_samples"] = Variant(static_cast<int64_t>(received.size()));
  return result;
}

godot_host::SimulationStepRegistration registration("opus_tone_over_lossy_link", tone_over_lossy_link);

}  // namespace
