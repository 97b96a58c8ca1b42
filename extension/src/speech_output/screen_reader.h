// ScreenReader: speech through the screen reader the player already runs, in its own voice and
// settings: NVDA's controller client when NVDA runs, else JAWS's automation object when JAWS runs.
// Speech priorities go through NVDA's SSML call where that NVDA has it. Main thread only.
#pragma once
#include <windows.h>

#include <optional>

#include "godot_cpp/class_db.hpp"
#include "godot_cpp/wrapped.hpp"

namespace quillmere {

class ScreenReader : public godot::RefCounted {
  GDCLASS(ScreenReader, godot::RefCounted)

 public:
  ScreenReader();
  ~ScreenReader();  // releases the JAWS object, then COM, then the NVDA client

  bool is_available() const;
  bool try_path(godot::String absolute_path);
  bool is_running();
  godot::String which();
  bool a_reader_is_on();
  bool speak(godot::String text, bool interrupt);
  bool speak_with_priority(godot::String text, int priority);
  bool has_priorities() const;
  int is_speaking();
  void cancel();
  godot::String get_last_error() const;

 protected:
  static void _bind_methods();

 private:
  // The NVDA controller client's entry points: each answers a 32-bit status, 0 for success.
  using NvdaStatus = DWORD;
  using NvdaTestIfRunning = NvdaStatus(WINAPI*)();
  using NvdaSpeakText = NvdaStatus(WINAPI*)(LPCWSTR text);
  using NvdaCancelSpeech = NvdaStatus(WINAPI*)();
  using NvdaSpeakSsml = NvdaStatus(WINAPI*)(LPCWSTR ssml, int32_t symbol_level, int32_t priority,
                                            int32_t asynchronous);
  using NvdaIsSpeaking = NvdaStatus(WINAPI*)(BYTE* speaking);

  bool load_nvda_client(LPCWSTR name_or_path);
  void forget_nvda_client();
  bool nvda_is_loaded() const;
  bool nvda_runs() const;
  bool jaws_runs() const;
  bool nvda_speak(const godot::String& text, bool interrupt);
  bool jaws_say(const godot::String& text, bool interrupt);
  bool make_jaws_api();
  void release_jaws_api();
  std::optional<DISPID> jaws_method(LPCWSTR name) const;

  IDispatch* jaws_api = nullptr;
  bool com_ready = false;
  HMODULE nvda_client = nullptr;
  NvdaTestIfRunning nvda_test_if_running = nullptr;
  NvdaSpeakText nvda_speak_text = nullptr;
  NvdaCancelSpeech nvda_cancel_speech = nullptr;
  NvdaSpeakSsml nvda_speak_ssml = nullptr;
  NvdaIsSpeaking nvda_is_speaking = nullptr;
  bool ssml_refused = false;
  bool priorities_confirmed = false;
  bool is_speaking_refused = false;
  godot::String error_text;
};

}  // namespace quillmere
