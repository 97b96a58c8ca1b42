#include "platform/windows/gl_manager_windows_angle.h"

#if defined(WINDOWS_ENABLED) && defined(GLES3_ENABLED)

#include <EGL/eglext_angle.h>

#include "core/error/error_macros.h"
#include "core/os/os.h"
#include "core/string/print_string.h"

namespace {

// Players whose driver draws wrongly (rather than refusing) set this to draw on the processor.
constexpr const char* kWarpVariable = "QUILLMERE_WARP";
constexpr const char* kWarpForcedValue = "1";

}  // namespace

GLManagerANGLE_Windows::GLManagerANGLE_Windows() {
  // Only the exact text "1" forces WARP; "true", "01", " 1" and the like try the hardware first.
  use_warp = OS::get_singleton()->get_environment(kWarpVariable) == kWarpForcedValue;
  if (use_warp) {
    print_line("ANGLE: WARP forced (QUILLMERE_WARP=1): the processor draws.");
  }
}

Vector<EGLAttrib> GLManagerANGLE_Windows::_angle_display_attributes() const {
  Vector<EGLAttrib> ret;
  ret.push_back(EGL_PLATFORM_ANGLE_TYPE_ANGLE);
  ret.push_back(EGL_PLATFORM_ANGLE_TYPE_D3D11_ANGLE);
  if (use_warp) {
    ret.push_back(EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE);
    ret.push_back(EGL_PLATFORM_ANGLE_DEVICE_TYPE_D3D_WARP_ANGLE);
  }
  ret.push_back(EGL_NONE);
  return ret;
}

bool GLManagerANGLE_Windows::_try_software_display() {
  if (use_warp) {
    return false;  // WARP is in use already or has been tried: nothing left to fall back to.
  }
  use_warp = true;
  WARN_PRINT("ANGLE: the graphics driver refused Direct3D 11; trying WARP, Direct3D 11 on the processor. "
             "The game runs; drawing is a little slower.");
  return true;
}

const char* GLManagerANGLE_Windows::_get_platform_extension_name() const { return "EGL_ANGLE_platform_angle"; }

EGLenum GLManagerANGLE_Windows::_get_platform_extension_enum() const { return EGL_PLATFORM_ANGLE_ANGLE; }

EGLenum GLManagerANGLE_Windows::_get_platform_api_enum() const { return EGL_OPENGL_ES_API; }

Vector<EGLAttrib> GLManagerANGLE_Windows::_get_platform_display_attributes() const {
  return _angle_display_attributes();
}

Vector<EGLint> GLManagerANGLE_Windows::_get_platform_context_attribs() const {
  return {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
}

#endif  // WINDOWS_ENABLED && GLES3_ENABLED
