#include "sound_output/device_com.h"

#include <windows.h>
#include <ole2.h>  // COM: left out of windows.h under WIN32_LEAN_AND_MEAN

#include <cstddef>
#include <system_error>
#include <thread>

namespace quillmere {

ComOnThisThread::ComOnThisThread()
    : result_(static_cast<int32_t>(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}

ComOnThisThread::~ComOnThisThread() {
  if (SUCCEEDED(static_cast<HRESULT>(result_))) CoUninitialize();
}

namespace {

void release_contexts_here(std::vector<ma_context*>& contexts) {
  for (ma_context* context : contexts) {
    ma_context_uninit(context);
    delete context;
  }
  contexts.clear();
}

}  // namespace

void release_contexts_in_the_mta(std::vector<ma_context*> contexts) {
  if (contexts.empty()) return;
  try {
    std::thread helper([&contexts] {
      const ComOnThisThread com;
      release_contexts_here(contexts);
    });
    helper.join();
  } catch (const std::system_error&) {
    // No thread to be had: the contexts stay allocated rather than close another thread's COM.
  }
}

bool uses_wasapi(const ma_device* device) {
  return device != nullptr && device->pContext != nullptr && device->pContext->backend == ma_backend_wasapi;
}

#if defined(MA_HAS_WASAPI)
namespace {

// The method table of the IMMNotificationClient miniaudio registers for a WASAPI device, in COM's
// order. Only the two notices the probe sends are called.
struct NotificationClientMethods {
  void* query_interface;
  void* add_ref;
  void* release;
  HRESULT(STDMETHODCALLTYPE* on_device_state_changed)(ma_IMMNotificationClient*, const WCHAR*, DWORD);
  void* on_device_added;
  void* on_device_removed;
  HRESULT(STDMETHODCALLTYPE* on_default_device_changed)(ma_IMMNotificationClient*, int, int, const WCHAR*);
  void* on_property_value_changed;
};
constexpr int kRenderFlow = 0;                 // eRender
constexpr int kRoles[] = {0, 1, 2};            // eConsole, eMultimedia, eCommunications
constexpr DWORD kDeviceStateActive = 0x1;      // DEVICE_STATE_ACTIVE
constexpr DWORD kDeviceStateNotPresent = 0x4;  // DEVICE_STATE_NOTPRESENT
constexpr size_t kEndpointIdChars = 63;

}  // namespace

void send_wasapi_notices(ma_device* device) {
  ma_IMMNotificationClient* client = &device->wasapi.notificationClient;
  if (client->lpVtbl == nullptr) return;
  const auto* methods = static_cast<const NotificationClientMethods*>(client->lpVtbl);
  WCHAR id[kEndpointIdChars + 1] = {};
  for (size_t i = 0; i < kEndpointIdChars && device->playback.id.wasapi[i] != 0; ++i) {
    id[i] = static_cast<WCHAR>(device->playback.id.wasapi[i]);
  }
  for (int role : kRoles) methods->on_default_device_changed(client, kRenderFlow, role, id);
  methods->on_device_state_changed(client, id, kDeviceStateNotPresent);
  methods->on_device_state_changed(client, id, kDeviceStateActive);
}
#else
void send_wasapi_notices(ma_device*) {}
#endif

}  // namespace quillmere
