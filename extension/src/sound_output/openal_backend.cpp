/*
 * Plays positional sounds for Godot scripts through OpenAL. A script opens the device with
 * initialise, uploads PCM with create_buffer, and gets from play a new source for each sound; the
 * ids it holds are OpenAL names cast to int, with 0 for failure. OpenAL pans and mixes, but
 * loudness is worked out here from the source's own gain, the distance law and the master gain,
 * and is set again whenever one of these or the listener changes. Finished sources stay listed
 * until reap_finished, stop or shutdown deletes them. Failed checks end in report_error, which
 * keeps the last message for the script.
 */
#include "sound_output/openal_backend.h"

#include "sound_output/clip_decoder.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sound_output/distance_law.h"
#include "godot_cpp/core/error_macros.hpp"

using namespace godot;

namespace quillmere {

namespace {

constexpr const char* kErrorPrefix = "OpenALBackend: ";
constexpr float kDefaultPitch = 1.0f;
// The four formats have consecutive values from 0x1100: mono 8, mono 16, stereo 8, stereo 16. A
// stereo 16-bit clip gets 0x1100 + 2 + 1 = 0x1103, which is AL_FORMAT_STEREO16.
constexpr ALenum kFirstPcmFormat = AL_FORMAT_MONO8;  // + 2 for stereo, + 1 for 16 bits
// Differs from every ALC_HRTF status. A preset of 0 would read as ALC_HRTF_DISABLED_SOFT when the
// device gave no answer; -1 comes out as "unknown (-1)".
constexpr ALCint kHrtfStatusUnanswered = -1;
// OpenAL caps every source at a maximum gain of 1 unless told otherwise, which would silently turn a
// positive gain_db into 0 dB; +60 dB is the loudest OpenAL Soft mixes any source, so the gain law
// alone decides what is heard.
constexpr float kLoudestSourceGain = 1000.0f;

struct OutputMode {
  ALCint mode;
  const char* name;
  int channels;
};

// The channel counts include the low-frequency channel, so 5.1 is 6 and 7.1 is 8. The last three
// modes are different ways of making two channels.
constexpr OutputMode kOutputModes[] = {
    {ALC_MONO_SOFT, "mono", 1},
    {ALC_STEREO_SOFT, "stereo", 2},
    {ALC_QUAD_SOFT, "quad", 4},
    {ALC_SURROUND_5_1_SOFT, "5.1", 6},
    {ALC_SURROUND_6_1_SOFT, "6.1", 7},
    {ALC_SURROUND_7_1_SOFT, "7.1", 8},
    {ALC_STEREO_BASIC_SOFT, "stereo basic", 2},
    {ALC_STEREO_UHJ_SOFT, "stereo UHJ", 2},
    {ALC_STEREO_HRTF_SOFT, "stereo HRTF", 2},
};

// Returns a pointer into the constant table, or nullptr for a mode that is not in it, such as the
// 0 get_status presets; the status then leaves out both output keys.
const OutputMode* find_output_mode(ALCint mode) {
  for (const OutputMode& m : kOutputModes)
    if (m.mode == mode) return &m;
  return nullptr;
}

String al_error_name(ALenum error) {
  switch (error) {
    case AL_INVALID_NAME: return "AL_INVALID_NAME";
    case AL_INVALID_ENUM: return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE: return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION: return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY";
    default: return "AL error " + String::num_int64(error);
  }
}

String hrtf_status_text(ALCint status) {
  switch (status) {
    case ALC_HRTF_DISABLED_SOFT: return "disabled";
    case ALC_HRTF_ENABLED_SOFT: return "enabled";
    case ALC_HRTF_DENIED_SOFT: return "denied by the device";
    case ALC_HRTF_REQUIRED_SOFT: return "enabled because it was required";
    case ALC_HRTF_HEADPHONES_DETECTED_SOFT: return "headphones detected";
    case ALC_HRTF_UNSUPPORTED_FORMAT_SOFT: return "unsupported output format";
    default: return "unknown (" + String::num_int64(status) + ")";
  }
}

// OpenAL's texts are UTF-8 (device names may hold any letters). OpenAL Soft answers with an empty
// text where it has none (no HRTF in use), so empty and missing texts both get the stand-in.
String text_or(const char* text, const char* fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  // String's plain const char* constructor reads Latin-1, which would garble device names with
  // letters outside ASCII.
  return String::utf8(text, static_cast<int64_t>(std::strlen(text)));
}

// A query the device does not know leaves value untouched, so the caller chooses through preset
// what "no answer" looks like.
ALCint device_integer(ALCdevice* device, ALCenum what, ALCint preset) {
  ALCint value = preset;
  alcGetIntegerv(device, what, 1, &value);
  return value;
}

// Zero, negative numbers and NaN (which fails every comparison) all become normal speed, so a bad
// pitch does not make play fail its configure check.
float pitch_or_default(float pitch) { return pitch > 0.0f ? pitch : kDefaultPitch; }

float distance_between(const Vector3& a, const Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Handles are the OpenAL names themselves, so no lookup table is needed. OpenAL gives no source or
// buffer the name 0, which leaves 0 free to mean "none".
ALuint al_name(int handle) { return static_cast<ALuint>(handle); }
int script_handle(ALuint name) { return static_cast<int>(name); }

}  // namespace

// The strings are the names scripts call, so changing one breaks scripts even though the C++ still
// compiles. The argument names must match each method's parameter count.
void OpenALBackend::_bind_methods() {
  ClassDB::bind_method(D_METHOD("initialise", "want_hrtf"), &OpenALBackend::initialise);
  ClassDB::bind_method(D_METHOD("shutdown"), &OpenALBackend::shutdown);
  ClassDB::bind_method(D_METHOD("is_initialised"), &OpenALBackend::is_initialised);
  ClassDB::bind_method(D_METHOD("get_status"), &OpenALBackend::get_status);
  ClassDB::bind_method(D_METHOD("create_buffer", "pcm", "mix_rate", "stereo", "bits_per_sample"),
                       &OpenALBackend::create_buffer);
  ClassDB::bind_method(D_METHOD("destroy_buffer", "buffer_id"), &OpenALBackend::destroy_buffer);
  ClassDB::bind_method(D_METHOD("play", "buffer_id", "position", "gain_db", "pitch", "looping"), &OpenALBackend::play);
  ClassDB::bind_method(D_METHOD("set_source_position", "source_handle", "position"),
                       &OpenALBackend::set_source_position);
  ClassDB::bind_method(D_METHOD("set_source_gain_db", "source_handle", "gain_db"), &OpenALBackend::set_source_gain_db);
  ClassDB::bind_method(D_METHOD("set_source_pitch", "source_handle", "pitch"), &OpenALBackend::set_source_pitch);
  ClassDB::bind_method(D_METHOD("stop", "source_handle"), &OpenALBackend::stop);
  ClassDB::bind_method(D_METHOD("is_playing", "source_handle"), &OpenALBackend::is_playing);
  ClassDB::bind_method(D_METHOD("reap_finished"), &OpenALBackend::reap_finished);
  ClassDB::bind_method(D_METHOD("active_source_count"), &OpenALBackend::active_source_count);
  ClassDB::bind_method(D_METHOD("set_listener", "position", "forward", "up"), &OpenALBackend::set_listener);
  ClassDB::bind_method(D_METHOD("set_distance_law_enabled", "enabled"), &OpenALBackend::set_distance_law_enabled);
  ClassDB::bind_method(D_METHOD("is_distance_law_enabled"), &OpenALBackend::is_distance_law_enabled);
  ClassDB::bind_method(D_METHOD("set_master_gain_db", "db"), &OpenALBackend::set_master_gain_db);
  ClassDB::bind_method(D_METHOD("master_gain_db"), &OpenALBackend::master_gain_db);
  ClassDB::bind_method(D_METHOD("get_source_gain_db", "source_handle"), &OpenALBackend::get_source_gain_db);
  // The same function SteamAudioBackend binds: one distance law for both backends.
  ClassDB::bind_static_method("OpenALBackend", D_METHOD("attenuation_db_at", "distance"), &attenuation_db_at);
  ClassDB::bind_method(D_METHOD("get_available_hrtfs"), &OpenALBackend::get_available_hrtfs);
  ClassDB::bind_method(D_METHOD("is_efx_available"), &OpenALBackend::is_efx_available);
  ClassDB::bind_method(D_METHOD("get_last_error"), &OpenALBackend::get_last_error);
  ClassDB::bind_method(D_METHOD("had_error"), &OpenALBackend::had_error);
  ClassDB::bind_method(D_METHOD("clear_error"), &OpenALBackend::clear_error);
}

// What the gain law needs to work out a source's gain again when the listener or master gain
// changes, without asking OpenAL. gain_db is the script's own value, before distance and master.
struct OpenALBackend::ActiveSource {
  ALuint id = 0;
  float gain_db = 0.0f;
  Vector3 position;
};

// Owns everything listed in it, but through raw handles: destroying an Al frees nothing in OpenAL,
// so shutdown must run first.
struct OpenALBackend::Al {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::vector<ALuint> buffers;
  std::vector<ActiveSource> sources;
};

OpenALBackend::OpenALBackend() : al_(std::make_unique<Al>()) {}

// After an explicit shutdown this finds both handles null and does nothing.
OpenALBackend::~OpenALBackend() { shutdown(); }

bool OpenALBackend::ready() const { return al_->device != nullptr && al_->context != nullptr; }

// OpenAL's current context is process-wide: each object makes its own current before its calls, so a
// second backend (or the shutdown of one) never redirects this one's calls. An error still pending from
// an earlier unchecked call is read off here, so each check reports only what its own calls raised.
void OpenALBackend::begin_al_calls() const {
  // Needs a live context: with a null one it would take the current context away from whoever has
  // it. Callers therefore test ready() first. Comparing first skips the switch when this context
  // is already current.
  if (alcGetCurrentContext() != al_->context) alcMakeContextCurrent(al_->context);
  alGetError();
}

// Opens the default playback device with one context. Each failing step undoes the ones before it,
// so the object ends with both handles or neither and initialise may be tried again. A call while
// a device is open fails and leaves that device as it was.
bool OpenALBackend::initialise(bool want_hrtf) {
  if (al_->device != nullptr) {
    report_error("already initialised");
    return false;
  }
  last_error_ = String();
  had_error_ = false;
  // Kept even when opening fails, so get_status can still report what was asked for.
  want_hrtf_ = want_hrtf;

  al_->device = alcOpenDevice(nullptr);
  if (al_->device == nullptr) {
    report_error("alcOpenDevice failed: no audio device available");
    return false;
  }
  // Key and value pairs closed by a 0. The HRTF entry is only a request the device may deny, which
  // is why get_status reads the real state back.
  const ALCint attributes[] = {ALC_HRTF_SOFT, want_hrtf ? ALC_TRUE : ALC_FALSE, 0};
  al_->context = alcCreateContext(al_->device, attributes);
  if (al_->context == nullptr) {
    report_error("alcCreateContext failed");
    alcCloseDevice(al_->device);
    al_->device = nullptr;
    return false;
  }
  if (alcMakeContextCurrent(al_->context) != ALC_TRUE) {
    report_error("alcMakeContextCurrent failed");
    // The context goes before the device it was made on, the same order as in shutdown.
    alcDestroyContext(al_->context);
    alcCloseDevice(al_->device);
    al_->context = nullptr;
    al_->device = nullptr;
    return false;
  }
  // Every source has roll-off 0, so this model never attenuates; the gain law does.
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  // A failure here is recorded but does not fail initialise: with roll-off 0 the model's gain is 1
  // / (1 + 0 x (d - 1)) = 1 at any distance d.
  check_al_error("alDistanceModel");
  efx_available_ = alcIsExtensionPresent(al_->device, "ALC_EXT_EFX") == ALC_TRUE;
  return true;
}

// Tears down in order of dependence: sources, buffers, context, device. May be called repeatedly.
// The master gain and the distance law switch are kept and apply to sounds played after the next
// initialise.
void OpenALBackend::shutdown() {
  if (al_->device == nullptr && al_->context == nullptr) return;
  begin_al_calls();
  if (!al_->sources.empty()) {
    std::vector<ALuint> names;
    names.reserve(al_->sources.size());
    for (const ActiveSource& s : al_->sources) names.push_back(s.id);
    alSourceStopv(static_cast<ALsizei>(names.size()), names.data());
    alDeleteSources(static_cast<ALsizei>(names.size()), names.data());
    al_->sources.clear();
  }
  // OpenAL refuses to delete a buffer that a source still uses, and one refusal makes the call
  // delete none of the list, so the sources have to be gone by now.
  if (!al_->buffers.empty()) {
    alDeleteBuffers(static_cast<ALsizei>(al_->buffers.size()), al_->buffers.data());
    al_->buffers.clear();
  }
  // A context must not be current when it is destroyed. Another backend is not harmed by this: its
  // next begin_al_calls makes its own context current again.
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(al_->context);
  al_->context = nullptr;
  alcCloseDevice(al_->device);
  al_->device = nullptr;
}

bool OpenALBackend::is_initialised() const { return ready(); }

// Before initialise the dictionary holds only four keys: initialised, hrtf_requested, hrtf_enabled
// and hrtf_status. Scripts must not count on the others until initialised is true.
Dictionary OpenALBackend::get_status() const {
  Dictionary status;
  status["initialised"] = ready();
  status["hrtf_requested"] = want_hrtf_;
  if (!ready()) {
    status["hrtf_enabled"] = false;
    status["hrtf_status"] = "not initialised";
    return status;
  }
  // The alc queries name their device, but alGetString for vendor and version reads whichever
  // context is current.
  begin_al_calls();
  status["device"] = text_or(alcGetString(al_->device, ALC_ALL_DEVICES_SPECIFIER), "unknown");
  status["hrtf_enabled"] = device_integer(al_->device, ALC_HRTF_SOFT, 0) == 1;
  status["hrtf_status"] = hrtf_status_text(device_integer(al_->device, ALC_HRTF_STATUS_SOFT, kHrtfStatusUnanswered));
  status["hrtf_name"] = text_or(alcGetString(al_->device, ALC_HRTF_SPECIFIER_SOFT), "none");
  status["mix_rate"] = static_cast<int>(device_integer(al_->device, ALC_FREQUENCY, 0));
  // The mode is asked for only where the extension exists, so audio_mix_channels and
  // audio_output_mode can be absent even when initialised.
  if (alcIsExtensionPresent(al_->device, "ALC_SOFT_output_mode") == ALC_TRUE) {
    if (const OutputMode* mode = find_output_mode(device_integer(al_->device, ALC_OUTPUT_MODE_SOFT, 0))) {
      status["audio_mix_channels"] = mode->channels;
      status["audio_output_mode"] = mode->name;
    }
  }
  status["audio_backend"] = "openal";
  status["buffers"] = static_cast<int>(al_->buffers.size());
  status["sources"] = static_cast<int>(al_->sources.size());
  status["distance_law"] = distance_law_;
  status["master_gain_db"] = master_gain_db_;
  status["efx_available"] = efx_available_;
  status["vendor"] = text_or(alGetString(AL_VENDOR), "unknown");
  status["version"] = text_or(alGetString(AL_VERSION), "unknown");
  return status;
}

// Checks the clip, then has OpenAL copy the bytes, so the script may drop its array afterwards.
// The buffer can serve many play calls and lives until destroy_buffer or shutdown.
int OpenALBackend::create_buffer(PackedByteArray pcm, int mix_rate, bool stereo, int bits_per_sample) {
  if (!require_initialised("create_buffer")) return 0;
  if (const char* problem = clip_format_problem(static_cast<size_t>(pcm.size()), mix_rate, bits_per_sample)) {
    report_error(problem);
    return 0;
  }
  // ALsizei is a signed 32-bit int, so above 2,147,483,647 bytes the cast below could not hold the
  // size.
  if (pcm.size() > std::numeric_limits<ALsizei>::max()) {
    report_error("create_buffer: sample data too large");
    return 0;
  }
  begin_al_calls();
  ALuint name = 0;
  alGenBuffers(1, &name);
  if (!check_al_error("alGenBuffers")) return 0;
  // OpenAL takes the bytes as they are (8-bit unsigned, 16-bit signed little-endian, interleaved)
  // and refuses a byte count that is not a whole number of frames.
  const ALenum format = kFirstPcmFormat + (stereo ? 2 : 0) + (bits_per_sample == 16 ? 1 : 0);
  alBufferData(name, format, pcm.ptr(), static_cast<ALsizei>(pcm.size()), mix_rate);
  if (!check_al_error("alBufferData")) {
    // The name exists but is not listed yet, so shutdown would not find it; it has to be deleted
    // here.
    alDeleteBuffers(1, &name);
    return 0;
  }
  al_->buffers.push_back(name);
  return script_handle(name);
}

// Ids not in the list, such as one already destroyed, are ignored without an error.
void OpenALBackend::destroy_buffer(int buffer_id) {
  if (!ready() || buffer_id == 0) return;
  const ALuint name = al_name(buffer_id);
  auto it = std::find(al_->buffers.begin(), al_->buffers.end(), name);
  if (it == al_->buffers.end()) return;
  begin_al_calls();
  alDeleteBuffers(1, &name);
  // A buffer still attached to a source is refused; it stays listed so a later destroy_buffer
  // (once the source is gone) or shutdown frees it.
  if (check_al_error("alDeleteBuffers")) al_->buffers.erase(it);
}

// Builds a source, sets it up, starts it, and lists it only once it has started; each failure
// before that deletes the source, so none is left unlisted. The handle stays valid after the sound
// ends, until the source is reaped or stopped.
int OpenALBackend::play(int buffer_id, Vector3 position, float gain_db, float pitch, bool looping) {
  if (!require_initialised("play")) return 0;
  // OpenAL accepts buffer 0 as "no buffer" and would raise no error, so it is refused here. Other
  // bad ids are caught by the configure check.
  if (buffer_id == 0) {
    report_error("play: invalid buffer");
    return 0;
  }
  begin_al_calls();
  ALuint name = 0;
  alGenSources(1, &name);
  if (!check_al_error("alGenSources")) return 0;
  alSourcei(name, AL_BUFFER, static_cast<ALint>(buffer_id));
  // OpenAL pans mono buffers by position; a stereo clip keeps its own left and right, and distance
  // reaches it only through the gain law.
  alSource3f(name, AL_POSITION, position.x, position.y, position.z);
  alSourcef(name, AL_PITCH, pitch_or_default(pitch));
  alSourcei(name, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
  alSourcef(name, AL_ROLLOFF_FACTOR, 0.0f);
  // Positions are in world space, the same as set_listener's, not offsets from the listener.
  alSourcei(name, AL_SOURCE_RELATIVE, AL_FALSE);
  alSourcef(name, AL_MAX_GAIN, kLoudestSourceGain);
  // OpenAL holds the first error until it is read, so one check covers all the settings above.
  if (!check_al_error("configure source")) {
    alDeleteSources(1, &name);
    return 0;
  }
  const ActiveSource source{name, gain_db, position};
  // Set before the start, or the sound would begin at OpenAL's default gain of 1 and then jump.
  apply_gain_law(source);
  alSourcePlay(name);
  if (!check_al_error("alSourcePlay")) {
    alDeleteSources(1, &name);
    return 0;
  }
  al_->sources.push_back(source);
  return script_handle(name);
}

// The position goes to two places: OpenAL pans by it, and the listed copy feeds the distance law.
// A handle no longer listed still reaches OpenAL, which reports it as an invalid name, whereas
// set_source_gain_db ignores it quietly.
void OpenALBackend::set_source_position(int source_handle, Vector3 position) {
  if (!ready() || source_handle == 0) return;
  begin_al_calls();
  alSource3f(al_name(source_handle), AL_POSITION, position.x, position.y, position.z);
  if (ActiveSource* source = find_source(source_handle)) {
    source->position = position;
    apply_gain_law(*source);
  }
  check_al_error("set_source_position");
}

void OpenALBackend::set_source_gain_db(int source_handle, float gain_db) {
  if (!ready() || source_handle == 0) return;
  ActiveSource* source = find_source(source_handle);
  if (source == nullptr) return;
  begin_al_calls();
  source->gain_db = gain_db;
  apply_gain_law(*source);
  check_al_error("set_source_gain_db");
}

void OpenALBackend::set_source_pitch(int source_handle, float pitch) {
  if (!ready() || source_handle == 0) return;
  begin_al_calls();
  alSourcef(al_name(source_handle), AL_PITCH, pitch_or_default(pitch));
  check_al_error("alSourcef AL_PITCH");
}

// Deletes the source, so the handle is dead afterwards. An unlisted handle returns early, which
// lets a script stop a sound that reap_finished has already removed.
void OpenALBackend::stop(int source_handle) {
  if (!ready() || source_handle == 0) return;
  if (find_source(source_handle) == nullptr) return;
  begin_al_calls();
  const ALuint name = al_name(source_handle);
  alSourceStop(name);
  alDeleteSources(1, &name);
  check_al_error("stop");
  forget_source(name);
}

bool OpenALBackend::is_playing(int source_handle) const {
  if (!ready() || source_handle == 0) return false;
  begin_al_calls();
  ALint state = 0;
  // For an unknown handle state stays 0, which is not AL_PLAYING, so the answer is false. The
  // error this raises is read off by the next begin_al_calls.
  alGetSourcei(al_name(source_handle), AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

// Deletes sources that have played out and returns how many. Scripts need to call it now and then,
// because nothing else removes a sound that ended by itself. A looping source does not end and
// waits for stop.
int OpenALBackend::reap_finished() {
  if (!ready() || al_->sources.empty()) return 0;
  begin_al_calls();
  int removed = 0;
  // Runs from the back because erasing shifts later entries down: of three entries, erasing index
  // 1 moves the last from 2 to 1, and it has been looked at already.
  for (size_t i = al_->sources.size(); i-- > 0;) {
    ALint state = 0;
    alGetSourcei(al_->sources[i].id, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_PAUSED) continue;
    alDeleteSources(1, &al_->sources[i].id);
    al_->sources.erase(al_->sources.begin() + static_cast<std::ptrdiff_t>(i));
    ++removed;
  }
  if (removed > 0) check_al_error("reap_finished");
  return removed;
}

// Counts listed sources, including those that have finished but are not reaped yet.
int OpenALBackend::active_source_count() const { return static_cast<int>(al_->sources.size()); }

void OpenALBackend::set_listener(Vector3 position, Vector3 forward, Vector3 up) {
  if (!ready()) return;
  begin_al_calls();
  // Must be stored before apply_gain_law_to_all, which measures each distance from it.
  listener_position_ = position;
  alListener3f(AL_POSITION, position.x, position.y, position.z);
  // AL_ORIENTATION takes six floats, forward first and then up.
  const ALfloat orientation[] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
  alListenerfv(AL_ORIENTATION, orientation);
  apply_gain_law_to_all();
  check_al_error("set_listener");
}

// Works before initialise too: the switch is kept, and play reads it for each new source.
void OpenALBackend::set_distance_law_enabled(bool enabled) {
  distance_law_ = enabled;
  if (!ready()) return;
  begin_al_calls();
  apply_gain_law_to_all();
}

bool OpenALBackend::is_distance_law_enabled() const { return distance_law_; }

void OpenALBackend::set_master_gain_db(float db) {
  master_gain_db_ = db;
  if (!ready()) return;
  begin_al_calls();
  apply_gain_law_to_all();
}

float OpenALBackend::master_gain_db() const { return master_gain_db_; }

// The gain with distance but without the master gain, worked out from the listed values with no
// call to OpenAL. An unlisted handle gives minus infinity.
float OpenALBackend::get_source_gain_db(int source_handle) const {
  const ActiveSource* source = find_source(source_handle);
  if (source == nullptr) return -std::numeric_limits<float>::infinity();
  return floor_at_silence_db(source_db_before_master(*source));
}

Array OpenALBackend::get_available_hrtfs() const {
  Array names;
  if (!ready()) return names;
  // An extension function, looked up at run time; where the device lacks it the list is empty and
  // no error is reported.
  auto get_stringi =
      reinterpret_cast<LPALCGETSTRINGISOFT>(alcGetProcAddress(al_->device, "alcGetStringiSOFT"));
  if (get_stringi == nullptr) return names;
  const ALCint count = device_integer(al_->device, ALC_NUM_HRTF_SPECIFIERS_SOFT, 0);
  for (ALCint i = 0; i < count; ++i) names.push_back(text_or(get_stringi(al_->device, ALC_HRTF_SPECIFIER_SOFT, i), "?"));
  return names;
}

bool OpenALBackend::is_efx_available() const { return efx_available_; }

// The message outlives later successful calls; it goes only with clear_error or a fresh
// initialise.
String OpenALBackend::get_last_error() const { return last_error_; }

bool OpenALBackend::had_error() const { return had_error_; }

void OpenALBackend::clear_error() {
  last_error_ = String();
  had_error_ = false;
}

// For the methods that return an id, where a script must learn why it got 0. The other calls on a
// closed backend simply do nothing.
bool OpenALBackend::require_initialised(const char* method) {
  if (ready()) return true;
  report_error(String(method) + ": not initialised");
  return false;
}

// Reading the error also clears it, so each failure is reported once. The context has to be
// current.
bool OpenALBackend::check_al_error(const char* operation) {
  const ALenum error = alGetError();
  if (error == AL_NO_ERROR) return true;
  report_error(String(operation) + ": " + al_error_name(error));
  return false;
}

void OpenALBackend::report_error(const String& message) {
  last_error_ = message;
  had_error_ = true;
  ERR_PRINT(kErrorPrefix + message);
}

// Decibels add where linear gains would multiply. With an own gain of -6 dB and a distance law
// giving -12 dB this returns -18 dB; a master gain of +3 dB then makes it -15 dB in
// apply_gain_law.
float OpenALBackend::source_db_before_master(const ActiveSource& source) const {
  float db = source.gain_db;
  if (distance_law_) db += attenuation_db_at(distance_between(listener_position_, source.position));
  return db;
}

// The caller has made this object's context current; the caller's check covers the call.
void OpenALBackend::apply_gain_law(const ActiveSource& source) const {
  const float db = floor_at_silence_db(master_gain_db_ + source_db_before_master(source));
  alSourcef(source.id, AL_GAIN, linear_gain_from_db(db));
}

void OpenALBackend::apply_gain_law_to_all() const {
  for (const ActiveSource& source : al_->sources) apply_gain_law(source);
}

// The pointer leads into the sources vector, so it must not be kept across a play, stop or
// reap_finished.
OpenALBackend::ActiveSource* OpenALBackend::find_source(int source_handle) {
  for (ActiveSource& s : al_->sources)
    if (s.id == al_name(source_handle)) return &s;
  return nullptr;
}

const OpenALBackend::ActiveSource* OpenALBackend::find_source(int source_handle) const {
  // Shares the one search; the result goes back as a pointer to const, so nothing is changed
  // through it.
  return const_cast<OpenALBackend*>(this)->find_source(source_handle);
}

void OpenALBackend::forget_source(unsigned int id) {
  for (auto it = al_->sources.begin(); it != al_->sources.end(); ++it) {
    if (it->id == id) {
      al_->sources.erase(it);
      // Erasing invalidates the iterator, so the loop must end here.
      return;
    }
  }
}

}  // namespace quillmere
