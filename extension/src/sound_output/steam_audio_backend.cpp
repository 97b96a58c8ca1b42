// SteamAudioBackend: the method table, set-up, status and errors, the device methods handed to
// SteamAudioOutput (opened in steam_audio_output.cpp, kept and shut in steam_audio_keeper.cpp), and the
// meters. Clips, voices and the listener are in steam_audio_voices.cpp; the device thread's mix lives
// in binaural_mix.cpp.
#include "sound_output/steam_audio_backend.h"

#include <cmath>

#include "common/utf8_text.h"
#include "sound_output/binaural_mix.h"
#include "sound_output/distance_law.h"
#include "sound_output/keeper_clock.h"
#include "sound_output/steam_audio_keeper.h"
#include "sound_output/steam_audio_listener.h"
#include "sound_output/steam_audio_output.h"

using namespace godot;

namespace quillmere {

namespace {

// Given out both by get_available_hrtfs and as hrtf_name in get_status, so a script can match the
// one against the other.
constexpr const char* kHrtfName = "Steam Audio built-in";

// A script's int is 64 bits wide, so the 32-bit counters and the 64-bit ones come out of the
// status alike.
Variant as_int(int64_t v) { return Variant(v); }
Variant as_float(float v) { return Variant(static_cast<double>(v)); }

}  // namespace

// Scripts reach the class only through this table: they call the D_METHOD strings, so renaming a
// C++ method leaves them untouched while changing a string breaks its callers.
void SteamAudioBackend::_bind_methods() {
  using C = SteamAudioBackend;
  ClassDB::bind_method(D_METHOD("initialise", "want_hrtf"), &C::initialise);
  ClassDB::bind_method(D_METHOD("shutdown"), &C::shutdown);
  ClassDB::bind_method(D_METHOD("keep_the_device"), &C::keep_the_device);
  ClassDB::bind_method(D_METHOD("lose_the_device_for_a_probe"), &C::lose_the_device_for_a_probe);
  ClassDB::bind_method(D_METHOD("reopen_now"), &C::reopen_now);
  ClassDB::bind_method(D_METHOD("take_output_peak_db"), &C::take_output_peak_db);
  ClassDB::bind_method(D_METHOD("slow_reopens_for_a_probe", "milliseconds"), &C::slow_reopens_for_a_probe);
  ClassDB::bind_method(D_METHOD("slow_the_close_for_a_probe", "milliseconds"), &C::slow_the_close_for_a_probe);
  ClassDB::bind_method(D_METHOD("hammer_device_notices_for_a_probe", "on"), &C::hammer_device_notices_for_a_probe);
  ClassDB::bind_method(D_METHOD("refuse_the_fast_lane_for_a_probe", "opens"), &C::refuse_the_fast_lane_for_a_probe);
  ClassDB::bind_method(D_METHOD("hold_the_reopens_for_a_probe", "stage", "milliseconds", "fresh_too"),
                       &C::hold_the_reopens_for_a_probe);
  ClassDB::bind_method(D_METHOD("devices_open_for_a_probe"), &C::devices_open_for_a_probe);
  ClassDB::bind_method(D_METHOD("is_initialised"), &C::is_initialised);
  ClassDB::bind_method(D_METHOD("output_devices"), &C::output_devices);
  ClassDB::bind_method(D_METHOD("output_device"), &C::output_device);
  ClassDB::bind_method(D_METHOD("output_device_in_use"), &C::output_device_in_use);
  ClassDB::bind_method(D_METHOD("set_output_device", "name"), &C::set_output_device);
  ClassDB::bind_method(D_METHOD("take_open_reports"), &C::take_open_reports);
  ClassDB::bind_method(D_METHOD("set_output_route", "route", "bluetooth"), &C::set_output_route);
  ClassDB::bind_method(D_METHOD("set_audio_mode", "mode"), &C::set_audio_mode);
  ClassDB::bind_method(D_METHOD("get_status"), &C::get_status);
  ClassDB::bind_method(D_METHOD("get_levels"), &C::get_levels);
  ClassDB::bind_method(D_METHOD("create_buffer", "pcm", "mix_rate", "stereo", "bits_per_sample"), &C::create_buffer);
  ClassDB::bind_method(D_METHOD("destroy_buffer", "buffer_id"), &C::destroy_buffer);
  ClassDB::bind_method(D_METHOD("play", "buffer_id", "position", "gain_db", "pitch", "looping"), &C::play);
  ClassDB::bind_method(D_METHOD("set_source_position", "source_handle", "position"), &C::set_source_position);
  ClassDB::bind_method(D_METHOD("set_source_gain_db", "source_handle", "gain_db"), &C::set_source_gain_db);
  ClassDB::bind_method(D_METHOD("set_source_pitch", "source_handle", "pitch"), &C::set_source_pitch);
  ClassDB::bind_method(D_METHOD("stop", "source_handle"), &C::stop);
  ClassDB::bind_method(D_METHOD("play_stream", "position", "gain_db", "law_share"), &C::play_stream);
  ClassDB::bind_method(D_METHOD("push_stream", "source_handle", "samples"), &C::push_stream);
  ClassDB::bind_method(D_METHOD("stream_waiting", "source_handle"), &C::stream_waiting);
  ClassDB::bind_method(D_METHOD("is_playing", "source_handle"), &C::is_playing);
  ClassDB::bind_method(D_METHOD("reap_finished"), &C::reap_finished);
  ClassDB::bind_method(D_METHOD("active_source_count"), &C::active_source_count);
  ClassDB::bind_method(D_METHOD("set_listener", "position", "forward", "up"), &C::set_listener);
  ClassDB::bind_method(D_METHOD("set_distance_law_enabled", "enabled"), &C::set_distance_law_enabled);
  ClassDB::bind_method(D_METHOD("is_distance_law_enabled"), &C::is_distance_law_enabled);
  ClassDB::bind_method(D_METHOD("set_master_gain_db", "db"), &C::set_master_gain_db);
  ClassDB::bind_method(D_METHOD("master_gain_db"), &C::master_gain_db);
  ClassDB::bind_method(D_METHOD("get_source_gain_db", "source_handle"), &C::get_source_gain_db);
  // A free function bound as a static method, so a script can ask for the attenuation at a
  // distance without creating a backend; voice_eq below needs no instance either.
  ClassDB::bind_static_method("SteamAudioBackend", D_METHOD("attenuation_db_at", "distance"), &attenuation_db_at);
  ClassDB::bind_static_method("SteamAudioBackend",
                              D_METHOD("voice_eq", "data", "rate", "stereo", "highpass_hz", "peak_hz", "peak_db"),
                              &C::voice_eq);
  ClassDB::bind_method(D_METHOD("get_available_hrtfs"), &C::get_available_hrtfs);
  ClassDB::bind_method(D_METHOD("is_efx_available"), &C::is_efx_available);
  ClassDB::bind_method(D_METHOD("get_last_error"), &C::get_last_error);
  ClassDB::bind_method(D_METHOD("had_error"), &C::had_error);
  ClassDB::bind_method(D_METHOD("clear_error"), &C::clear_error);
  ClassDB::bind_method(D_METHOD("move_the_clock_for_a_probe", "milliseconds"), &C::move_the_clock_for_a_probe);
}

// Members are built in the order the header declares them, not the order written here: the output
// is handed the mix and the error store, and the keeper the output, so each must be declared after
// what it is given. No device is opened before initialise.
SteamAudioBackend::SteamAudioBackend()
    : mix_(std::make_unique<BinauralMix>()),
      output_(std::make_shared<SteamAudioOutput>(*mix_, last_error_)),
      keeper_(std::make_unique<DeviceKeeper>(output_)),
      listener_(std::make_unique<Listener>()) {}

SteamAudioBackend::~SteamAudioBackend() {
  // A reopen left running keeps the output (its thread holds it) and may still start a device whose
  // callbacks would reach the mix, which goes with this object: they are cut off first.
  if (!release_everything()) output_->let_go_of_the_mix();
  // No script is left to move the probe's clock: a reopen left waiting on it goes on in real time.
  if (hand_clock_) hand_clock_->run_free();
  // The keeper's defaulted destructor needs its threads joined or detached already, since
  // destroying a joinable std::thread ends the program; the shut_down inside release_everything
  // has done that on both its paths.
  keeper_.reset();
  // This drops only the backend's share: a reopen left running holds another in its job, and the
  // output then lives until that thread ends.
  output_.reset();
}

// ---------------------------------------------------------------- set-up, status and errors

bool SteamAudioBackend::initialise(bool want_hrtf) {
  // The context is the mark here, not is_initialised(): a shutdown that left a reopen running
  // keeps the context, so a new set-up is refused until a later shutdown gets as far as releasing
  // it.
  if (mix_->context() != nullptr) {
    report_error("already initialised");
    return false;
  }
  if (!want_hrtf) {
    report_error("initialise(false): this backend is the HRTF. Use OpenALBackend for plain panning.");
    return false;
  }
  // Nothing has been made yet, so a failure here just returns; the failures further down call
  // shutdown() to undo the steps before them.
  if (mix_->create_context() != IPL_STATUS_SUCCESS) {
    report_error("iplContextCreate failed - phonon.dll probably does not match phonon.h");
    return false;
  }
  if (mix_->create_hrtf() != IPL_STATUS_SUCCESS) {
    report_error("iplHRTFCreate failed");
    shutdown();
    return false;
  }
  // Each voice slot has a binaural effect of its own, made up front. One failure ends the whole
  // set-up, so a successful initialise leaves no slot without its effect.
  for (int slot = 0; slot < kVoiceSlots; ++slot) {
    if (mix_->create_effect(slot) != IPL_STATUS_SUCCESS) {
      report_error("iplBinauralEffectCreate failed for voice " + String::num_int64(slot));
      shutdown();
      return false;
    }
  }
  // The mix renders through all three buffers, so a buffer that could not be made stops here.
  const struct {
    MixBufferKind kind;
    const char* name;
  } buffers[] = {{MixBufferKind::Voice, "voice"}, {MixBufferKind::Binaural, "binaural"}, {MixBufferKind::Mix, "mix"}};
  for (const auto& b : buffers) {
    if (mix_->allocate_buffer(b.kind) != IPL_STATUS_SUCCESS) {
      report_error(String("iplAudioBufferAllocate failed for the ") + b.name + " buffer");
      shutdown();
      return false;
    }
  }
  // The device comes last because its callbacks run the mix on another thread from the moment it
  // starts, and the mix needs the context, the HRTF, the effects and the buffers by then. No error
  // is reported here: the steps of the open tell their own failures. The call can take several
  // attempts, 100 ms apart, for as long as an attempt asks for a retry.
  if (!keeper_->open_first_device()) {
    shutdown();
    return false;
  }
  return true;
}

// A reopen takes the device from the output, yet the backend still counts as initialised until the
// poll collects the result. If that reopen failed, the keeper is idle with no device and this
// turns false, until the poll starts the next reopen.
bool SteamAudioBackend::is_initialised() const { return mix_->context() != nullptr && keeper_->in_use(); }

// Can block the caller for up to three seconds while a running reopen ends. When an earlier
// shutdown already left one behind there is no second wait; calling again releases everything once
// that thread has finished.
void SteamAudioBackend::shutdown() { release_everything(); }

bool SteamAudioBackend::release_everything() {
  // With a reopen left running the Steam Audio objects and the clips stay: that reopen's device may
  // still come back into the mix.
  if (!keeper_->shut_down()) return false;
  // The order matters: shut_down has joined the reopen thread and released the device first,
  // because the device's callbacks render from these objects and clips.
  mix_->release_steam_objects();
  buffers_.clear();
  mix_->forget_block();
  return true;
}

// The mode is ignored; get_status answers "auto" whatever was asked.
void SteamAudioBackend::set_audio_mode(String) {}

// Gives one of three sets of keys: a few when not initialised, the keeper's and play counters
// during a reopen, and the full set otherwise. A caller must be ready for missing keys.
Dictionary SteamAudioBackend::get_status() const {
  Dictionary d;
  if (!is_initialised()) {
    d["available"] = false;
    d["hrtf_enabled"] = false;
    d["hrtf_status"] = "not initialised";
    return d;
  }
  d["hrtf_enabled"] = true;
  d["hrtf_status"] = "enabled - Steam Audio binaural effect";
  d["hrtf_name"] = kHrtfName;
  d["hrtf_requested"] = true;
  // One reading of the keeper serves both the question to the output and the early return below,
  // so the two agree even if the reopen ends in between. The reopening flag stays up until
  // keep_the_device has collected the result.
  const DeviceKeeper::Status keeper = keeper_->status();
  const SteamAudioOutput::Status device = output_->status(!keeper.reopening);
  const std::string& chosen = keeper_->device_chosen();
  d["device_reopens"] = as_int(keeper.device_reopens);
  d["reopens_abandoned"] = as_int(keeper.reopens_abandoned);
  // Falls again as abandoned reopen threads end, while reopens_abandoned keeps counting the
  // give-ups.
  d["reopens_hanging"] = as_int(keeper.reopens_hanging);
  d["notice_rounds"] = as_int(keeper.notice_rounds);
  d["plays_started"] = as_int(plays_started_);
  d["plays_refused"] = as_int(plays_refused_);
  d["device_reroutes"] = as_int(device.device_reroutes);
  // An empty chosen name stands for the system's default device.
  d["device_chosen"] = chosen.empty() ? String("default") : string_from_utf8(chosen);
  d["device_fallback"] = device.device_fallback;
  d["audio_mode_requested"] = "auto";
  d["audio_mode_fell_back"] = false;
  // The remaining entries describe the device and its mix, and the device is changing hands on the
  // reopen thread, so the answer stops here.
  if (keeper.reopening) {
    d["device"] = "reopening the sound card";
    return d;
  }
  if (!device.name_known) {
    d["device"] = "unknown";
  } else {
    String shown = string_from_utf8(device.device_name);
    if (device.device_fallback) shown += " (your chosen device was not found)";
    d["device"] = shown;
  }
  d["audio_mix_channels"] = as_int(device.mix_channels);
  d["audio_device_channels"] = as_int(device.device_channels);
  if (device.audio_backend != nullptr) d["audio_backend"] = device.audio_backend;
  d["mix_rate"] = as_int(kMixSampleRate);
  d["frame_size"] = as_int(kBlockFrames);
  d["buffers"] = as_int(static_cast<int64_t>(buffers_.size()));
  d["sources"] = as_int(mix_->active_count());
  d["max_sources"] = as_int(kVoiceSlots);
  d["distance_law"] = distance_law_;
  d["master_gain_db"] = as_float(master_gain_db_);
  d["clipped_samples"] = as_int(mix_->clipped_samples());
  d["limited_samples"] = as_int(mix_->limited_samples());
  // Kept as whole thousandths of a decibel: 2500 is shown as 2.5.
  d["limiter_max_reduction_db"] = as_float(static_cast<float>(mix_->limiter_max_reduction_millidb()) / 1000.0f);
  // relaxed (the statistics below): each is a lone counter read once.
  const BinauralMix::CallbackStats& s = mix_->stats();
  const int32_t callbacks = s.callbacks.load(std::memory_order_relaxed);
  const int64_t work_total = s.work_total_us.load(std::memory_order_relaxed);
  const int64_t frames_total = s.frames_total.load(std::memory_order_relaxed);
  d["callbacks"] = as_int(callbacks);
  d["late_callbacks"] = as_int(s.late_callbacks.load(std::memory_order_relaxed));
  d["worst_gap_ms"] = as_float(static_cast<float>(s.worst_gap_us.load(std::memory_order_relaxed)) / 1000.0f);
  d["device_period_frames"] = as_int(device.device_period_frames);
  d["device_sample_rate"] = as_int(device.device_sample_rate);
  d["work_worst_ms"] = as_float(static_cast<float>(s.work_worst_us.load(std::memory_order_relaxed)) / 1000.0f);
  // The mean work of one callback: 50000 microseconds over 100 callbacks give 0.5 ms. Before the
  // first callback it is 0 rather than a division by zero.
  d["work_ms_a_callback"] =
      as_float(callbacks > 0 ? static_cast<float>(work_total) / static_cast<float>(callbacks) / 1000.0f : 0.0f);
  // The budget is the playing time of the frames rendered: 48000 frames at 48 kHz allow 1000000
  // microseconds, so 50000 of work make a share of 0.05. A share near 1 means the mix takes about
  // as long as the sound it makes.
  const double budget_us = static_cast<double>(frames_total) * 1000000.0 / kMixSampleRate;
  d["work_share"] = as_float(frames_total > 0 ? static_cast<float>(static_cast<double>(work_total) / budget_us) : 0.0f);
  d["efx_available"] = false;
  d["vendor"] = "Valve - Steam Audio";
  // These numbers are macros from the Steam Audio headers the extension was built with; the loaded
  // library is not asked.
  d["version"] = String::num_int64(STEAMAUDIO_VERSION_MAJOR) + "." + String::num_int64(STEAMAUDIO_VERSION_MINOR) +
                 "." + String::num_int64(STEAMAUDIO_VERSION_PATCH);
  return d;
}

Array SteamAudioBackend::get_available_hrtfs() const {
  Array names;
  names.push_back(String(kHrtfName));
  return names;
}

bool SteamAudioBackend::is_efx_available() const { return false; }

String SteamAudioBackend::get_last_error() const { return last_error_.get(); }

bool SteamAudioBackend::had_error() const { return last_error_.had(); }

void SteamAudioBackend::clear_error() { last_error_.clear(); }

// This is the store the output was given in the constructor, so errors from an open on the reopen
// thread land beside those of the script methods.
void SteamAudioBackend::report_error(const String& message) { last_error_.report(message); }

// Passes during a reopen too, since is_initialised() holds then. The method's name leads the
// message, as in "play: backend is not initialised".
bool SteamAudioBackend::require_initialised(const char* method) {
  if (is_initialised()) return true;
  report_error(String(method) + ": backend is not initialised");
  return false;
}

// ---------------------------------------------------------------- the output device and its keeper

bool SteamAudioBackend::keep_the_device() { return mix_->context() != nullptr && keeper_->keep_the_device(); }

// Does nothing unless the keeper is idle and the device has started. The stop is then found by the
// next keep_the_device, which treats it like a real loss.
void SteamAudioBackend::lose_the_device_for_a_probe() { keeper_->lose_the_device_for_a_probe(); }

void SteamAudioBackend::reopen_now() { keeper_->reopen_now(); }

void SteamAudioBackend::slow_reopens_for_a_probe(int milliseconds) { keeper_->slow_reopens_for_a_probe(milliseconds); }

// The pause falls on the reopen thread, after the old device is closed and before the first
// attempt. A reopen opened afresh after a give-up is not slowed.
void SteamAudioBackend::slow_the_close_for_a_probe(int milliseconds) {
  keeper_->slow_the_close_for_a_probe(milliseconds);
}

// Switching on answers false when the current device is not on WASAPI or no thread could be
// started, and true without a second thread when the probe already runs. Switching off waits for
// the probe's thread to end.
bool SteamAudioBackend::hammer_device_notices_for_a_probe(bool on) {
  return keeper_->hammer_device_notices_for_a_probe(on);
}

// Zero or fewer milliseconds clear the hold. Each call also frees a reopen held under earlier
// settings, which notices at its next look, 10 ms apart on its clock. A stage that matches no hold
// point holds nothing.
void SteamAudioBackend::hold_the_reopens_for_a_probe(int stage, int milliseconds, bool fresh_too) {
  keeper_->hold_the_reopens_for_a_probe(stage, milliseconds, fresh_too);
}

int SteamAudioBackend::move_the_clock_for_a_probe(int milliseconds) {
  if (!hand_clock_) {
    // From here on the keeper reads a clock that only this probe moves, starting where its own stood.
    hand_clock_ = std::make_shared<HandClock>(keeper_->clock().now_us());
    // A reopen already running keeps the clock it was started with; those started later wait on
    // this one. The backend keeps its own pointer so that the destructor can set the clock running
    // freely.
    keeper_->use_clock(hand_clock_);
  }
  // Widened before the multiplication: as a plain int the product would overflow from 2147484 ms,
  // about 36 minutes.
  hand_clock_->move(static_cast<int64_t>(milliseconds) * 1000);
  return hand_clock_->waiting();
}

void SteamAudioBackend::refuse_the_fast_lane_for_a_probe(int opens) {
  output_->refuse_the_fast_lane_for_a_probe(opens);
}

int SteamAudioBackend::devices_open_for_a_probe() const { return output_->devices_open_for_a_probe(); }

// The output is told whether the keeper is idle because a running reopen may be replacing the
// context that lists the devices.
PackedStringArray SteamAudioBackend::output_devices() { return output_->output_devices(keeper_->idle()); }

// The name asked for, empty for the default. It can differ from output_device_in_use while a
// reopen is still due or after the output fell back to another device.
String SteamAudioBackend::output_device() const {
  const std::string& chosen = keeper_->device_chosen();
  return string_from_utf8(chosen);
}

String SteamAudioBackend::output_device_in_use() const { return output_->output_device_in_use(); }

// The name already chosen changes nothing. A new one only leaves an ask with the keeper: the
// reopen starts from a later keep_the_device call, at least two seconds after the last open, so a
// script that stops polling never gets the new device.
void SteamAudioBackend::set_output_device(String name) { keeper_->set_output_device(utf8_up_to_zero(name)); }

Array SteamAudioBackend::take_open_reports() { return output_->take_open_reports(); }

void SteamAudioBackend::set_output_route(String route, bool bluetooth) { output_->set_output_route(route, bluetooth); }

// ---------------------------------------------------------------- meters

float SteamAudioBackend::take_output_peak_db() {
  const float peak = mix_->take_output_peak();
  // Full scale 1.0 gives 0 dB and 0.5 about -6 dB. Silence has no finite logarithm, so -200 stands
  // for it.
  return peak > 0.0f ? 20.0f * std::log10(peak) : -200.0f;
}

Dictionary SteamAudioBackend::get_levels() {
  int32_t left_micro = 0;
  int32_t right_micro = 0;
  mix_->take_channel_peaks(left_micro, right_micro);
  // Peaks arrive in millionths of full scale: 500000 gives about -6 dB. The smallest peak above
  // zero, 1, works out at -120 dB, the same value silence is given.
  const auto level = [](int32_t micro) {
    return micro > 0 ? 20.0f * std::log10(static_cast<float>(micro) / 1000000.0f) : -120.0f;
  };
  const float left = level(left_micro);
  const float right = level(right_micro);
  Dictionary d;
  d["left_db"] = as_float(left);
  d["right_db"] = as_float(right);
  // Positive when the right side is louder: peaks of 500000 left and 1000000 right give about +6
  // dB. Two silent sides give 0, and one silent side counts as -120 dB, which makes the difference
  // large but finite.
  d["right_minus_left_db"] = as_float(right - left);
  return d;
}

}  // namespace quillmere
