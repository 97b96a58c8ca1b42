/*
 * Bridges the scripts to a miniaudio capture device. start builds a configuration, picks the named
 * or default device and sets it running; from then on miniaudio's own thread passes frames to
 * capture_samples, while scripts collect the result with take. Both sides meet in one
 * MicrophoneState, whose lock guards the output and the denoise switch. The device_open and
 * context_open flags record what must be undone, and the device is always closed before the
 * context it was made on.
 */
#include "voice_input/voice_microphone.h"

#include "common/utf8_text.h"
#include "voice_input/capture_device.h"
#include "voice_input/microphone_capture.h"

#include <algorithm>

using namespace godot;

namespace quillmere {

namespace {

constexpr const char* kOpenFailed = "the microphone could not be opened";
constexpr const char* kStartFailed = "the microphone could not be started";

// miniaudio's capture thread: one delivery of mono float frames.
void capture_callback(ma_device* device, void*, const void* input, ma_uint32 frame_count) {
  // pUserData is the state pointer that capture_config handed over, so the MicrophoneState must
  // stay at its address while the device is open.
  capture_samples(*static_cast<MicrophoneState*>(device->pUserData), static_cast<const float*>(input), frame_count);
}

ma_device_config capture_config(MicrophoneState& state) {
  ma_device_config config = float_capture_config(kCaptureChannels, kCaptureSampleRate, capture_callback, &state);
  // Read only by the Android back ends: ask for the voice-call input path.
  config.opensl.recordingPreset = ma_opensl_recording_preset_voice_communication;
  config.aaudio.inputPreset = ma_aaudio_input_preset_voice_communication;
  return config;
}

void close_context(MicrophoneState& state) {
  // The flag makes repeated calls harmless and keeps ma_context_uninit away from a context that
  // was not opened, as when the default device is used.
  if (!state.context_open) return;
  ma_context_uninit(&state.context);
  state.context_open = false;
}

// Points the configuration at the first capture device whose name is device_name, keeping the
// context that knows it open. Without a match the context is closed and the default device is used.
bool choose_named_device(MicrophoneState& state, ma_device_config& config, ma_device_id& chosen) {
  if (!open_context_for_capture_device(state.context, state.device_name.c_str(), chosen)) return false;
  // The configuration only points at the caller's chosen, which must therefore live until
  // ma_device_init has returned.
  config.capture.pDeviceID = &chosen;
  state.context_open = true;
  return true;
}

}  // namespace

VoiceMicrophone::VoiceMicrophone() : state_(std::make_unique<MicrophoneState>()) {}

// Runs before state_ is destroyed, so no callback can write into freed state.
VoiceMicrophone::~VoiceMicrophone() { stop(); }

void VoiceMicrophone::_bind_methods() {
  ClassDB::bind_method(D_METHOD("start"), &VoiceMicrophone::start);
  ClassDB::bind_method(D_METHOD("stop"), &VoiceMicrophone::stop);
  ClassDB::bind_method(D_METHOD("is_on"), &VoiceMicrophone::is_on);
  ClassDB::bind_method(D_METHOD("take"), &VoiceMicrophone::take);
  ClassDB::bind_method(D_METHOD("last_error"), &VoiceMicrophone::last_error);
  ClassDB::bind_method(D_METHOD("set_device", "name"), &VoiceMicrophone::set_device);
  ClassDB::bind_method(D_METHOD("input_devices"), &VoiceMicrophone::input_devices);
  ClassDB::bind_method(D_METHOD("set_denoise", "on"), &VoiceMicrophone::set_denoise);
  ClassDB::bind_method(D_METHOD("raw_levels"), &VoiceMicrophone::raw_levels);
}

bool VoiceMicrophone::start() {
  MicrophoneState& s = *state_;
  // A running device is kept, so a name given by set_device meanwhile takes effect only after stop
  // and another start.
  if (s.device_open) return true;
  prepare_capture(s);

  ma_device_config config = capture_config(s);
  ma_device_id chosen{};
  // The result is not needed: without a match pDeviceID stays as configured and context_open stays
  // false, which selects the default device below.
  choose_named_device(s, config, chosen);
  // A device id is meaningful only in the context that listed it; given null, miniaudio makes a
  // context of its own for the device.
  if (ma_device_init(s.context_open ? &s.context : nullptr, &config, &s.device) != MA_SUCCESS) {
    close_context(s);
    s.last_error = kOpenFailed;
    return false;
  }
  s.device_open = true;
  if (ma_device_start(&s.device) == MA_SUCCESS) return true;
  // Undone in reverse order, so that a later start begins again with neither device nor context
  // open.
  ma_device_uninit(&s.device);
  s.device_open = false;
  close_context(s);
  s.last_error = kStartFailed;
  return false;
}

// Closes the device first: ma_device_uninit returns only once no capture callback runs.
void VoiceMicrophone::stop() {
  MicrophoneState& s = *state_;
  if (s.device_open) {
    ma_device_uninit(&s.device);
    s.device_open = false;
  }
  close_context(s);
}

bool VoiceMicrophone::is_on() const { return state_->device_open; }

PackedFloat32Array VoiceMicrophone::take() {
  MicrophoneState& s = *state_;
  PackedFloat32Array samples;
  // Held through copy and clear, so frames delivered in between cannot be lost or returned twice.
  std::lock_guard guard(s.lock);
  samples.resize(static_cast<int64_t>(s.output.size()));
  std::copy(s.output.begin(), s.output.end(), samples.ptrw());
  s.output.clear();  // keeps its room for the capture thread
  return samples;
}

String VoiceMicrophone::last_error() const {
  return string_from_utf8(state_->last_error);
}

// Looked up at the next start.
void VoiceMicrophone::set_device(String name) { state_->device_name = utf8_up_to_zero(name); }

PackedStringArray VoiceMicrophone::input_devices() const {
  PackedStringArray names;
  ma_context context;
  // A context separate from the recording one, so listing leaves an open device alone.
  if (ma_context_init(nullptr, 0, nullptr, &context) != MA_SUCCESS) return names;
  ma_device_info* devices = nullptr;
  ma_uint32 count = 0;
  if (ma_context_get_devices(&context, nullptr, nullptr, &devices, &count) == MA_SUCCESS) {
    // The list belongs to the context, so the names are copied out before it is closed.
    for (ma_uint32 i = 0; i < count; ++i) names.push_back(String::utf8(devices[i].name));
  }
  ma_context_uninit(&context);
  return names;
}

void VoiceMicrophone::set_denoise(bool on) {
  // The capture thread shares the cleaner, so the switch changes under the lock.
  std::lock_guard guard(state_->lock);
  state_->cleaner.denoise = on;
}

PackedFloat32Array VoiceMicrophone::raw_levels() {
  const RawLevels levels = read_raw_levels(*state_);
  PackedFloat32Array result;
  result.resize(static_cast<int64_t>(levels.size()));
  std::copy(levels.begin(), levels.end(), result.ptrw());
  return result;
}

}  // namespace quillmere
