/*
 * Runs speech synthesis on one worker thread per open speaker and passes lines and samples between
 * it and the main thread. open loads the runtime and models into a fresh engine, fills in its
 * numbers and starts the worker last; only a complete engine is installed. From then on say
 * appends to the request queue, run_worker takes one line at a time, synthesises it with the mutex
 * released and appends a result, and take_ready collects whatever has finished. The mutex guards
 * both queues and the voices. Teardown, after a failed open or in the destructor, goes through
 * release_engine, which joins the worker before freeing anything the worker uses.
 */
#include "speech_output/commentary_speaker.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <type_traits>

#include "common/sized_thread.h"
#include "common/utf8_text.h"
#include "speech_output/commentary_runtime.h"
#include "speech_output/commentary_synthesis.h"
#include "common/library_function.h"

using namespace godot;

namespace quillmere {

namespace {

constexpr const char* kRuntimeFile = "onnxruntime.dll";
// Same order as the sessions array in load_runtime, which pairs file i with session i; change both
// together.
constexpr const char* kModelFiles[] = {"duration_predictor.onnx", "text_encoder.onnx", "vector_estimator.onnx",
                                       "vocoder.onnx"};
constexpr const char* kLogId = "quillmere";
constexpr int kInterOpThreads = 1;

// Ids of every speaker in the process; only `say` touches it, always on the main thread.
int32_t request_counter = 0;

// Ends the folder with a slash so that file names can simply be appended: "C:/voice" becomes
// "C:/voice/", while "C:/voice/" stays as it is.
String folder_text_of(const String& folder) {
  const bool ends_in_slash = !folder.is_empty() && folder[folder.length() - 1] == U'/';
  return ends_in_slash ? folder : folder + "/";
}

// A file of the model folder as Windows reads it: UTF-16 with backslashes.
std::u16string windows_path(const String& folder_text, const char* file) {
  // Kept in a named variable because get_data points into it while the path is built.
  const Char16String utf16 = (folder_text + file).utf16();
  std::u16string path(utf16.get_data(), static_cast<size_t>(utf16.length()));
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

// The same file as the runtime's own file functions read it: on Windows the UTF-16 path above; on
// systems whose runtime takes UTF-8 paths, the folder text and file name with their own separators.
// A template, so that only the branch of this system's path character is compiled.
template <typename PathChar>
std::basic_string<PathChar> runtime_path_of(const String& folder_text, const char* file) {
  if constexpr (std::is_same_v<PathChar, char>) {
    return utf8_of(folder_text + file);
  } else {
    const std::u16string path = windows_path(folder_text, file);
    // Copied unit by unit, since char16_t and wchar_t are distinct types even where both are 16
    // bits wide.
    return std::basic_string<PathChar>(path.begin(), path.end());
  }
}

std::basic_string<ORTCHAR_T> runtime_path(const String& folder_text, const char* file) {
  return runtime_path_of<ORTCHAR_T>(folder_text, file);
}

// Number of elements a shape describes, which add_voice compares with the data it was given: {1,
// 50, 256} gives 12800, and an empty shape gives 1.
int64_t shape_product(const PackedInt64Array& dims) {
  uint64_t product = 1;  // unsigned: a shape whose product overflows wraps instead of being undefined
  const int64_t count = dims.size();
  const int64_t* dim = dims.ptr();
  for (int64_t i = 0; i < count; ++i) product *= static_cast<uint64_t>(dim[i]);
  return static_cast<int64_t>(product);
}

// For calls whose failure is tolerated: a non-null status belongs to the caller and would leak if
// it were merely ignored.
void drop_status(const OrtApi* api, OrtStatus* status) {
  if (status) api->ReleaseStatus(status);
}

// Copies a packed array into a vector of its element type, taken from ptr() with const stripped,
// so a PackedInt64Array yields a vector of int64_t. The engine then holds plain memory that the
// worker can read without engine types.
template <typename Packed>
auto copy_of(const Packed& values) {
  const int64_t count = values.size();
  const auto* first = values.ptr();
  return std::vector<std::remove_cv_t<std::remove_pointer_t<decltype(first)>>>(first, first + count);
}

PackedFloat32Array packed_of(const std::vector<float>& samples) {
  PackedFloat32Array packed;
  packed.resize(static_cast<int64_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), packed.ptrw());
  return packed;
}

// Worker thread body. The mutex is held while waiting and while touching the queues, but not
// during synthesis, so say and take_ready never wait for a model run. Lines are handled one at a
// time, so results come out in the order of the requests.
void run_worker(SpeakerEngine& engine) {
  std::unique_lock lock(engine.mutex);
  for (;;) {
    // The predicate is checked before sleeping, so a request queued before the worker first gets
    // here is not missed.
    engine.wake.wait(lock, [&] { return engine.stopping.load(std::memory_order_acquire) || !engine.requests.empty(); });
    if (engine.stopping.load(std::memory_order_acquire)) return;  // requests still queued are abandoned
    SpeechRequest request = std::move(engine.requests.front());
    engine.requests.pop_front();
    lock.unlock();

    SpeechResult result;
    result.id = request.id;
    const auto started = std::chrono::steady_clock::now();
    synthesize(engine, request, result.pcm, result.error);
    if (engine.stopping.load(std::memory_order_acquire)) return;  // a line cut short is not delivered
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Whole milliseconds, rounded down: 1,999,999 ns counts as 1.
    result.ms = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000);

    lock.lock();
    engine.results.push_back(std::move(result));
  }
}

// Frees exactly what exists, for an installed engine and for one that `open` gave up on half-way.
void release_engine(SpeakerEngine& engine) {
  {
    // Set under the mutex so that the flag cannot change between the worker's check of its
    // predicate and its going to sleep; otherwise the wake-up below could be lost and the join
    // would hang.
    std::lock_guard lock(engine.mutex);
    engine.stopping.store(true, std::memory_order_release);
  }
  engine.wake.notify_all();
  // The worker uses the sessions, the voices and the indexer, so it must have ended before any of
  // them go. It is not joinable when open failed before starting it.
  if (engine.worker.joinable()) engine.worker.join();
  if (const OrtApi* api = engine.ort_api) {
    for (OrtSession* session :
         {engine.duration_predictor, engine.text_encoder, engine.vector_estimator, engine.vocoder})
      if (session) api->ReleaseSession(session);
    if (engine.cpu_memory) api->ReleaseMemoryInfo(engine.cpu_memory);
    if (engine.ort_env) api->ReleaseEnv(engine.ort_env);
  }
  // Last of the runtime's parts, because the API table and the release functions called above live
  // inside this library. The handles are not reset, so an engine is released only once.
  if (engine.ort_library) FreeLibrary(engine.ort_library);
  engine.results.clear();
  engine.requests.clear();
  engine.voices.clear();
  engine.indexer.clear();
}

// Loads the runtime and its four models into `engine`; on failure `error` says why.
bool load_runtime(SpeakerEngine& engine, const String& folder_text, int threads, std::string& error) {
  const std::u16string library_path = windows_path(folder_text, kRuntimeFile);
  // The altered search path makes Windows look for the library's own dependencies beside it. That
  // flag needs an absolute path with backslashes, hence windows_path.
  engine.ort_library =
      LoadLibraryExW(reinterpret_cast<LPCWSTR>(library_path.c_str()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!engine.ort_library) {
    error = std::string(kRuntimeFile) + " was not found in " + utf8_of(folder_text);
    return false;
  }
  using GetApiBase = const OrtApiBase*(ORT_API_CALL*)();
  const auto get_api_base = library_function<GetApiBase>(engine.ort_library, "OrtGetApiBase");
  if (!get_api_base) {
    error = "that onnxruntime has no OrtGetApiBase";
    return false;
  }
  const OrtApiBase* api_base = get_api_base();
  // GetApi returns null when the runtime does not offer the requested version.
  engine.ort_api = api_base ? api_base->GetApi(kOrtApiVersion) : nullptr;
  if (!engine.ort_api) {
    error = "that onnxruntime is older than " + std::to_string(kOrtApiVersion);
    return false;
  }
  const OrtApi* api = engine.ort_api;
  OrtSessionOptions* options = nullptr;
  if (!ort_succeeded(api, api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, kLogId, &engine.ort_env), error) ||
      !ort_succeeded(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &engine.cpu_memory), error) ||
      !ort_succeeded(api, api->CreateSessionOptions(&options), error))
    return false;
  // A thread count or optimisation level the runtime refuses leaves its own default: not worth failing.
  drop_status(api, api->SetIntraOpNumThreads(options, at_most_logical_processors(threads > 1 ? threads : 1)));
  drop_status(api, api->SetInterOpNumThreads(options, kInterOpThreads));
  drop_status(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));

  OrtSession** sessions[] = {&engine.duration_predictor, &engine.text_encoder, &engine.vector_estimator,
                             &engine.vocoder};
  bool loaded = true;
  // Stops at the first model that fails, so the error names that file; sessions already created
  // stay in the engine for release_engine to free.
  for (size_t i = 0; loaded && i < std::size(kModelFiles); ++i) {
    const auto path = runtime_path(folder_text, kModelFiles[i]);
    if (!ort_succeeded(api, api->CreateSession(engine.ort_env, path.c_str(), options, sessions[i]), error)) {
      error = std::string(kModelFiles[i]) + ": " + error;
      loaded = false;
    }
  }
  // Reached whether or not the models loaded; the sessions do not need the options once they have
  // been created.
  api->ReleaseSessionOptions(options);
  return loaded;
}

}  // namespace

