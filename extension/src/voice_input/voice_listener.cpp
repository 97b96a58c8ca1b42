/*
 * Records an utterance, or takes one from the scripts, and turns it into text with a speech
 * library loaded at run time. open loads the library and starts a thread that loads the model.
 * start lets the device callback fill the sample buffer; stop closes the device and gives the
 * samples to a new thread, which first joins the one before it. The scripts then poll state and
 * collect the words with take_text. That chain of joins lets one worker at a time use the speech
 * context, so it needs no lock.
 */
#include "voice_input/voice_listener.h"

#include "voice_input/capture_device.h"

#include <miniaudio.h>
#include <whisper.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/library_function.h"
#include "common/processor_features.h"
#include "common/sized_thread.h"
#include "common/utf8_text.h"
#include "voice_input/speech_library_texts.h"
#include "voice_input/utterance_buffer.h"

using namespace godot;

namespace quillmere {

namespace {

constexpr ma_uint32 kCaptureRate = 16000;
constexpr ma_uint32 kCaptureChannels = 1;
constexpr size_t kShortestUtterance = 4000;  // 0.25 s: anything shorter is taken as no words at all
constexpr size_t kPaddedUtterance = 17600;   // 1.1 s: whisper does not work out less than a second
constexpr int kDefaultThreads = 4;
// The stack of the listener's own thread: four times what the speech library was tested to need on
// it with the longest prompt it is given (1 MiB, a new thread's default on Windows).
constexpr size_t kWorkerStack = 4u << 20;
constexpr const char* kDefaultLanguage = "auto";
constexpr const char16_t* kWhisperFile = u"whisper.dll";
constexpr const char16_t* kBackendFile = u"ggml-cpu.dll";
constexpr const char* kBackendFeaturePrefix = "ggml_cpu_has_";

// The numbers the scripts read through state. kWorking bars start and hear until the transcription
// ends; take_text turns kTextReady back to kIdle; kFailed stays until the next start or hear that
// succeeds.
enum ListenState : int { kIdle = 0, kListening = 1, kWorking = 2, kTextReady = 3, kFailed = -1 };

constexpr const char* kLibraryNotOpen = "the voice library is not open";
constexpr const char* kStillWorking = "still working out the last words";
constexpr const char* kMicrophoneNotOpened = "the microphone could not be opened";
constexpr const char* kMicrophoneNotStarted = "the microphone could not be started";
constexpr const char* kModelNotLoaded = "the voice model could not be loaded";
constexpr const char* kWordsNotWorkedOut = "the words could not be worked out";
constexpr const char* kUnexpectedLibrary = "that whisper.dll is not the one the game expects";

// The library's functions, looked up by name in the loaded whisper.dll (never linked).
struct WhisperEntryPoints {
  // decltype does not evaluate its operand, so naming the header's functions here makes no
  // link-time reference to them.
  decltype(&whisper_context_default_params) context_default_params = nullptr;
  decltype(&whisper_init_from_file_with_params) init_from_file_with_params = nullptr;
  decltype(&whisper_full_default_params) full_default_params = nullptr;
  decltype(&whisper_full) full = nullptr;
  decltype(&whisper_full_n_segments) full_n_segments = nullptr;
  decltype(&whisper_full_get_segment_text) full_get_segment_text = nullptr;
  decltype(&whisper_free) free = nullptr;
  decltype(&whisper_log_set) log_set = nullptr;  // optional
};

// Passing null to whisper_log_set would bring back its default printing to stderr, so dropping the
// lines takes a real function that does nothing.
void discard_whisper_log(enum ggml_log_level, const char*, void*) {}

}  // namespace

// The capture callback and the workers hold plain pointers to this state, so it must outlive them;
// the destructor closes the device and joins the worker first.
struct ListenerState {
  HMODULE library = nullptr;
  WhisperEntryPoints whisper;
  // Made on a worker and kept between utterances, so a model that has loaded is not loaded again.
  whisper_context* speech_context = nullptr;
  ma_device device{};
  bool device_open = false;
  ma_context context{};
  bool context_open = false;
  String device_name;
  std::string model_path;
  int threads = kDefaultThreads;
  std::atomic<int> listen_state{kIdle};
  std::atomic<int> work_ms{0};
  std::mutex lock;  // guards samples (outside the capture thread), text and last_error
  UtteranceBuffer samples;
  std::string text;
  std::string last_error;
  SizedThread worker;
};

namespace {

// What a transcription thread owns: the utterance settings and the thread it must wait for.
struct TranscriptionJob {
  ListenerState* state = nullptr;
  std::string language;
  std::string prompt;
  // Joined on the new thread, so that stop does not make its caller wait for the older work.
  SizedThread previous;
};

// Leaves listen_state alone, unlike finish, so a refused call does not disturb work in progress.
void report_error(ListenerState& s, const std::string& message) {
  std::lock_guard<std::mutex> hold(s.lock);
  s.last_error = message;
}

// Under the lock, so that take_text never sees the new state with the old text or the reverse.
void finish(ListenerState& s, int final_state, const std::string* text, const char* message) {
  std::lock_guard<std::mutex> hold(s.lock);
  // A null text or message leaves the stored one as it was.
  if (text) s.text = *text;
  if (message) s.last_error = message;
  s.listen_state.exchange(final_state, std::memory_order_acq_rel);
}


FeatureList utf8_list(const PackedStringArray& names) {
  FeatureList list;
  const int64_t count = names.size();
  for (int64_t i = 0; i < count; ++i) list.push_back(utf8_of(names[i]));
  return list;
}

// The flags make this a no-op when nothing is open, and let it undo a half-made set-up. The device
// goes before the context because it may have been opened through it.
void close_capture(ListenerState& s) {
  if (s.device_open) {
    ma_device_uninit(&s.device);  // also ends the device thread: no callback runs after this
    s.device_open = false;
  }
  if (s.context_open) {
    ma_context_uninit(&s.context);
    s.context_open = false;
  }
}

void join_worker(ListenerState& s) { s.worker.join(); }

// ---- the capture thread ----

void listen_callback(ma_device* device, void*, const void* input, ma_uint32 frames) {
  if (!input) return;
  auto* s = static_cast<ListenerState*>(device->pUserData);
  s->samples.append(static_cast<const float*>(input), frames * kCaptureChannels);
}

// ---- opening the library ----

// The folder as the scripts gave it, ending in a separator.
std::string folder_with_separator(const std::string& folder) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder;
  return folder + "/";
}

HMODULE load_from(const std::string& dir, const char16_t* file) {
  const Char16String folder = string_from_utf8(dir).utf16();  // the folder is UTF-8 text
  std::u16string path(folder.get_data(), static_cast<size_t>(folder.length()));
  path += file;
  // The scripts may write the folder with forward slashes, while LoadLibraryExW wants backslashes
  // in a path.
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  // The flag makes Windows search the file's own folder for the libraries it depends on, in place
  // of the program's folder. Its behaviour is defined for full paths only.
  return LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The function type is deduced from the slot, so the looked-up pointer and the place it is stored
// in cannot disagree.
template <typename F>
void look_up(HMODULE library, const char* name, F& slot) {
  slot = library_function<F>(library, name);
}

// Every slot is filled before the verdict. log_set is left out of the test, so a library without
// it is still accepted.
bool look_up_whisper(HMODULE library, WhisperEntryPoints& w) {
  look_up(library, "whisper_context_default_params", w.context_default_params);
  look_up(library, "whisper_init_from_file_with_params", w.init_from_file_with_params);
  look_up(library, "whisper_full_default_params", w.full_default_params);
  look_up(library, "whisper_full", w.full);
  look_up(library, "whisper_full_n_segments", w.full_n_segments);
  look_up(library, "whisper_full_get_segment_text", w.full_get_segment_text);
  look_up(library, "whisper_free", w.free);
  look_up(library, "whisper_log_set", w.log_set);
  return w.context_default_params && w.init_from_file_with_params && w.full_default_params && w.full &&
         w.full_n_segments && w.full_get_segment_text && w.free;
}

// The instruction sets the processor back end was built for, by its own answers.
FeatureList backend_needs(HMODULE backend) {
  FeatureList needs;
  if (!backend) return needs;
  for (const char* name : kProcessorFeatureTable) {
    using HasFeature = int (*)();
    // An entry named avx2 would be asked for as ggml_cpu_has_avx2. An export that is not there
    // counts as a feature not needed.
    const std::string export_name = std::string(kBackendFeaturePrefix) + name;
    auto query = library_function<HasFeature>(backend, export_name.c_str());
    if (query && query() != 0) needs.emplace_back(name);
  }
  return needs;
}

// Empty when the processor offers everything the back end in dir was built for; else the missing names.
std::string processor_shortfall(const std::string& dir) {
  HMODULE backend = load_from(dir, kBackendFile);  // a folder without it asks for nothing
  const std::string missing = missing_features(backend_needs(backend), processor_features_of_this_machine());
  // Freed only after its functions have been called. Windows counts loads, so this undoes just the
  // load made here.
  if (backend) FreeLibrary(backend);
  return missing;
}

// Other bytes pass unchanged: avx512_vnni becomes AVX512_VNNI.
std::string upper_case_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// ---- the extra threads ----

bool load_model(ListenerState& s) {
  // After a failed load the context is still null, so the next utterance tries again.
  if (s.speech_context) return true;
  if (!model_path_fits(s.model_path)) return false;  // no file the library could open safely
  whisper_context_params params = s.whisper.context_default_params();
  params.use_gpu = false;
  s.speech_context = s.whisper.init_from_file_with_params(s.model_path.c_str(), params);
  return s.speech_context != nullptr;
}

// A failure here sets the error but not kFailed: recording can still go on, and transcribe repeats
// the load before it gives up.
void model_loader(ListenerState* s) {
  if (!load_model(*s)) report_error(*s, kModelNotLoaded);
}

// Moving the samples out keeps the lock short; recognition then runs on a buffer that no other
// thread can reach.
std::vector<float> take_utterance(ListenerState& s) {
  std::lock_guard<std::mutex> hold(s.lock);
  return s.samples.take();
}

// The result holds raw pointers into the job's prompt and language, so the job must stay alive and
// unchanged until whisper_full returns.
whisper_full_params recognition_parameters(const ListenerState& s, const TranscriptionJob& job) {
  whisper_full_params p = s.whisper.full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = s.threads;
  p.translate = false;
  // Each utterance is decoded by itself, without the text of the one before as its context.
  p.no_context = true;
  p.no_timestamps = true;
  // The buffer's cap of 30 s equals whisper's audio window, so one segment can cover the whole
  // utterance.
  p.single_segment = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.initial_prompt = job.prompt.empty() ? nullptr : job.prompt.c_str();  // already cut to what it can use
  p.language = job.language.c_str();
  p.suppress_blank = true;
  return p;
}

// Copies the segments, since their strings belong to the speech context. They are joined with
// nothing between them, and a null one is skipped.
std::string segment_texts(const ListenerState& s) {
  std::string text;
  const int segments = s.whisper.full_n_segments(s.speech_context);
  for (int i = 0; i < segments; ++i)
    if (const char* segment = s.whisper.full_get_segment_text(s.speech_context, i)) text += segment;
  return text;
}

// Each return below comes after a call to finish, which takes the state out of kWorking. A new way
// out must do the same, or start and hear would go on refusing.
void transcribe(TranscriptionJob& job) {
  ListenerState& s = *job.state;
  job.previous.join();  // the model load or the utterance before
  // Taken after the join, so waiting for the thread before is not counted; a model load made
  // further down is.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<float> utterance = take_utterance(s);
  // 3999 samples end as kTextReady with empty text, not as a failure. 4000 go on and are filled up
  // with silence to 17600.
  if (utterance.size() < kShortestUtterance) {
    const std::string nothing;
    finish(s, kTextReady, &nothing, nullptr);
    return;
  }
  if (utterance.size() < kPaddedUtterance) utterance.resize(kPaddedUtterance, 0.0f);
  if (!load_model(s)) {
    finish(s, kFailed, nullptr, kModelNotLoaded);
    return;
  }
  const whisper_full_params params = recognition_parameters(s, job);
  if (s.whisper.full(s.speech_context, params, utterance.data(), static_cast<int>(utterance.size())) != 0) {
    finish(s, kFailed, nullptr, kWordsNotWorkedOut);
    return;
  }
  const std::string text = segment_texts(s);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  // Stored before finish, so a script that sees kTextReady also reads the time of this utterance.
  s.work_ms.exchange(static_cast<int>(elapsed.count()), std::memory_order_acq_rel);
  finish(s, kTextReady, &text, nullptr);
}

// Hands the utterance to a new transcription thread, which first waits for the thread it replaces.
void begin_transcription(ListenerState& s, const String& language, const String& prompt) {
  // Set before the thread starts: a quick thread could otherwise finish first and have its result
  // overwritten with kWorking.
  s.listen_state.exchange(kWorking, std::memory_order_acq_rel);
  // Shared by this function and the thread, so that the previous worker can be taken back from the
  // job if no thread starts.
  auto job = std::make_shared<TranscriptionJob>();
  job->state = &s;
  job->language = language.is_empty() ? std::string(kDefaultLanguage) : loggable_language(utf8_of(language));
  job->prompt = usable_prompt(utf8_of(prompt));
  job->previous = std::move(s.worker);
  s.worker = SizedThread::start(kWorkerStack, [job] { transcribe(*job); });
  if (s.worker.joinable()) return;
  // No thread to be had: the utterance is given up, and the thread it would have waited for stays.
  s.worker = std::move(job->previous);
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.samples.clear();
  }
  // finish takes the same non-recursive mutex, so the block above has to release it first.
  finish(s, kFailed, nullptr, kWordsNotWorkedOut);
}

// ---- capture device ----

}  // namespace

