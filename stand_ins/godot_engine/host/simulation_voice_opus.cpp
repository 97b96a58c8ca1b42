// {"simulate": "opus_tone_over_lossy_link", "args": [hz, seconds, frame_ms, drop_every, bits_per_second]}:
// what a game script's voice loop does with VoiceOpus, run through the engine's dynamic calls: a sine
// tone cut into frames, each frame encoded, every drop_every-th packet lost and concealed instead of
// decoded. Returns the packet sizes, the lost frames and the levels of the tone and of what came out.
// {"simulate": "opus_tone_through_lossy_link", same args}: the same link; returns what came out (48 kHz
// mono samples), for a script to hand to a sound backend.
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

struct LossyLink {
  bool ok = false;
  std::vector<float> sent, received;
  godot::Array sizes, lost;
};

LossyLink run_lossy_link(const std::vector<Variant>& args) {
  LossyLink link;
  if (args.size() < 5) return link;
  const double hz = args[0].to_float(), seconds = args[1].to_float();
  const int frame = static_cast<int>(args[2].to_int()) * kRate / 1000;
  const int64_t drop_every = args[3].to_int();
  auto& engine = godot_engine::Engine::get();
  godot_engine::ObjectRef opus = engine.create("VoiceOpus");
  if (!opus || frame <= 0 || !engine.call(opus, "open_encoder", {args[4]}).value.booleanize() ||
      !engine.call(opus, "open_decoder", {}).value.booleanize())
    return link;

  for (int64_t f = 0; f < static_cast<int64_t>(seconds * kRate) / frame; ++f) {
    godot::PackedFloat32Array pcm;
    for (int i = 0; i < frame; ++i) {
      const double t = static_cast<double>(f * frame + i) / kRate;
      pcm.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    link.sent.insert(link.sent.end(), pcm.values().begin(), pcm.values().end());
    const godot::PackedByteArray packet = engine.call(opus, "encode", {Variant(pcm)}).value;
    link.sizes.push_back(Variant(packet.size()));
    const bool is_lost = drop_every > 0 && (f + 1) % drop_every == 0;
    if (is_lost) link.lost.push_back(Variant(f));
    const godot::PackedFloat32Array out = is_lost ? engine.call(opus, "conceal", {Variant(frame)}).value
                                                  : engine.call(opus, "decode", {Variant(packet)}).value;
    link.received.insert(link.received.end(), out.values().begin(), out.values().end());
  }
  link.ok = true;
  return link;
}

Variant tone_over_lossy_link(const std::vector<Variant>& args) {
  const LossyLink link = run_lossy_link(args);
  if (!link.ok) return Variant();
  godot::Dictionary result;
  result["packet_sizes"] = link.sizes;
  result["lost_frames"] = link.lost;
  result["tone_rms_dbfs"] = rms_dbfs(link.sent);
  result["decoded_rms_dbfs"] = rms_dbfs(link.received);
  result["decoded_samples"] = Variant(static_cast<int64_t>(link.received.size()));
  return result;
}

Variant tone_through_lossy_link(const std::vector<Variant>& args) {
  const LossyLink link = run_lossy_link(args);
  if (!link.ok) return Variant();
  godot::PackedFloat32Array out;
  for (float v : link.received) out.push_back(v);
  return out;
}

godot_host::SimulationStepRegistration registration("opus_tone_over_lossy_link", tone_over_lossy_link);
godot_host::SimulationStepRegistration through("opus_tone_through_lossy_link", tone_through_lossy_link);

}  // namespace
