// The EGL stand-in: ANGLE's display platform on a simulated Direct3D 11 device, hardware or WARP,
// with failures that tests choose per device and per step.
#include <EGL/egl.h>
#include <EGL/eglext_angle.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "angle_egl_test_control.h"

namespace angle_egl_test {
namespace {

constexpr size_t kMaxAttributes = 64;  // a longer list has lost its EGL_NONE
constexpr EGLint kMajorVersion = 1;
constexpr EGLint kMinorVersion = 5;
constexpr const char* kClientExtensions =
    "EGL_EXT_client_extensions EGL_EXT_platform_base EGL_ANGLE_platform_angle EGL_ANGLE_platform_angle_d3d";
constexpr const char* kDefaultDisplayExtensions = "EGL_KHR_create_context EGL_ANGLE_surface_orientation";

// The address of a DisplayObject serves as the EGLDisplay handle. Termination only clears
// initialized: the object stays in the list, so the same handle can be initialised again later.
struct DisplayObject {
  void* native_display = nullptr;
  Device device = Device::HARDWARE;
  bool initialized = false;
  int config = 0;  // its one configuration's address is the EGLConfig
};

// The address of a ContextObject serves as the EGLContext handle. A null display marks a context
// that was destroyed or whose display was terminated; the object itself stays until reset(), so a
// dead handle is not given to a newer context in the meantime.
struct ContextObject {
  DisplayObject* display = nullptr;
};

struct State {
  // Guards every other field here. The helpers that take a State& expect the caller to hold it
  // already. It is not recursive, so a function that has locked it must not call another one that
  // locks it too.
  std::mutex mutex;
  std::deque<DisplayObject> displays;  // deque: handles stay valid as displays are added
  std::deque<ContextObject> contexts;
  // Holds at most one failing step per device; a device without an entry does not fail by request.
  std::map<Device, Step> failures;
  Device last_initialized = Device::HARDWARE;
  std::string display_extensions = kDefaultDisplayExtensions;
  std::vector<DisplayRequest> requests;
  std::vector<InitializeRequest> initializations;
  std::vector<EGLDisplay> terminations;
  std::vector<std::vector<EGLint>> context_lists;
};

State& state() {
  static State s;
  return s;
}

// The error is kept per thread, as EGL does, so it needs no lock and one thread's calls do not
// disturb the code another thread is about to read.
thread_local EGLint t_error = EGL_SUCCESS;

bool fails(State& s, Device device, Step step) {
  const auto it = s.failures.find(device);
  return it != s.failures.end() && it->second == step;
}

// Compares addresses only and never dereferences the handle, so null or a foreign pointer simply
// yields nullptr.
DisplayObject* find_display(State& s, EGLDisplay handle) {
  for (auto& d : s.displays)
    if (&d == handle) return &d;
  return nullptr;
}

// Copies up to and including the EGL_NONE terminator. A null list gives an empty vector, while a
// list holding only the terminator gives one element, so the two can be told apart.
template <typename T>
std::vector<T> copy_list(const T* list) {
  std::vector<T> out;
  if (!list) return out;
  for (size_t i = 0; i < kMaxAttributes; ++i) {
    out.push_back(list[i]);
    if (list[i] == EGL_NONE) break;
  }
  return out;
}

bool known_angle_attribute(EGLAttrib key) {
  return key == EGL_PLATFORM_ANGLE_TYPE_ANGLE || key == EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE ||
         key == EGL_PLATFORM_ANGLE_MAX_VERSION_MAJOR_ANGLE || key == EGL_PLATFORM_ANGLE_MAX_VERSION_MINOR_ANGLE;
}

// Reads the key-value pairs; false when the list is malformed or names something ANGLE lacks.
bool device_from(const std::vector<EGLAttrib>& list, Device& device) {
  device = Device::HARDWARE;
  if (list.empty()) return true;
  // copy_list stops after kMaxAttributes entries, so an unterminated list arrives here with
  // something other than EGL_NONE at its end.
  if (list.back() != EGL_NONE) return false;
  for (size_t i = 0; i + 1 < list.size(); i += 2) {
    const EGLAttrib key = list[i], value = list[i + 1];
    if (!known_angle_attribute(key)) return false;
    if (key == EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE && value == EGL_PLATFORM_ANGLE_DEVICE_TYPE_D3D_WARP_ANGLE)
      device = Device::WARP;
  }
  // Whole pairs plus the terminator make an odd length. A key, its value and EGL_NONE are 3
  // entries and pass; a key followed directly by EGL_NONE is 2 entries, so the terminator was
  // taken as a value and the list is rejected.
  return list.size() % 2 == 1;
}

DisplayObject& display_for(State& s, void* native_display, Device device) {
  // EGL hands back the same display for the same platform, native display and device.
  for (auto& d : s.displays)
    if (d.native_display == native_display && d.device == device) return d;
  s.displays.push_back({native_display, device, false, 0});
  return s.displays.back();
}

// Every call leaves its own error code for eglGetError, EGL_SUCCESS included.
template <typename T>
T set_error(EGLint error, T result) {
  t_error = error;
  return result;
}

}  // namespace

// Destroys the display and context objects, so handles obtained before this call must not be used
// afterwards.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.displays.clear();
  s.contexts.clear();
  s.failures.clear();
  s.last_initialized = Device::HARDWARE;
  s.display_extensions = kDefaultDisplayExtensions;
  s.requests.clear();
  s.initializations.clear();
  s.terminations.clear();
  s.context_lists.clear();
  // Clears the error of the calling thread only; other threads keep theirs.
  t_error = EGL_SUCCESS;
}