void VoiceListener::_bind_methods() {
  ClassDB::bind_method(D_METHOD("open", "folder", "model", "threads"), &VoiceListener::open);
  ClassDB::bind_method(D_METHOD("set_device", "name"), &VoiceListener::set_device);
  ClassDB::bind_method(D_METHOD("is_open"), &VoiceListener::is_open);
  ClassDB::bind_method(D_METHOD("start"), &VoiceListener::start);
  ClassDB::bind_method(D_METHOD("stop", "language", "prompt"), &VoiceListener::stop);
  ClassDB::bind_method(D_METHOD("cancel"), &VoiceListener::cancel);
  ClassDB::bind_method(D_METHOD("hear", "samples", "language", "prompt"), &VoiceListener::hear);
  ClassDB::bind_method(D_METHOD("state"), &VoiceListener::state);
  ClassDB::bind_method(D_METHOD("take_text"), &VoiceListener::take_text);
  ClassDB::bind_method(D_METHOD("last_error"), &VoiceListener::last_error);
  ClassDB::bind_method(D_METHOD("heard_s"), &VoiceListener::heard_s);
  ClassDB::bind_method(D_METHOD("last_ms"), &VoiceListener::last_ms);
  ClassDB::bind_static_method("VoiceListener", D_METHOD("processor_features"), &VoiceListener::processor_features);
  ClassDB::bind_static_method("VoiceListener", D_METHOD("processor_lacks", "needs", "has"),
                              &VoiceListener::processor_lacks);
}

