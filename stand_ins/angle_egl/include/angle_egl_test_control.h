// Controls and records of the EGL stand-in, for tests only: which step of making a display fails on
// the hardware device and on WARP, and what the stand-in was asked.
#pragma once
#include <EGL/egl.h>

#include <string>
#include <vector>

namespace angle_egl_test {

// The Direct3D 11 device a display is made on, chosen by its attribute list.
enum class Device { HARDWARE, WARP };

// The step of making a display that fails.
enum class Step {
  NONE,
  DISPLAY_NONE,    // eglGetPlatformDisplay returns no display (EGL_BAD_PARAMETER)
  DISPLAY_NONE_WITHOUT_ERROR,  // eglGetPlatformDisplay returns no display and raises no error
  DISPLAY_ERROR,   // eglGetPlatformDisplay returns a display but raises EGL_BAD_ALLOC
  INITIALIZE,      // eglInitialize fails (EGL_NOT_INITIALIZED)
  BIND_API,        // eglBindAPI fails (EGL_BAD_PARAMETER)
  CHOOSE_CONFIG,   // eglChooseConfig finds no configuration
  CREATE_CONTEXT,  // eglCreateContext fails (EGL_BAD_MATCH)
};

// One eglGetPlatformDisplay call as given: the attribute list up to and with its EGL_NONE.
struct DisplayRequest {
  EGLenum platform = 0;
  void* native_display = nullptr;
  bool had_list = false;
  std::vector<EGLAttrib> attributes;
  EGLDisplay returned = EGL_NO_DISPLAY;
};

// One eglInitialize call: the display, and whether the caller asked for the version numbers.
struct InitializeRequest {
  EGLDisplay display = EGL_NO_DISPLAY;
  bool asked_major = false;
  bool asked_minor = false;
};

// Forgets every display, failure choice and record; the display extensions return to their default.
void reset();
void fail(Device device, Step step);
// The extension text that eglQueryString(display, EGL_EXTENSIONS) answers for every display.
void set_display_extensions(const std::string& extensions);

std::vector<DisplayRequest> display_requests();
std::vector<InitializeRequest> initialize_requests();
std::vector<EGLDisplay> terminated();  // every eglTerminate, in call order
std::vector<std::vector<EGLint>> context_attribute_lists();
int initialized_displays();  // initialised and not yet terminated
Device device_of(EGLDisplay display);

}  // namespace angle_egl_test