// A second call for the same device replaces the earlier step. After HARDWARE is set to fail at
// INITIALIZE and then at BIND_API, only BIND_API fails.
void fail(Device device, Step step) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures[device] = step;
}

void set_display_extensions(const std::string& extensions) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.display_extensions = extensions;
}

std::vector<DisplayRequest> display_requests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.requests;
}

std::vector<InitializeRequest> initialize_requests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.initializations;
}

std::vector<EGLDisplay> terminated() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.terminations;
}

std::vector<std::vector<EGLint>> context_attribute_lists() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.context_lists;
}

int initialized_displays() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int n = 0;
  for (const auto& d : s.displays) n += d.initialized ? 1 : 0;
  return n;
}

// An unknown handle also reports HARDWARE, so that answer alone does not prove that the display
// exists.
Device device_of(EGLDisplay display) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const DisplayObject* d = find_display(s, display);
  return d ? d->device : Device::HARDWARE;
}

}  // namespace angle_egl_test

using namespace angle_egl_test;

extern "C" {

// Checks the platform first, then the attributes, then the failure chosen for the device those
// attributes select. The request is recorded whatever the outcome, with EGL_NO_DISPLAY as its
// result when a check fails.
EGLDisplay eglGetPlatformDisplay(EGLenum platform, void* native_display, const EGLAttrib* attrib_list) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  DisplayRequest request{platform, native_display, attrib_list != nullptr, copy_list(attrib_list), EGL_NO_DISPLAY};
  Device device = Device::HARDWARE;
  EGLint error = EGL_SUCCESS;
  if (platform != EGL_PLATFORM_ANGLE_ANGLE) {
    error = EGL_BAD_PARAMETER;
  } else if (!device_from(request.attributes, device)) {
    error = EGL_BAD_ATTRIBUTE;
  } else if (fails(s, device, Step::DISPLAY_NONE)) {
    error = EGL_BAD_PARAMETER;
  } else if (fails(s, device, Step::DISPLAY_NONE_WITHOUT_ERROR)) {
    // EGL leaves the error alone here: only the missing display tells the caller.
  } else {
    request.returned = &display_for(s, native_display, device);
    // This step returns a valid display together with an error code, so a caller that looks only
    // at the handle will not notice it.
    if (fails(s, device, Step::DISPLAY_ERROR)) error = EGL_BAD_ALLOC;
  }
  s.requests.push_back(request);
  t_error = error;
  return request.returned;
}

// Reading the error also resets it: a second call in a row returns EGL_SUCCESS.
EGLint eglGetError(void) {
  const EGLint error = t_error;
  t_error = EGL_SUCCESS;
  return error;
}

EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Recorded before the handle is checked, so failed attempts show up in initialize_requests()
  // too.
  s.initializations.push_back({dpy, major != nullptr, minor != nullptr});
  DisplayObject* d = find_display(s, dpy);
  if (!d) return set_error(EGL_BAD_DISPLAY, EGL_FALSE);
  // Leaves before initialized, last_initialized and the version outputs are touched, so a failed
  // call changes none of them.
  if (fails(s, d->device, Step::INITIALIZE)) return set_error(EGL_NOT_INITIALIZED, EGL_FALSE);
  d->initialized = true;
  s.last_initialized = d->device;
  if (major) *major = kMajorVersion;
  if (minor) *minor = kMinorVersion;
  return set_error(EGL_SUCCESS, EGL_TRUE);
}

