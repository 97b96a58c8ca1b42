// The EGL manager of the Windows display server's ANGLE path ("opengl3_angle"): OpenGL ES 3 through
// ANGLE on Direct3D 11, on the graphics hardware or, when forced or when the hardware refuses, on
// WARP, Direct3D 11's software device.
#pragma once

#if defined(WINDOWS_ENABLED) && defined(GLES3_ENABLED)

#include "drivers/egl/egl_manager.h"

class GLManagerANGLE_Windows : public EGLManager {
 private:
  // Once true, stays true: WARP is in use or has been tried.
  bool use_warp = false;

  Vector<EGLAttrib> _angle_display_attributes() const;

  virtual const char* _get_platform_extension_name() const override;
  virtual EGLenum _get_platform_extension_enum() const override;
  virtual EGLenum _get_platform_api_enum() const override;
  virtual Vector<EGLAttrib> _get_platform_display_attributes() const override;
  virtual Vector<EGLint> _get_platform_context_attribs() const override;
  virtual bool _try_software_display() override;

 public:
  GLManagerANGLE_Windows();
  ~GLManagerANGLE_Windows() override = default;
};

#endif  // WINDOWS_ENABLED && GLES3_ENABLED
