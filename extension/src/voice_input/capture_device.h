// The capture device set-up shared by the classes that capture: float frames at their own rate and
// channel count, and finding a device by the name the scripts gave.
#pragma once
#include <miniaudio.h>

#include <string>

namespace quillmere {

// A capture device delivering 32-bit float frames of `channels` at `sample_rate` to `callback`.
inline ma_device_config float_capture_config(ma_uint32 channels, ma_uint32 sample_rate, ma_device_data_proc callback,
                                             void* user_data) {
  ma_device_config config = ma_device_config_init(ma_device_type_capture);
  config.capture.format = ma_format_f32;
  config.capture.channels = channels;
  config.sampleRate = sample_rate;
  config.dataCallback = callback;
  config.pUserData = user_data;
  return config;
}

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
