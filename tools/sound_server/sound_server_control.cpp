/*
 * Runs a sound server by shelling out to a script and to pactl, and records a sink by spawning
 * parec. PrivateServer makes a temporary folder, exports PULSE_SERVER for the whole process and
 * then runs the script; its other commands inherit that variable, so it must be set first. A
 * Recording has its own thread that moves bytes from parec's pipe into a sample buffer, while
 * callers read that buffer under a mutex. Destroying a Recording ends parec, which ends the pipe
 * and so the thread.
 */
#include "sound_server_control.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace sound_server {

namespace {

constexpr int kRecordingLatencyMs = 20;  // parec hands over what it hears at least this often

// Runs a shell command; its output (stdout and stderr) into output when given. True on exit status 0.
bool run(const std::string& command, std::string* output = nullptr) {
  // The redirection makes error text part of the output, so a failing command's message can reach
  // the caller as well.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = pclose(pipe);
  // Filled in before the status is judged, so a command that exits with an error still hands over
  // its text; only a failed popen leaves it untouched.
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wraps text as one shell word. A single quote can't be escaped inside single quotes, so each one
// closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string last_line(const std::string& text) {
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

}  // namespace

bool required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

PrivateServer::PrivateServer() {
  char folder[] = "/tmp/quillmere-sound-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the path has to be a writable array. On
  // failure folder_ stays empty, which tells the destructor that there is nothing to stop.
  if (mkdtemp(folder) == nullptr) {
    report_ = "Sound server: no folder could be made for it";
    return;
  }
  folder_ = folder;
  setenv("PULSE_SERVER", ("unix:" + folder_ + "/native").c_str(), 1);
  // A process that crashes or is killed (a test past its time) takes its server with it.
  setenv("QUILLMERE_SOUND_OWNER_PID", std::to_string(getpid()).c_str(), 1);
  up_ = start();
}

PrivateServer::~PrivateServer() {
  if (!folder_.empty()) run("QUILLMERE_SOUND_DIR=" + quoted(folder_) + " bash " + quoted(QUILLMERE_SOUND_SERVER_SCRIPT) + " stop");
  rmdir(folder_.c_str());  // the script removes what it made; an empty folder left by a failed start goes here
}

bool PrivateServer::start() {
  std::string output;
  const bool ok = run("QUILLMERE_SOUND_DIR=" + quoted(folder_) + " bash " + quoted(QUILLMERE_SOUND_SERVER_SCRIPT) + " start",
                      &output);
  report_ = last_line(output);
  return ok;
}

bool PrivateServer::remove_sink(const std::string& sink) {
  std::string modules;
  if (!run("pactl list short modules", &modules)) return false;
  std::istringstream lines(modules);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-null-sink") == std::string::npos) continue;
    // The trailing space makes the name match to its end: looking for "usb" must not unload
    // "usb_headset".
    if (line.find("sink_name=" + sink + " ") == std::string::npos) continue;
    // The module's number is the text before the first tab, and pactl unloads by that number.
    return run("pactl unload-module " + line.substr(0, line.find('\t')));
  }
  return false;
}

bool PrivateServer::add_sink(const std::string& sink, const std::string& description) {
  return run("QUILLMERE_SOUND_DIR=" + quoted(folder_) + " bash " + quoted(QUILLMERE_SOUND_SERVER_SCRIPT) + " add-sink " +
             quoted(sink) + " " + quoted(description));
}

bool PrivateServer::set_default_sink(const std::string& sink) { return run("pactl set-default-sink " + quoted(sink)); }

std::string PrivateServer::default_sink() {
  std::string name;
  run("pactl get-default-sink", &name);
  return last_line(name);
}

bool PrivateServer::kill_server() {
  std::ifstream pid_file(folder_ + "/pulse/pid");
  pid_t pid = 0;
  // Zero or a negative pid would make kill signal a whole process group, so only a positive one
  // gets through.
  if (!(pid_file >> pid) || pid <= 0 || kill(pid, SIGKILL) != 0) return false;
  up_ = false;
  return true;
}

bool PrivateServer::start_again() {
  up_ = start();
  return up_;
}

// ---------------------------------------------------------------- recordings

Recording::Recording(const std::string& sink) {
  int fds[2];
  // Close-on-exec keeps other children of this process from inheriting the write end, which would
  // hold the pipe open after parec has gone. The copy made on parec's stdout doesn't carry the
  // flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string device = "--device=" + sink + ".monitor";
  const std::string latency = "--latency-msec=" + std::to_string(kRecordingLatencyMs);
  const std::string rate = "--rate=" + std::to_string(kRate);
  const char* argv[] = {"parec", device.c_str(), "--raw", "--format=float32le", rate.c_str(), "--channels=2",
                        latency.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  if (posix_spawnp(&recorder_, "parec", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) recorder_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the reader would never see the end of the pipe and the
  // join would hang. After a failed spawn this also ends the reader at once.
  close(fds[1]);
  pipe_ = fds[0];
  reader_ = std::thread([this] { read_until_the_end(); });
}

// The order matters: parec's exit closes the last write end, read then returns 0, the thread
// finishes, and only then is the descriptor it was using closed.
Recording::~Recording() {
  if (recorder_ > 0) {
    kill(recorder_, SIGTERM);
    waitpid(recorder_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (pipe_ >= 0) close(pipe_);
}

void Recording::read_until_the_end() {
  std::vector<char> pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(pipe_, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.insert(pending.end(), buffer, buffer + n);
    // A read may stop in the middle of a float. With 10 bytes pending, 8 become two floats and 2
    // wait for the next read.
    const size_t whole = pending.size() / sizeof(float) * sizeof(float);
    std::vector<float> values(whole / sizeof(float));
    std::memcpy(values.data(), pending.data(), whole);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), values.begin(), values.end());
  }
}

Recording::Level Recording::recent_level(int milliseconds) const {
  const size_t frames = static_cast<size_t>(kRate) * static_cast<size_t>(milliseconds) / 1000;
  std::lock_guard<std::mutex> lock(mutex_);
  Level level;
  // An odd count means a left value whose right hasn't come yet; halving leaves that incomplete
  // frame out. For 100 ms, 4800 frames (9600 floats) are needed.
  if (frames == 0 || samples_.size() / 2 < frames) return level;
  double left = 0, right = 0;
  for (size_t f = samples_.size() / 2 - frames; f < samples_.size() / 2; ++f) {
    left += double(samples_[2 * f]) * samples_[2 * f];
    right += double(samples_[2 * f + 1]) * samples_[2 * f + 1];
  }
  level.left = std::sqrt(left / static_cast<double>(frames));
  level.right = std::sqrt(right / static_cast<double>(frames));
  return level;
}

int64_t Recording::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(samples_.size() / 2);
}

std::vector<float> Recording::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

}  // namespace sound_server
