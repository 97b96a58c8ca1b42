// The engine host's call scripts: paths taken from the script's own folder, results checked against
// the marks on a step, a readable transcript, and lines that are not valid UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_harness.hpp"

using namespace quillmere_test;

namespace {

// Runs small call scripts through the engine host and compares its output lines and exit code.
// run_host takes the script as text, while run_host_on_file takes a file, whose folder then counts
// for relative paths. Without the transcript option each step gives one line, so those tests index
// the lines by step; the transcript is searched with the two line helpers instead. In these tests
// exit code 0 means that the steps ran and met their marks, and 3 that a step was bad or missed
// its mark.
bool has_line(const HostRun& run, const std::string& text) {
  return std::find(run.lines.begin(), run.lines.end(), text) != run.lines.end();
}

// For messages whose tail is not pinned down: rfind from position 0 can match only at the start of
// a line.
bool has_line_starting(const HostRun& run, const std::string& start) {
  return std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// A short 16-bit mono WAV file, enough for the host's decode step to read.
void write_wav(const std::filesystem::path& path) {
  // 160 frames at 16000 Hz last 10 ms and, at two bytes each, make 320 data bytes.
  const uint32_t rate = 16000, frames = 160, data_bytes = frames * 2;
  std::ofstream out(path, std::ios::binary);
  // Copies the bytes as they lie in memory, which gives WAV's little-endian fields on a
  // little-endian machine.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
  // data header make 36, so 356 with the samples.
  u32(36 + data_bytes);
  out << "WAVEfmt ";
  // Format chunk of 16 bytes: PCM, one channel, the rate, 32000 bytes a second, 2 bytes a frame,
  // 16 bits a sample. The comma operator writes them from left to right.
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out << "data";
  u32(data_bytes);
  for (uint32_t i = 0; i < frames; ++i) u16(0);
}

TEST(CallScript, ALineOfInvalidUtf8IsAnsweredWithAnErrorAndTheNextLineRuns) {
  // The bytes FF and FE never occur in UTF-8, and C3 needs a continuation byte, which 28 is not.
  // The first bad line would otherwise be proper JSON; the second is not JSON in any case.
  const HostRun run = run_host({}, "{\"new\": \"QuillmereAudioNative\", \"as\": \"q\"}\n"
                                   "{\"call\": \"q\", \"method\": \"echo_vector\", \"args\": [{\"String\": \"\xff\xfe\"}]}\n"
                                   "\xc3\x28 not even JSON\n"
                                   "{\"call\": \"q\", \"method\": \"hello\"}\n");
  // The bad lines decide the exit code although the last step succeeds.
  EXPECT_EQ(run.exit_code, 3);
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_TRUE(run.lines[1].rfind("{\"error\":\"bad step: ", 0) == 0) << run.lines[1];
  EXPECT_TRUE(run.lines[2].rfind("{\"error\":\"bad step: ", 0) == 0) << run.lines[2];
  EXPECT_EQ(run.lines[3], R"({"ok":{"String":"quillmere_audio native extension is loaded"}})");
}

TEST(CallScript, PathValuesResolveFromTheScriptsFolderAndStringsStayAsGiven) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "call_script_paths";
  std::filesystem::create_directories(root / "scripts");
  std::filesystem::create_directories(root / "sounds");
  write_wav(root / "sounds" / "click.wav");
  const std::filesystem::path script = root / "scripts" / "paths.jsonl";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // host reads it. generic_string writes forward slashes, which need no escaping in JSON.
  std::ofstream(script) << R"({"simulate": "decode_audio", "args": [{"path": "../sounds/click.wav"}, {"int": 16000}], "keep": "a"})"
                           "\n"
                        << R"({"simulate": "decode_audio", "args": [{"path": ")" << (root / "sounds" / "click.wav").generic_string()
                        << R"("}, {"int": 16000}], "keep": "b"})"
                           "\n"
                           R"({"simulate": "decode_audio", "args": [{"String": "../sounds/click.wav"}, {"int": 16000}]})"
                           "\n";
  // The test runs in its own build folder, so only the script's folder makes the relative path work.
  const HostRun run = run_host_on_file({}, script.string());
  // The third step yields nil but carries no mark, so it does not count as failed.
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> expected = {R"({"ok":{"kept":"a","type":"PackedFloat32Array"}})",
                                             R"({"ok":{"kept":"b","type":"PackedFloat32Array"}})", R"({"ok":{"nil":null}})"};
  EXPECT_EQ(run.lines, expected);
}