EGLBoolean eglTerminate(EGLDisplay dpy) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.terminations.push_back(dpy);
  DisplayObject* d = find_display(s, dpy);
  if (!d) return set_error(EGL_BAD_DISPLAY, EGL_FALSE);
  d->initialized = false;
  // Detaches the display's contexts, so eglDestroyContext reports EGL_BAD_CONTEXT for them from
  // now on, even if the display is initialised again.
  for (auto& c : s.contexts)
    if (c.display == d) c.display = nullptr;
  return set_error(EGL_SUCCESS, EGL_TRUE);
}

// If WARP is set to fail at BIND_API, binding succeeds while HARDWARE was initialised last and
// fails once a WARP display has been initialised after it.
EGLBoolean eglBindAPI(EGLenum api) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The API is bound per thread, not per display; the failure follows the display initialised last.
  if (api != EGL_OPENGL_ES_API || fails(s, s.last_initialized, Step::BIND_API))
    return set_error(EGL_BAD_PARAMETER, EGL_FALSE);
  return set_error(EGL_SUCCESS, EGL_TRUE);
}

// With null configs only the number of matches is returned. With an array, the count is also
// limited by its size: a config_size of 0 gives 0, and nothing is written to the array.
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint*, EGLConfig* configs, EGLint config_size,
                           EGLint* num_config) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  DisplayObject* d = find_display(s, dpy);
  if (!d) return set_error(EGL_BAD_DISPLAY, EGL_FALSE);
  if (!d->initialized) return set_error(EGL_NOT_INITIALIZED, EGL_FALSE);
  if (!num_config) return set_error(EGL_BAD_PARAMETER, EGL_FALSE);
  // Each display has one configuration, which matches any request unless the test says otherwise.
  const EGLint matching = fails(s, d->device, Step::CHOOSE_CONFIG) ? 0 : 1;
  *num_config = configs ? (config_size > 0 ? matching : 0) : matching;
  if (configs && *num_config > 0) configs[0] = &d->config;
  return set_error(EGL_SUCCESS, EGL_TRUE);
}

EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext, const EGLint* attrib_list) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Recorded before any check, so context_attribute_lists() includes the lists of attempts that
  // failed.
  s.context_lists.push_back(copy_list(attrib_list));
  DisplayObject* d = find_display(s, dpy);
  if (!d) return set_error<EGLContext>(EGL_BAD_DISPLAY, EGL_NO_CONTEXT);
  if (!d->initialized) return set_error<EGLContext>(EGL_NOT_INITIALIZED, EGL_NO_CONTEXT);
  // The configuration is a field of its display, so one obtained from another display has a
  // different address and is refused.
  if (config != &d->config) return set_error<EGLContext>(EGL_BAD_CONFIG, EGL_NO_CONTEXT);
  if (fails(s, d->device, Step::CREATE_CONTEXT)) return set_error<EGLContext>(EGL_BAD_MATCH, EGL_NO_CONTEXT);
  s.contexts.push_back({d});
  return set_error<EGLContext>(EGL_SUCCESS, &s.contexts.back());
}

EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  DisplayObject* d = find_display(s, dpy);
  if (!d) return set_error(EGL_BAD_DISPLAY, EGL_FALSE);
  for (auto& c : s.contexts) {
    // Both the address and the owner must match. Destroying the same context twice therefore fails
    // the second time, because the first call cleared its display.
    if (&c == ctx && c.display == d) {
      c.display = nullptr;
      return set_error(EGL_SUCCESS, EGL_TRUE);
    }
  }
  return set_error(EGL_BAD_CONTEXT, EGL_FALSE);
}

const char* eglQueryString(EGLDisplay dpy, EGLint name) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Without a display only the client extensions can be asked for, which lets a caller check for
  // platform support before it has any display.
  if (dpy == EGL_NO_DISPLAY) {
    if (name != EGL_EXTENSIONS) return set_error<const char*>(EGL_BAD_DISPLAY, nullptr);
    t_error = EGL_SUCCESS;
    return kClientExtensions;
  }
  DisplayObject* d = find_display(s, dpy);
  if (!d) return set_error<const char*>(EGL_BAD_DISPLAY, nullptr);
  if (!d->initialized) return set_error<const char*>(EGL_NOT_INITIALIZED, nullptr);
  t_error = EGL_SUCCESS;
  switch (name) {
    case EGL_EXTENSIONS: return s.display_extensions.c_str();
    case EGL_VENDOR: return "Google Inc. (stand-in)";
    case EGL_VERSION: return "1.5 (ANGLE stand-in)";
    default: return set_error<const char*>(EGL_BAD_PARAMETER, nullptr);
  }
}

}  // extern "C"
