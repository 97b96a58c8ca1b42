// What the output device needs of Windows' COM beyond miniaudio: the multithreaded apartment of the
// keeper's threads, the release of a context such a thread made, and the probe that delivers the
// notices Windows sends when an output comes and goes to the client miniaudio registered for a
// WASAPI device.
#pragma once
#include <miniaudio.h>

#include <cstdint>
#include <vector>

namespace quillmere {

// Each reopen and notice thread runs in COM's multithreaded apartment while it lives.
class ComOnThisThread {
 public:
  ComOnThisThread();
  ~ComOnThisThread();
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;

 private:
  int32_t result_;  // an HRESULT
};

// Uninitialises and frees contexts that reopen threads made. miniaudio's context takes a count of
// COM on the thread that made it and gives one back on the thread that releases it: these are
// released on a short-lived thread of their own in the multithreaded apartment, never on a thread
// whose COM someone else holds (the engine's main thread, in its single-threaded apartment).
void release_contexts_in_the_mta(std::vector<ma_context*> contexts);

bool uses_wasapi(const ma_device* device);

// OnDefaultDeviceChanged for each role of the render flow, then OnDeviceStateChanged to not present
// and back to active, with the device's own endpoint id, as Windows would call them.
void send_wasapi_notices(ma_device* device);

}  // namespace quillmere
