// A private PulseAudio server for one process (a test or the soak), started and stopped through
// scripts/sound_server.sh in a folder of its own, so that processes running side by side never share
// one; its devices made to come and go as a player's would; and recordings of what a sink played.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sound_server {

constexpr int kRate = 48000;
// The sinks the server starts with: the default device, and a second one.
constexpr const char* kSpeakers = "speakers";
constexpr const char* kSpeakersName = "Speakers";
constexpr const char* kHeadset = "usb_headset";
constexpr const char* kHeadsetName = "USB Headset";

// Whether a missing server is a failure (in CI, which must have one) rather than a reason to skip.
bool required();

class PrivateServer {
 public:
  // Starts the server and points this process's sound clients (miniaudio, OpenAL Soft, pactl) at it.
  PrivateServer();
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool up() const { return up_; }
  // The script's one line on how the start went ("Sound server: ...").
  const std::string& report() const { return report_; }

  bool remove_sink(const std::string& sink);  // unloads the sink's module: the device is unplugged
  bool add_sink(const std::string& sink, const std::string& description);
  bool set_default_sink(const std::string& sink);
  std::string default_sink();
  bool kill_server();   // SIGKILL: every device goes at once, as when the server crashes
  bool start_again();   // the same folder and socket, the starting sinks

 private:
  bool start();
  std::string folder_;
  std::string report_;
  bool up_ = false;
};

// What a sink played, read from its monitor while the recording lives: 48 kHz stereo float.
class Recording {
 public:
  explicit Recording(const std::string& sink);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  struct Level {
    double left = 0;
    double right = 0;
    double louder() const { return left > right ? left : right; }
  };
  // RMS of each channel over the last milliseconds recorded; zero before that much has come.
  Level recent_level(int milliseconds) const;
  int64_t frames() const;
  std::vector<float> samples() const;  // interleaved left, right

 private:
  void read_until_the_end();
  pid_t recorder_ = -1;
  int pipe_ = -1;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::thread reader_;
};

}  // namespace sound_server
