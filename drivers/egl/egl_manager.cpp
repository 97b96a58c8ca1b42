/*
 * Checks EGL support, then opens displays on demand and keeps them in one list. A lookup that
 * finds no match opens the display, binds the API and creates the context; an empty string means
 * success, any other string is the failure message. A failed attempt is torn down, then retried at
 * most once if the platform hook agrees. The list is only appended to, so an index handed out
 * stays valid until the destructor terminates the displays.
 */
#include "drivers/egl/egl_manager.h"

#ifdef EGL_ENABLED

#include "core/error/error_macros.h"
#include "core/string/print_string.h"

namespace {

constexpr const char* kSurfaceOrientationExtension = "EGL_ANGLE_surface_orientation";

}  // namespace

bool EGLManager::_try_software_display() { return false; }

Error EGLManager::_gldisplay_create_context(GLDisplay& p_gldisplay) {
  // The sizes are minimums, so a config with 8 bits per colour also matches. EGL returns matches
  // in its own sort order, and only the first is taken.
  const EGLint config_attribs[] = {EGL_RED_SIZE, 1, EGL_BLUE_SIZE, 1, EGL_GREEN_SIZE, 1, EGL_DEPTH_SIZE, 24, EGL_NONE};
  EGLint config_count = 0;
  eglChooseConfig(p_gldisplay.egl_display, config_attribs, &p_gldisplay.egl_config, 1, &config_count);
  ERR_FAIL_COND_V(eglGetError() != EGL_SUCCESS, ERR_BUG);
  // Finding no match is not an EGL error, so the count needs its own check.
  ERR_FAIL_COND_V(config_count == 0, ERR_UNCONFIGURED);

  // No length is passed to EGL, so a non-empty list from the platform must end with its own
  // EGL_NONE; an empty one becomes null, which asks for the defaults.
  const Vector<EGLint> context_attribs = _get_platform_context_attribs();
  p_gldisplay.egl_context = eglCreateContext(p_gldisplay.egl_display, p_gldisplay.egl_config, EGL_NO_CONTEXT,
                                             context_attribs.size() > 0 ? context_attribs.ptr() : nullptr);
  ERR_FAIL_COND_V_MSG(p_gldisplay.egl_context == EGL_NO_CONTEXT, ERR_CANT_CREATE,
                      "Can't create an EGL context. Error code: " + itos(eglGetError()));
  return OK;
}

String EGLManager::_gldisplay_open(GLDisplay& p_gldisplay) {
  const Vector<EGLAttrib> attribs = _get_platform_display_attributes();
  p_gldisplay.egl_display = eglGetPlatformDisplay(_get_platform_extension_enum(), p_gldisplay.display,
                                                  attribs.size() > 0 ? attribs.ptr() : nullptr);
  if (eglGetError() != EGL_SUCCESS || p_gldisplay.egl_display == EGL_NO_DISPLAY) {
    return "Can't create an EGL display.";
  }
  if (!eglInitialize(p_gldisplay.egl_display, nullptr, nullptr)) {
    return "Can't initialize an EGL display.";
  }
  // Must precede context creation, because eglCreateContext makes a context for the API currently
  // bound on this thread.
  if (!eglBindAPI(_get_platform_api_enum())) {
    return "OpenGL not supported.";
  }
  if (_gldisplay_create_context(p_gldisplay) != OK) {
    return "Can't create an EGL context.";
  }
  return String();
}

int EGLManager::_get_gldisplay_id(void* p_display) {
  for (uint32_t i = 0; i < displays.size(); i++) {
    if (displays[i].display == p_display) {
      return static_cast<int>(i);
    }
  }

  GLDisplay new_gldisplay;
  new_gldisplay.display = p_display;

  bool retried = false;
  while (true) {
    const String failure = _gldisplay_open(new_gldisplay);
    if (failure.is_empty()) {
      break;
    }
    // A later step may have failed after the display was obtained, so it is released here before
    // the next attempt or the return.
    if (new_gldisplay.egl_display != EGL_NO_DISPLAY) {
      eglTerminate(new_gldisplay.egl_display);
    }
    // Drops the context and config handles of the terminated display, so that the next attempt
    // starts from empty values.
    new_gldisplay = GLDisplay();
    new_gldisplay.display = p_display;
    // The platform gets one chance to offer a software device; a failure after that is final.
    if (retried || !_try_software_display()) {
      // Nothing has been added to the list at this point, so a later call for the same native
      // display starts over.
      ERR_FAIL_V_MSG(-1, failure);
    }
    retried = true;
  }

  // No shader cache folder is configured in this build, so no blob cache is installed.

  const String extensions_string = eglQueryString(new_gldisplay.egl_display, EGL_EXTENSIONS);
  // Splitting on spaces compares whole names; a substring search would also accept a longer name
  // that contains this one.
  if (extensions_string.split(" ").has(kSurfaceOrientationExtension)) {
    new_gldisplay.has_EGL_ANGLE_surface_orientation = true;
    print_verbose("EGL: EGL_ANGLE_surface_orientation is supported.");
  }

  // Only a fully opened display is stored. The first one gets index 0.
  displays.push_back(new_gldisplay);
  return static_cast<int>(displays.size()) - 1;
}

Error EGLManager::initialize(void* /*p_native_display*/) {
  // Client extensions are queried without a display; EGL_BAD_DISPLAY means EGL has none to offer.
  const String client_extensions_string = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (eglGetError() == EGL_BAD_DISPLAY) {
    ERR_FAIL_V_MSG(ERR_UNAVAILABLE, "EGL client extensions are not supported.");
  }
  const String platform_extension = _get_platform_extension_name();
  if (!client_extensions_string.split(" ").has(platform_extension)) {
    ERR_FAIL_V_MSG(ERR_UNAVAILABLE, "EGL platform extension " + platform_extension + " is not supported.");
  }
  return OK;
}

EGLManager::~EGLManager() {
  for (uint32_t i = 0; i < displays.size(); i++) {
    // Terminating a display also marks its contexts for deletion, so they are not destroyed
    // separately.
    eglTerminate(displays[i].egl_display);
  }
}

#endif  // EGL_ENABLED