void CommentarySpeaker::_bind_methods() {
  ClassDB::bind_method(D_METHOD("open", "folder", "threads", "sample_rate", "base_chunk_size", "chunk_compress_factor",
                                "latent_dim", "indexer"),
                       &CommentarySpeaker::open);
  ClassDB::bind_method(D_METHOD("is_open"), &CommentarySpeaker::is_open);
  ClassDB::bind_method(D_METHOD("sample_rate"), &CommentarySpeaker::sample_rate);
  ClassDB::bind_method(D_METHOD("add_voice", "name", "ttl", "ttl_dims", "dp", "dp_dims"),
                       &CommentarySpeaker::add_voice);
  ClassDB::bind_method(D_METHOD("say", "text", "voice", "speed", "steps"), &CommentarySpeaker::say);
  ClassDB::bind_method(D_METHOD("take_ready"), &CommentarySpeaker::take_ready);
  ClassDB::bind_method(D_METHOD("forget_waiting"), &CommentarySpeaker::forget_waiting);
  ClassDB::bind_method(D_METHOD("get_last_error"), &CommentarySpeaker::get_last_error);
}

CommentarySpeaker::CommentarySpeaker() = default;

CommentarySpeaker::~CommentarySpeaker() {
  if (engine_) release_engine(*engine_);
}