VoiceListener::VoiceListener() : state_(std::make_unique<ListenerState>()) {}

// The order matters: cancel ends the capture callbacks, the join ends the last use of the speech
// context, and then the context can be freed.
VoiceListener::~VoiceListener() {
  cancel();
  join_worker(*state_);  // the latest thread has itself waited for every earlier one
  if (state_->speech_context) state_->whisper.free(state_->speech_context);
  // whisper.dll stays loaded: other listeners of the process may still use it.
}

// Once a library is open, further calls return true and ignore their arguments. The state's
// library fields are set after all the checks, so a failed call leaves the listener closed and can
// be repeated.
bool VoiceListener::open(String folder, String model, int threads) {
  ListenerState& s = *state_;
  if (s.library) return true;
  const std::string dir = folder_with_separator(utf8_of(folder));
  HMODULE library = load_from(dir, kWhisperFile);
  if (!library) {
    // Read at once, before another system call can replace the code.
    const DWORD code = GetLastError();
    report_error(s, "whisper.dll could not be opened in " + dir + " (error " + std::to_string(code) + ")");
    return false;
  }
  WhisperEntryPoints whisper;
  if (!look_up_whisper(library, whisper)) {
    report_error(s, kUnexpectedLibrary);
    FreeLibrary(library);
    return false;
  }
  // An instruction the processor lacks would end the process, so this comes before the model is
  // loaded or any speech is worked out.
  const std::string missing = processor_shortfall(dir);
  if (!missing.empty()) {
    report_error(s, "this computer's processor is too old for voice typing (it has no " + upper_case_ascii(missing) + ")");
    FreeLibrary(library);
    return false;
  }
  if (whisper.log_set) whisper.log_set(discard_whisper_log, nullptr);
  s.library = library;
  s.whisper = whisper;
  s.model_path = utf8_of(model);
  // A count below 1 becomes 4 before the processor limit is applied.
  s.threads = at_most_logical_processors(threads >= 1 ? threads : kDefaultThreads);
  join_worker(s);
  // The loader reads the entry points and the model path without a lock, so both are set before it
  // starts.
  s.worker = SizedThread::start(kWorkerStack, [&s] { model_loader(&s); });
  // Without a thread the model loads with the first utterance, which tries again on its own.
  return true;
}

