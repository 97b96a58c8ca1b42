// CommentarySpeaker as the scripts use it, on the real ONNX Runtime and the generated test models
// (see tools/make_commentary_models.py for their arithmetic):
//   duration = sum(dp) * tokens seconds, text_emb = token id + sum(ttl) per token,
//   each pass adds sum(text_emb) * (pass + 1) / steps, the vocoder reads the latent frame by frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine_harness.hpp"
#include "expected_build.h"
#include "non_ascii_folder.hpp"

using namespace quillmere_test;
using godot::Array;
using godot::Dictionary;
using godot::PackedFloat32Array;
using godot::PackedInt64Array;
using godot::String;
namespace fs = std::filesystem;

namespace {

const std::string kModels = QUILLMERE_COMMENTARY_MODELS;
constexpr int kRate = 1000;             // fade: 15 samples
constexpr int kBaseChunk = 4;           // with the compress factor: 8 samples per latent frame
constexpr int kCompress = 2;
constexpr int kLatentDim = 4;           // 8 latent channels: the vocoder gives 8 samples per frame
constexpr int64_t kChannels = kLatentDim * kCompress;
constexpr float kDpSeconds = 1.0f / 64;  // per token: a line of N tokens lasts N / 64 s
const PackedFloat32Array kTtl{0.25f, 0.25f};

// Printable ASCII has tokens 0 to 4; every other code point has none.
int64_t token_of(char32_t c) { return c >= 32 && c < 127 ? c % 5 : -1; }

PackedInt64Array ascii_indexer() {
  PackedInt64Array indexer;
  for (char32_t c = 0; c < 128; ++c) indexer.push_back(token_of(c));
  return indexer;
}

std::string tagged(const std::string& text) {
  const bool closed = !text.empty() && std::string_view(".!?;:,'\")").find(text.back()) != std::string_view::npos;
  return "<en>" + text + (closed ? "" : ".") + "</en>";
}

// What the models add to every latent value after `steps` passes.
float offset_of(const std::string& text, int steps) {
  float embedding = 0;
  for (char c : tagged(text)) embedding += static_cast<float>(token_of(c)) + 0.5f;
  return embedding * static_cast<float>(steps + 1) / 2.0f;
}

Variant open_args_call(const ObjectRef& speaker, const std::string& folder, int rate = kRate,
                       int base_chunk = kBaseChunk, PackedInt64Array indexer = ascii_indexer(), int threads = 1) {
  return call(speaker, "open",
              {String(folder), threads, rate, base_chunk, kCompress, kLatentDim, indexer});
}

bool add_voice(const ObjectRef& speaker, const std::string& name, float dp_seconds = kDpSeconds) {
  return call(speaker, "add_voice",
              {String(name), kTtl, PackedInt64Array{1, 1, 2}, PackedFloat32Array{dp_seconds}, PackedInt64Array{1, 1, 1}})
      .booleanize();
}

ObjectRef open_speaker(const std::string& voice = "M1", float dp_seconds = kDpSeconds, int base_chunk = kBaseChunk) {
  ObjectRef speaker = make("CommentarySpeaker");
  EXPECT_TRUE(open_args_call(speaker, kModels, kRate, base_chunk).booleanize()) << text(call(speaker, "get_last_error"));
  EXPECT_TRUE(add_voice(speaker, voice, dp_seconds));
  return speaker;
}

int say(const ObjectRef& speaker, const std::string& line, const std::string& voice = "M1", double speed = 1.0,
        int steps = 1) {
  return static_cast<int>(call(speaker, "say", {String(line), String(voice), speed, steps}).to_int());
}

// Polls the way a script does, until `count` results have come (the worker runs on its own). Gives
// up after some minutes, so that a result that never comes fails the test instead of hanging it.
std::vector<Dictionary> wait_for_results(const ObjectRef& speaker, size_t count) {
  std::vector<Dictionary> results;
  for (int polls = 0; results.size() < count && polls < 150000; ++polls) {
    const Array ready = call(speaker, "take_ready").to_array();
    for (int64_t i = 0; i < ready.size(); ++i) results.push_back(ready[i].to_dictionary());
    if (results.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(results.size(), count);
  return results;
}

Dictionary speak_one(const ObjectRef& speaker, const std::string& line, const std::string& voice = "M1",
                     double speed = 1.0, int steps = 1) {
  EXPECT_GT(say(speaker, line, voice, speed, steps), 0);
  auto results = wait_for_results(speaker, 1);
  return results.empty() ? Dictionary() : results[0];
}

PackedFloat32Array pcm_of(const Dictionary& result) { return result["pcm"].to_packed_float32_array(); }

// A model folder made from the generated one, with some files replaced.
std::string folder_with(const std::string& name, const std::map<std::string, std::string>& replaced) {
  const fs::path folder = fs::path(testing::TempDir()) / ("commentary_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* file : {"onnxruntime.dll", "duration_predictor.onnx", "text_encoder.onnx", "vector_estimator.onnx",
                           "vocoder.onnx"}) {
    const auto it = replaced.find(file);
    if (it == replaced.end()) {
#if defined(_WIN32)
      // Windows lets only administrators make links.
      fs::copy_file(fs::path(kModels) / file, folder / file);
#else
      fs::create_symlink(fs::canonical(fs::path(kModels) / file), folder / file);
#endif
    } else if (!it->second.empty()) {
      std::ofstream(folder / file, std::ios::binary) << it->second;
    }
  }
  return folder.string();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- open ----

TEST(CommentarySpeakerOpen, AFolderWithoutTheRuntimeIsNamedAsGivenWithOneSlash) {
  const std::string missing = folder_with("no_runtime", {{"onnxruntime.dll", ""}});
  ObjectRef speaker = make("CommentarySpeaker");
  for (const std::string& given : {missing, missing + "/"}) {
    EXPECT_FALSE(open_args_call(speaker, given).booleanize());
    EXPECT_EQ(text(call(speaker, "get_last_error")), "onnxruntime.dll was not found in " + missing + "/");
    EXPECT_FALSE(call(speaker, "is_open").booleanize());
    EXPECT_EQ(call(speaker, "sample_rate").to_int(), 0);
  }
  EXPECT_TRUE(open_args_call(speaker, kModels).booleanize());
  EXPECT_EQ(text(call(speaker, "get_last_error")), "");
  EXPECT_TRUE(call(speaker, "is_open").booleanize());
}

TEST(CommentarySpeakerOpen, ALibraryThatIsNotAUsableRuntimeIsRefusedWithItsReason) {
  const std::string not_a_library = folder_with("not_a_library", {{"onnxruntime.dll", "MZ"}});
  const struct {
    std::string folder;
    std::string error;
  } cases[] = {
      {QUILLMERE_NO_API_BASE_DIR, "that onnxruntime has no OrtGetApiBase"},
      {QUILLMERE_OLD_RUNTIME_DIR, "that onnxruntime is older than 30"},
      {not_a_library, "onnxruntime.dll was not found in " + not_a_library + "/"},
  };
  for (const auto& c : cases) {
    ObjectRef speaker = make("CommentarySpeaker");
    EXPECT_FALSE(open_args_call(speaker, c.folder).booleanize());
    EXPECT_EQ(text(call(speaker, "get_last_error")), c.error);
    EXPECT_FALSE(call(speaker, "is_open").booleanize());
  }
}

#if defined(QUILLMERE_ORT_OLDER_THAN_30_DIR)
// The real runtime of a build for which none answers table 30 (i386): refused, and the speaker stays
// closed and takes no line.
TEST(CommentarySpeakerOpen, TheRealRuntimeOfThisBuildAnsweringOnlyOlderTablesIsRefused) {
  ObjectRef speaker = make("CommentarySpeaker");
  EXPECT_FALSE(open_args_call(speaker, QUILLMERE_ORT_OLDER_THAN_30_DIR).booleanize());
  EXPECT_EQ(text(call(speaker, "get_last_error")), "that onnxruntime is older than 30");
  EXPECT_FALSE(call(speaker, "is_open").booleanize());
  EXPECT_EQ(call(speaker, "sample_rate").to_int(), 0);
  EXPECT_FALSE(add_voice(speaker, "M1"));
  EXPECT_EQ(say(speaker, "Four runs"), -1);
}
#endif

TEST(CommentarySpeakerOpen, AFolderWithOrWithoutTrailingSlashOpensTheSameModels) {
  for (const std::string& folder : {kModels, kModels + "/"}) {
    ObjectRef speaker = make("CommentarySpeaker");
    EXPECT_TRUE(open_args_call(speaker, folder, 16000, kBaseChunk, ascii_indexer(), 4).booleanize()) << folder;
    EXPECT_EQ(call(speaker, "sample_rate", {}, Path::Pointer).to_int(), 16000);
  }
}

// The folder arrives as UTF-8 text; the runtime's library and its model files are opened by their
// UTF-16 names on Windows, whatever the ANSI code page can hold.
TEST(CommentarySpeakerOpen, AFolderNamedInAnyScriptOpensAndSpeaksAsAnAsciiOneDoes) {
  const NonAsciiCopy copied(kModels, "commentary_models");
  PackedFloat32Array spoken[2];
  const std::string folders[2] = {kModels, copied.path()};
  for (int i = 0; i < 2; ++i) {
    ObjectRef speaker = make("CommentarySpeaker");
    ASSERT_TRUE(call(speaker, "open",
                     {String::utf8(folders[i].c_str()), 1, kRate, kBaseChunk, kCompress, kLatentDim, ascii_indexer()})
                    .booleanize())
        << folders[i] << ": " << text(call(speaker, "get_last_error"));
    ASSERT_TRUE(add_voice(speaker, "M1"));
    const Dictionary result = speak_one(speaker, "Over the wicket");
    EXPECT_EQ(text(result["error"]), "") << folders[i];
    spoken[i] = pcm_of(result);
  }
  EXPECT_GT(spoken[0].size(), 0);
  EXPECT_EQ(spoken[1], spoken[0]);
}

TEST(CommentarySpeakerOpen, ASecondOpenChangesNothing) {
  ObjectRef speaker = open_speaker();
  EXPECT_TRUE(open_args_call(speaker, "/nowhere", 48000, kBaseChunk, PackedInt64Array{}).booleanize());
  EXPECT_EQ(call(speaker, "sample_rate").to_int(), kRate);
  EXPECT_EQ(text(call(speaker, "get_last_error")), "");
  // The first indexer still gives tokens.
  EXPECT_EQ(text(speak_one(speaker, "ab")["error"]), "");
}

TEST(CommentarySpeakerOpen, AModelThatDoesNotLoadIsNamedWithTheRuntimesMessage) {
  const struct {
    const char* file;
  } cases[] = {{"duration_predictor.onnx"}, {"vocoder.onnx"}};
  for (const auto& c : cases) {
    ObjectRef speaker = make("CommentarySpeaker");
    EXPECT_FALSE(open_args_call(speaker, folder_with("broken", {{c.file, "not a model"}})).booleanize());
    const std::string error = text(call(speaker, "get_last_error"));
    const std::string prefix = std::string(c.file) + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), prefix.size()) << error;
    EXPECT_FALSE(call(speaker, "is_open").booleanize());
    EXPECT_EQ(say(speaker, "ab"), -1);
  }
}

// ---- voices ----

TEST(CommentarySpeakerVoices, AddVoiceBeforeOpenIsRefused) {
  ObjectRef speaker = make("CommentarySpeaker");
  EXPECT_FALSE(add_voice(speaker, "M1"));
  EXPECT_EQ(text(call(speaker, "get_last_error")), "the speaker is not open");
}

TEST(CommentarySpeakerVoices, OnlyTheProductOfEachShapeIsChecked) {
  ObjectRef speaker = open_speaker();
  const struct {
    PackedFloat32Array ttl;
    PackedInt64Array ttl_dims;
    PackedFloat32Array dp;
    PackedInt64Array dp_dims;
    bool accepted;
  } cases[] = {
      {{0.5f}, {}, {0.1f}, {}, true},
      {{1, 2, 3, 4, 5}, {2, 3}, {0.1f}, {1}, false},
      {{1, 2, 3, 4, 5, 6}, {-2, -3}, {0.1f}, {1}, true},
      {{0.5f}, {1}, {0.1f, 0.2f}, {1, 1, 1}, false},
      {{}, {1, 0, 4}, {0.1f}, {1, 1}, true},
  };
  for (const auto& c : cases) {
    const bool accepted = call(speaker, "add_voice", {String("F2"), c.ttl, c.ttl_dims, c.dp, c.dp_dims}).booleanize();
    EXPECT_EQ(accepted, c.accepted) << c.ttl.size() << " / " << c.dp.size();
    if (!accepted) {
      EXPECT_EQ(text(call(speaker, "get_last_error")), "the voice F2 does not match its own shape");
    }
  }
  // A success leaves the older message.
  EXPECT_EQ(text(call(speaker, "get_last_error")), "the voice F2 does not match its own shape");
}

TEST(CommentarySpeakerVoices, ReplacingAVoiceChangesTheNextLine) {
  ObjectRef speaker = open_speaker();
  EXPECT_EQ(pcm_of(speak_one(speaker, "ab")).size(), 187);  // 12 tokens: 187.5 samples
  EXPECT_TRUE(add_voice(speaker, "M1", 2 * kDpSeconds));
  EXPECT_EQ(pcm_of(speak_one(speaker, "ab")).size(), 375);
}

// ---- requests and ids ----

TEST(CommentarySpeakerRequests, SayBeforeOpenReturnsMinusOneAndUsesNoId) {
  ObjectRef closed = make("CommentarySpeaker");
  ObjectRef speaker = open_speaker();
  const int first = say(speaker, "a");
  EXPECT_EQ(say(closed, "a"), -1);
  EXPECT_EQ(text(call(closed, "get_last_error")), "");
  EXPECT_EQ(say(speaker, "b"), first + 1);
  EXPECT_TRUE(call(closed, "take_ready").to_array().is_empty());
}

TEST(CommentarySpeakerRequests, AnUnknownVoiceUsesUpAnId) {
  ObjectRef speaker = open_speaker();
  const int first = say(speaker, "a");
  EXPECT_EQ(say(speaker, "a", "Nobody"), -1);
  EXPECT_EQ(text(call(speaker, "get_last_error")), "no voice called Nobody");
  EXPECT_EQ(say(speaker, "a"), first + 2);
}

TEST(CommentarySpeakerRequests, SpeakersShareOneRisingCounter) {
  ObjectRef one = open_speaker();
  ObjectRef two = open_speaker();
  const int ids[] = {say(one, "a"), say(two, "a"), say(two, "b"), say(one, "b")};
  for (int i = 1; i < 4; ++i) EXPECT_EQ(ids[i], ids[0] + i);
}

TEST(CommentarySpeakerRequests, ResultsComeOnceEachInRequestOrder) {
  ObjectRef speaker = open_speaker();
  std::vector<int64_t> ids;
  for (const char* line : {"one", "two", "three", "four"}) ids.push_back(say(speaker, line));
  const auto results = wait_for_results(speaker, ids.size());
  std::vector<int64_t> got;
  for (const auto& r : results) got.push_back(r["id"].to_int());
  EXPECT_EQ(got, ids);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(keys_of(results[0]), (std::vector<std::string>{"id", "rate", "ms", "pcm", "error"}));
  EXPECT_EQ(results[0]["rate"].to_int(), kRate);
  EXPECT_GE(results[0]["ms"].to_int(), 0);
  EXPECT_TRUE(call(speaker, "take_ready").to_array().is_empty());
}

// A line of 760 s at 1 kHz refined in 8000 passes keeps the worker busy for seconds after `say`
// returned (a fraction of a second per thousand passes on an idle machine, longer on a loaded one).
constexpr float kLongLineDpSeconds = 40.0f;
constexpr int kLongLineSteps = 8000;

TEST(CommentarySpeakerRequests, TheMainThreadNeverWaitsAndForgetWaitingKeepsTheLineInProgress) {
  ObjectRef speaker = open_speaker();
  EXPECT_TRUE(add_voice(speaker, "Long", kLongLineDpSeconds));
  speak_one(speaker, "warm up");  // the worker is now idle, waiting for the next line
  const int long_line = say(speaker, "Four runs!", "Long", 1.0, kLongLineSteps);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the worker take it up
  const int dropped_a = say(speaker, "dropped");
  const int dropped_b = say(speaker, "dropped too");
  EXPECT_EQ(dropped_a, long_line + 1);
  EXPECT_EQ(dropped_b, long_line + 2);
  // `say` and `take_ready` came back while the long line is still being made.
  EXPECT_TRUE(call(speaker, "take_ready").to_array().is_empty());
  call(speaker, "forget_waiting");
  const int after = say(speaker, "after");
  const auto results = wait_for_results(speaker, 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["id"].to_int(), long_line);
  EXPECT_EQ(pcm_of(results[0]).size(), 760000);
  EXPECT_EQ(results[1]["id"].to_int(), after);
  // Dropping a speaker in the middle of a line stops it between two passes and lets everything go.
  say(speaker, "Four runs!", "Long", 1.0, kLongLineSteps / 4);
  say(speaker, "never made");
  speaker.reset();
}

// True when `work` has returned within some minutes: a destructor that does not come back fails
// the test instead of hanging it (the stuck thread is then left behind, and the program ends).
template <typename Work>
bool returns(Work work) {
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;
  std::thread runner([&] {
    work();
    std::lock_guard hold(lock);
    done = true;
    done_changed.notify_all();
  });
  std::unique_lock hold(lock);
  if (!done_changed.wait_for(hold, std::chrono::minutes(2), [&] { return done; })) {
    ADD_FAILURE() << "still waiting after two minutes";
    std::_Exit(1);
  }
  hold.unlock();
  runner.join();
  return true;
}

TEST(CommentarySpeakerRequests, FreeingASpeakerStopsALineOfAnyLengthBetweenTwoModelRuns) {
  ObjectRef speaker = open_speaker();
  speak_one(speaker, "warm up");  // the worker is now idle, waiting for the next line
  EXPECT_GT(say(speaker, "Four runs!", "M1", 1.0, INT32_MAX), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the worker take it up
  EXPECT_TRUE(returns([&] { speaker.reset(); }));
}

TEST(CommentarySpeakerRequests, TheEngineShutdownStopsTheLinesOfEverySpeaker) {
  // The host frees every object at its shutdown step, as the engine does when the game closes.
  std::string indexer;
  for (char32_t c = 0; c < 128; ++c) indexer += (c ? "," : "") + std::to_string(token_of(c));
  std::string script = R"({"new": "CommentarySpeaker", "as": "s"})" "\n"
      R"({"call": "s", "method": "open", "args": [{"String": ")" + kModels + R"("}, {"int": 1}, {"int": 1000},)"
      R"( {"int": 4}, {"int": 2}, {"int": 4}, {"PackedInt64Array": [)" + indexer + R"(]}]})" "\n"
      R"({"call": "s", "method": "add_voice", "args": [{"String": "M1"}, {"PackedFloat32Array": [0.25, 0.25]},)"
      R"( {"PackedInt64Array": [1, 1, 2]}, {"PackedFloat32Array": [0.015625]}, {"PackedInt64Array": [1, 1, 1]}]})" "\n";
  script += R"({"call": "s", "method": "say", "args": [{"String": "Four runs!"}, {"String": "M1"}, {"float": 1.0},)"
            R"( {"int": 2147483647}]})" "\n"
            R"({"wait_ms": 200})" "\n"
            R"({"shutdown": true})" "\n";
  HostRun run;
  EXPECT_TRUE(returns([&] { run = run_host({}, script); }));
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_EQ(run.lines[1], R"({"ok":{"bool":true}})");
  EXPECT_EQ(run.lines[3].rfind(R"({"ok":{"int":)", 0), 0u) << run.lines[3];
  EXPECT_EQ(run.exit_code, 0);
}

TEST(CommentarySpeakerSynthesis, ALineNeedingBuffersOfGigabytesFailsAsTooLongAtOnce) {
  // With the sample rate at the top of the int range "ab" would last 400 million samples; with the
  // latent size there, its latent would hold 10^11 values.
  const struct {
    int rate, latent_dim;
  } cases[] = {{INT32_MAX, kLatentDim}, {kRate, INT32_MAX}};
  for (const auto& c : cases) {
    ObjectRef speaker = make("CommentarySpeaker");
    const Variant opened =
        call(speaker, "open", {String(kModels), 1, c.rate, kBaseChunk, kCompress, c.latent_dim, ascii_indexer()});
    ASSERT_TRUE(opened.booleanize());
    ASSERT_TRUE(add_voice(speaker, "M1"));
    const Dictionary failed = speak_one(speaker, "ab");
    EXPECT_EQ(text(failed["error"]), "the line is too long to synthesise in the memory available") << c.rate;
    EXPECT_EQ(pcm_of(failed).size(), 0);
  }
}

#if defined(__linux__)
int threads_of_this_process() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(CommentarySpeakerOpen, TheRuntimeGetsNoMoreThreadsThanTheMachineHasLogicalProcessors) {
  // The runtime starts a pool of operator threads for each of the four models.
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  ASSERT_GT(processors, 0);
  const int before = threads_of_this_process();
  ObjectRef speaker = make("CommentarySpeaker");
  ASSERT_TRUE(open_args_call(speaker, kModels, kRate, kBaseChunk, ascii_indexer(), 8 * processors).booleanize());
  const int started = threads_of_this_process() - before;
  EXPECT_LE(started, 4 * processors + 1) << "one worker and at most one pool of operator threads per model";
  EXPECT_TRUE(add_voice(speaker, "M1"));
  EXPECT_EQ(text(speak_one(speaker, "ab")["error"]), "");
}
#endif

// ---- synthesis through the models ----

TEST(CommentarySpeakerSynthesis, TheLineIsTheSeededNoisePlusTheModelsSteps) {
  const auto known = nlohmann::json::parse(file_text(kModels + "/noise_known_answers.json")).at("requests")[0];
  const std::string voice = known.at("voice"), line = known.at("text");
  ObjectRef speaker = open_speaker(voice);
  const struct {
    int steps;      // as given to say
    int effective;  // at least 1
  } cases[] = {{1, 1}, {3, 3}, {0, 1}, {-5, 1}};
  for (const auto& c : cases) {
    const Dictionary result = speak_one(speaker, line, voice, 1.0, c.steps);
    EXPECT_EQ(text(result["error"]), "");
    const PackedFloat32Array pcm = pcm_of(result);
    ASSERT_EQ(pcm.size(), 296);  // 19 tokens: 296.875 samples
    const float offset = offset_of(line, c.effective);
    const auto& answers = known.at("builds").at(kThisBuild.noise_answers);
    const auto noise = answers.at("noise_bits").get<std::vector<uint32_t>>();
    // Sample l * C is channel 0 of frame l, which holds noise value l.
    for (size_t l = 0; l < noise.size(); ++l)
      EXPECT_NEAR(pcm[static_cast<int64_t>(l) * kChannels], std::bit_cast<float>(noise[l]) + offset, 1e-4)
          << "steps " << c.steps << " frame " << l;
    EXPECT_EQ(pcm[pcm.size() - 1], 0.0f);
    EXPECT_EQ(pcm_of(speak_one(speaker, line, voice, 1.0, c.steps)), pcm) << "the same line draws the same noise";
  }
}

TEST(CommentarySpeakerSynthesis, SpeedsBelowHalfCountAsHalf) {
  ObjectRef speaker = open_speaker();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double speed;
    int64_t samples;  // 12 tokens of 1/64 s at 1 kHz: 187.5 samples at speed 1
  } cases[] = {{1.0, 187}, {2.0, 93}, {0.5, 375}, {0.25, 375}, {0.0, 375}, {-1.0, 375}, {nan, 375}};
  for (const auto& c : cases) EXPECT_EQ(pcm_of(speak_one(speaker, "ab", "M1", c.speed)).size(), c.samples) << c.speed;
}

TEST(CommentarySpeakerSynthesis, NoDurationStillRunsOneFrameAndGivesNoSamples) {
  const float cases[] = {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
  for (const float dp : cases) {
    ObjectRef speaker = open_speaker("M1", dp);
    const Dictionary result = speak_one(speaker, "ab");
    EXPECT_EQ(pcm_of(result).size(), 0) << dp;
    EXPECT_EQ(text(result["error"]), "") << dp;
  }
}

TEST(CommentarySpeakerSynthesis, AShortVocoderOutputIsDeliveredWholeAndFadedAtItsEnd) {
  // 16 samples per frame but 8 latent channels: the vocoder gives half of the predicted length.
  ObjectRef speaker = open_speaker("M1", kDpSeconds, 2 * kBaseChunk);
  const PackedFloat32Array pcm = pcm_of(speak_one(speaker, "Four runs!"));
  EXPECT_EQ(pcm.size(), 19 * kChannels);  // 296 samples predicted, 19 frames of 8
  EXPECT_EQ(pcm[pcm.size() - 1], 0.0f);
}

TEST(CommentarySpeakerSynthesis, ALineWithoutTokensHasNothingToSay) {
  ObjectRef speaker = make("CommentarySpeaker");
  ASSERT_TRUE(open_args_call(speaker, kModels, kRate, kBaseChunk, PackedInt64Array{}).booleanize());
  ASSERT_TRUE(add_voice(speaker, "M1"));
  const Dictionary result = speak_one(speaker, "Howzat");
  EXPECT_EQ(text(result["error"]), "nothing to say");
  EXPECT_EQ(pcm_of(result).size(), 0);
  EXPECT_EQ(text(call(speaker, "get_last_error")), "");
}

TEST(CommentarySpeakerSynthesis, AModelWithOtherInputsFailsTheLineWithTheRuntimesOwnMessage) {
  const std::string folder = folder_with("mismatch", {{"duration_predictor.onnx", file_text(QUILLMERE_SILERO_ONNX)}});
  ObjectRef speaker = make("CommentarySpeaker");
  ASSERT_TRUE(open_args_call(speaker, folder).booleanize()) << text(call(speaker, "get_last_error"));
  ASSERT_TRUE(add_voice(speaker, "M1"));
  const Dictionary failed = speak_one(speaker, "ab");
  // The runtime's text as it gave it, with nothing of ours around it.
  EXPECT_EQ(text(failed["error"]), "Invalid input name: text_ids");
  EXPECT_EQ(pcm_of(failed).size(), 0);
  EXPECT_EQ(text(call(speaker, "get_last_error")), "");
}

}  // namespace