// Returns true at once when already open, ignoring the new arguments. Otherwise everything is
// built in a local engine, so a failure leaves the speaker closed and the reason in last_error_.
bool CommentarySpeaker::open(String folder, int threads, int sample_rate, int base_chunk_size,
                             int chunk_compress_factor, int latent_dim, PackedInt64Array indexer) {
  if (engine_) return true;
  auto made = std::make_unique<SpeakerEngine>();
  std::string error;
  if (!load_runtime(*made, folder_text_of(folder), threads, error)) {
    release_engine(*made);
    last_error_ = string_from_utf8(error);
    return false;
  }
  made->sample_rate = sample_rate;
  made->base_chunk_size = base_chunk_size;
  made->chunk_compress_factor = chunk_compress_factor;
  made->latent_dim = latent_dim;
  made->indexer = copy_of(indexer);
  try {
    // Started after the fields above are filled, because the worker reads them without the lock.
    // It gets a reference to the engine, whose address stays the same when the unique_ptr is moved
    // into engine_.
    made->worker = std::thread(run_worker, std::ref(*made));
  } catch (const std::system_error&) {
    release_engine(*made);
    last_error_ = "the synthesis thread could not be started";
    return false;
  }
  engine_ = std::move(made);
  last_error_ = String();
  return true;
}