TEST(CallScript, MarkedResultsDecideTheExitCodeAndFailuresNameTheStep) {
  const std::string open = R"({"new": "QuillmereAudioNative", "as": "q"})"
                           "\n";
  // Left open after the comma: each case adds its mark and the closing brace.
  const std::string echo = R"({"call": "q", "method": "echo_vector", "args": [{"Vector3": [1.5, -2, 0.25]}], )";
  // The second case is off in one component only, 0.5 for 0.25, and the last one expects another
  // type altogether.
  const struct {
    const char* mark;
    int exit_code;
  } cases[] = {
      {R"("expect": {"Vector3": [1.5, -2, 0.25]})", 0},
      {R"("expect": {"Vector3": [1.5, -2, 0.5]})", 3},
      {R"("expect_not": {"Vector3": [0, 0, 0]})", 0},
      {R"("expect_not": {"Vector3": [1.5, -2, 0.25]})", 3},
      {R"("expect": {"int": 1})", 3},
  };
  for (const auto& c : cases) {
    const HostRun run = run_host({}, open + echo + c.mark + "}\n");
    EXPECT_EQ(run.exit_code, c.exit_code) << c.mark;
    ASSERT_EQ(run.lines.size(), 2u) << c.mark;
    // The result stays on the line for tools; a failed mark adds the error that names the step.
    EXPECT_NE(run.lines[1].find(R"("ok":{"Vector3":[1.5,-2.0,0.25]})"), std::string::npos) << run.lines[1];
    // Compares two truths: the error must lead the line exactly when the exit code is not 0.
    EXPECT_EQ(run.lines[1].rfind(R"({"error":"line 2, QuillmereAudioNative.echo_vector: the result is )", 0) == 0,
              c.exit_code != 0)
        << run.lines[1];
  }
  // A mark that is not a value is a bad step, found before the call runs.
  EXPECT_EQ(run_host({}, open + echo + R"("expect": 5})").exit_code, 3);
}

// Key 65 is struck, so its step may wait up to 30000 ms but ends once the answer is true. Key 66
// is never struck, so its step fails after a limit kept short at 50 ms.
TEST(CallScript, AStepMarkedWithinMsIsAskedAgainUntilItsResultIsAsExpected) {
  // A key struck in the script reaches the keyboard only on a turn of the main loop.
  const std::string script = R"({"new": "RawKeyboard", "as": "keys"}
{"call": "keys", "method": "start"}
{"simulate": "game_to_front"}
{"simulate": "key_down", "args": [{"int": 65}]}
{"call": "keys", "method": "is_down", "args": [{"int": 65}], "expect": {"bool": true}, "within_ms": 30000}
{"call": "keys", "method": "is_down", "args": [{"int": 66}], "expect": {"bool": true}, "within_ms": 50}
)";
  const HostRun run = run_host({}, script);
  EXPECT_EQ(run.exit_code, 3);
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_EQ(run.lines[4], R"({"ok":{"bool":true}})");
  EXPECT_EQ(run.lines[5].rfind(R"({"error":"line 6, RawKeyboard.is_down: )", 0), 0u) << run.lines[5];
}

TEST(CallScript, TheTranscriptShowsEachStepWhatItShowsAndTheFailedSteps) {
  const HostRun run = run_host({"--transcript"}, R"(# Facts first.
{"new": "QuillmereAudioNative", "as": "q"}
{"call": "q", "method": "echo_vector", "args": [{"Vector3": [1, 2, 3]}], "expect": {"Vector3": [1, 2, 3]}, "say": "the vector comes back"}
{"call": "q", "method": "hello", "expect": {"String": "goodbye"}}
{"wait_ms": 1}
)");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(has_line(run, "# Facts first."));
  // Arguments appear as the script wrote them, the result as floats.
  EXPECT_TRUE(has_line(run, "    3  QuillmereAudioNative.echo_vector((1, 2, 3)) -> (1.0, 2.0, 3.0)  (as expected)"));
  EXPECT_TRUE(has_line(run, "      the vector comes back"));
  EXPECT_TRUE(has_line(run, "    4  QuillmereAudioNative.hello() -> \"quillmere_audio native extension is loaded\""));
  EXPECT_TRUE(has_line(run, "    5  wait 1 ms"));
  // The failure shows twice: under its own step, and again in the closing list without the FAILED
  // mark.
  EXPECT_TRUE(has_line_starting(run, "      FAILED: line 4, QuillmereAudioNative.hello: the result is "));
  EXPECT_TRUE(has_line_starting(run, "  line 4, QuillmereAudioNative.hello: the result is "));
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    // The wait counts as a step and the comment does not, which makes four.
    return l.find("quillmere_host_script_") != std::string::npos && l.ends_with(": 1 of 4 steps failed:");
  })) << "the summary names the script";
}

}  // namespace