// Read by the next start; a capture already running keeps its device. An empty or unmatched name
// means the default device.
void VoiceListener::set_device(String name) { state_->device_name = name; }

bool VoiceListener::is_open() const { return state_->library != nullptr; }

// Refused while kWorking, because the transcription may not have taken its samples yet and begin
// would reset them. From the other states it starts afresh, and text that was not collected is
// dropped.
bool VoiceListener::start() {
  ListenerState& s = *state_;
  if (!s.library) {
    report_error(s, kLibraryNotOpen);
    return false;
  }
  if (s.listen_state.load(std::memory_order_acquire) == kWorking) {
    report_error(s, kStillWorking);
    return false;
  }
  // append takes no lock, so an older capture must have ended before begin resets the buffer.
  close_capture(s);
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.samples.begin();
    s.text.clear();
    s.last_error.clear();
  }
  ma_device_config config = float_capture_config(kCaptureChannels, kCaptureRate, listen_callback, &s);
  // config points at this local, so it must live until ma_device_init returns.
  ma_device_id chosen{};
  if (open_context_for_capture_device(s.context, utf8_of(s.device_name), chosen)) {
    config.capture.pDeviceID = &chosen;
    s.context_open = true;
  }
  // With a null context miniaudio makes one of its own, which goes away with the device.
  if (ma_device_init(s.context_open ? &s.context : nullptr, &config, &s.device) != MA_SUCCESS) {
    close_capture(s);
    report_error(s, kMicrophoneNotOpened);
    return false;
  }
  // Set only after the device exists, so close_capture does not uninitialise one that failed to
  // open.
  s.device_open = true;
  if (ma_device_start(&s.device) != MA_SUCCESS) {
    close_capture(s);
    report_error(s, kMicrophoneNotStarted);
    return false;
  }
  s.listen_state.exchange(kListening, std::memory_order_acq_rel);
  return true;
}