bool CommentarySpeaker::is_open() const { return engine_ != nullptr; }

int CommentarySpeaker::sample_rate() const { return engine_ ? engine_->sample_rate : 0; }

// Adds a voice or replaces the one of the same name. A line already being synthesised keeps the
// copy it took; lines still queued use the new style.
bool CommentarySpeaker::add_voice(String name, PackedFloat32Array ttl, PackedInt64Array ttl_dims,
                                  PackedFloat32Array dp, PackedInt64Array dp_dims) {
  if (!engine_) {
    last_error_ = "the speaker is not open";
    return false;
  }
  if (shape_product(ttl_dims) != ttl.size() || shape_product(dp_dims) != dp.size()) {
    last_error_ = "the voice " + name + " does not match its own shape";
    return false;
  }
  VoiceStyle style{copy_of(ttl), copy_of(ttl_dims), copy_of(dp), copy_of(dp_dims)};
  // Taken only after the arrays are copied, so the worker is held up for no more than the map
  // update.
  std::lock_guard lock(engine_->mutex);
  engine_->voices[utf8_of(name)] = std::move(style);
  return true;
}

// Queues a line and returns its id, which take_ready later reports, or -1 when nothing was queued.
// An unknown voice still uses up an id, so ids may have gaps. Steps below 1 become 1, so at least
// one estimator pass runs.
int CommentarySpeaker::say(String text, String voice, double speed, int steps) {
  if (!engine_) return -1;
  // Wraps instead of overflowing; two billion lines are not expected in one process.
  request_counter = static_cast<int32_t>(static_cast<uint32_t>(request_counter) + 1u);
  SpeechRequest request{request_counter, utf8_of(text), utf8_of(voice), static_cast<float>(speed), std::max(steps, 1)};
  {
    std::lock_guard lock(engine_->mutex);
    if (!engine_->voices.contains(request.voice)) {
      last_error_ = "no voice called " + voice;
      return -1;
    }
    engine_->requests.push_back(std::move(request));
  }
  // Notified after the lock is released, so the woken worker does not immediately block on it.
  engine_->wake.notify_one();
  // Read from the counter because the request has been moved into the queue.
  return request_counter;
}

// Returns the finished lines, oldest first, and removes them, so each is delivered once. Failed
// lines are included, with their error text and no samples.
Array CommentarySpeaker::take_ready() {
  Array ready;
  if (!engine_) return ready;
  std::deque<SpeechResult> taken;
  {
    std::lock_guard lock(engine_->mutex);
    // Swapping keeps the lock short; the conversion to script values then runs without holding up
    // the worker.
    taken.swap(engine_->results);
  }
  for (SpeechResult& result : taken) {
    Dictionary entry;
    entry["id"] = static_cast<int64_t>(result.id);
    entry["rate"] = static_cast<int64_t>(engine_->sample_rate);
    entry["ms"] = static_cast<int64_t>(result.ms);
    entry["pcm"] = packed_of(result.pcm);
    entry["error"] = string_from_utf8(result.error);
    ready.push_back(entry);
  }
  return ready;
}

// Drops only lines not yet started. The one in progress still finishes, and it and any results
// already waiting will be returned by take_ready.
void CommentarySpeaker::forget_waiting() {
  if (!engine_) return;
  std::lock_guard lock(engine_->mutex);
  engine_->requests.clear();
}

// The text stays until another failure replaces it or an open that loads an engine clears it, so
// it means something only right after a failed call.
String CommentarySpeaker::get_last_error() const { return last_error_; }

}  // namespace quillmere
