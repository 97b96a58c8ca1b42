// The engine's EGL manager: one EGL display with its rendering context per native display, made on
// first use and shared by every window on that native display.
#pragma once

#ifdef EGL_ENABLED

#include <EGL/egl.h>

#include "core/error/error_list.h"
#include "core/string/ustring.h"
#include "core/templates/local_vector.h"
#include "core/templates/vector.h"

class EGLManager {
 private:
  // One EGL display with its own rendering context.
  struct GLDisplay {
    void* display = nullptr;
    EGLDisplay egl_display = EGL_NO_DISPLAY;
    EGLContext egl_context = EGL_NO_CONTEXT;
    EGLConfig egl_config = nullptr;
    bool has_EGL_ANGLE_surface_orientation = false;
  };

  LocalVector<GLDisplay> displays;

  virtual const char* _get_platform_extension_name() const = 0;
  virtual EGLenum _get_platform_extension_enum() const = 0;
  virtual EGLenum _get_platform_api_enum() const = 0;
  virtual Vector<EGLAttrib> _get_platform_display_attributes() const = 0;
  virtual Vector<EGLint> _get_platform_context_attribs() const = 0;
  // Asked when making a display has failed: true when the platform has switched to a software
  // device and the display is worth one more attempt. Platforms without one give up.
  virtual bool _try_software_display();

  // One attempt at the display, its API and its context; the failing step's message, or empty.
  String _gldisplay_open(GLDisplay& p_gldisplay);
  Error _gldisplay_create_context(GLDisplay& p_gldisplay);

 public:
  // Index of the display record for the native display, making the display when there is none yet;
  // -1 when it cannot be made. Window creation asks for it for every window.
  int _get_gldisplay_id(void* p_display);

  // Start-up check that EGL offers the platform's display extension.
  Error initialize(void* p_native_display = nullptr);

  EGLManager() = default;
  virtual ~EGLManager();
};

#endif  // EGL_ENABLED
