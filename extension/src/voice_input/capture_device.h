// Finding a capture device by the name the scripts gave, shared by the classes that capture.
#pragma once
#include <miniaudio.h>

#include <string>

namespace quillmere {

// Opens `context` and fills `id` with the first capture device whose UTF-8 name is `utf8_name`.
// On a match the context stays open (the device is opened through it); otherwise it is closed and
// the caller uses the default device.
inline bool open_context_for_capture_device(ma_context& context, const std::string& utf8_name, ma_device_id& id) {
  if (utf8_name.empty() || ma_context_init(nullptr, 0, nullptr, &context) != MA_SUCCESS) return false;
  ma_device_info* devices = nullptr;
  ma_uint32 count = 0;
  if (ma_context_get_devices(&context, nullptr, nullptr, &devices, &count) == MA_SUCCESS) {
    for (ma_uint32 i = 0; i < count; ++i) {
      if (utf8_name != devices[i].name) continue;
      id = devices[i].id;
      return true;
    }
  }
  ma_context_uninit(&context);
  return false;
}

}  // namespace quillmere