bool VoiceListener::stop(String language, String prompt) {
  ListenerState& s = *state_;
  if (s.listen_state.load(std::memory_order_acquire) != kListening) return false;
  // Once the device thread has ended, the sample count is final and the worker can take the
  // buffer.
  close_capture(s);
  begin_transcription(s, language, prompt);
  return true;
}

// Gives up a recording only. A transcription under way runs on, and text waiting to be collected
// stays.
void VoiceListener::cancel() {
  ListenerState& s = *state_;
  close_capture(s);
  if (s.listen_state.load(std::memory_order_acquire) != kListening) return;
  std::lock_guard<std::mutex> hold(s.lock);
  s.samples.clear();
  s.listen_state.exchange(kIdle, std::memory_order_acq_rel);
}

// Sends the scripts' samples, read as 16 kHz mono, down the same path as a recording, keeping the
// first 30 s.
bool VoiceListener::hear(PackedFloat32Array samples, String language, String prompt) {
  ListenerState& s = *state_;
  const int now = s.listen_state.load(std::memory_order_acquire);
  if (!s.library || now == kListening || now == kWorking) return false;
  // Blocks the caller while the model is still loading.
  join_worker(s);
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.samples.assign(samples.ptr(), static_cast<size_t>(samples.size()));
  }
  // stop accepts nothing but kListening, so the state passes through it although no device is
  // open.
  s.listen_state.exchange(kListening, std::memory_order_acq_rel);
  return stop(language, prompt);
}

int VoiceListener::state() const { return state_->listen_state.load(std::memory_order_acquire); }

String VoiceListener::take_text() {
  ListenerState& s = *state_;
  std::lock_guard<std::mutex> hold(s.lock);
  const String text = string_from_utf8(s.text);
  s.text.clear();
  int ready = kTextReady;
  // Only kTextReady becomes kIdle. In the other states the exchange fails and changes nothing, so
  // a call made too early does not disturb the work.
  s.listen_state.compare_exchange_strong(ready, kIdle, std::memory_order_acq_rel);
  return text;
}

String VoiceListener::last_error() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return string_from_utf8(state_->last_error);
}

// 8000 samples read as 0.5 s. The value grows during a capture, stops at 30 and falls to 0 once
// the worker has taken the samples.
double VoiceListener::heard_s() const {
  return static_cast<double>(state_->samples.size()) / static_cast<double>(kCaptureRate);
}

// 0 until a first recognition succeeds. Utterances that fail or are too short leave the earlier
// time in place.
int VoiceListener::last_ms() const { return state_->work_ms.load(std::memory_order_acquire); }

PackedStringArray VoiceListener::processor_features() {
  PackedStringArray names;
  for (const std::string& name : processor_features_of_this_machine()) names.push_back(string_from_utf8(name));
  return names;
}

// Runs the comparison open relies on over lists the scripts supply, so it needs no open library
// and does not depend on this machine's processor.
String VoiceListener::processor_lacks(PackedStringArray needs, PackedStringArray has) {
  return string_from_utf8(missing_features(utf8_list(needs), utf8_list(has)));
}

}  // namespace quillmere
