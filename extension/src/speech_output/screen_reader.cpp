#include "speech_output/screen_reader.h"

#include <algorithm>
#include <optional>
#include <string>

using namespace godot;

namespace quillmere {

namespace {

// The client's file name for this build; the loading messages name it whatever path was tried.
constexpr const char* kNvdaClientFile =
    sizeof(void*) == 8 ? "nvdaControllerClient64.dll" : "nvdaControllerClient32.dll";
// RPC_S_UNKNOWN_IF: the running NVDA predates the call.
constexpr DWORD kNvdaLacksTheCall = 1717;
// SSML speech: keep the reader's own symbol level, and return without waiting for the speech.
constexpr int32_t kSymbolLevelUnchanged = -1;
constexpr int32_t kAsynchronous = 1;
// Speech priorities as NVDA numbers them: normal, next, now. Only "now" interrupts.
constexpr int kLowestPriority = 0;
constexpr int kUrgentPriority = 2;

constexpr const char16_t* kJawsProgId = u"FreedomSci.JawsApi";
// A running JAWS is known by its main window's class.
constexpr const char16_t* kJawsWindowClass = u"JFWUI2";

LPCWSTR wide(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

String signed_status(DWORD status) { return String::num_int64(static_cast<int32_t>(status)); }

template <typename Entry>
Entry nvda_entry(HMODULE client, const char* name) {
  return reinterpret_cast<Entry>(GetProcAddress(client, name));
}

// The five characters that XML gives meaning to, with their entities. The ampersand comes first, so
// the entities made for the others are never escaped again (one pass gives the same result).
struct XmlEscape {
  char16_t character;
  const char16_t* entity;
};
constexpr XmlEscape kXmlEscapes[] = {
    {u'&', u"&amp;"}, {u'<', u"&lt;"}, {u'>', u"&gt;"}, {u'"', u"&quot;"}, {u'\'', u"&apos;"},
};

// The text as an SSML document of nothing but the escaped text, so NVDA speaks it as typed.
std::u16string ssml_document(const String& text) {
  const Char16String units = text.utf16();
  std::u16string document = u"<speak>";
  for (const char16_t* c = units.get_data(); *c; ++c) {
    const auto escape = std::find_if(std::begin(kXmlEscapes), std::end(kXmlEscapes),
                                     [&](const XmlEscape& e) { return e.character == *c; });
    if (escape != std::end(kXmlEscapes)) {
      document += escape->entity;
    } else {
      document += *c;
    }
  }
  document += u"</speak>";
  return document;
}

}  // namespace

void ScreenReader::_bind_methods() {
  ClassDB::bind_method(D_METHOD("is_available"), &ScreenReader::is_available);
  ClassDB::bind_method(D_METHOD("try_path", "absolute_path"), &ScreenReader::try_path);
  ClassDB::bind_method(D_METHOD("is_running"), &ScreenReader::is_running);
  ClassDB::bind_method(D_METHOD("which"), &ScreenReader::which);
  ClassDB::bind_method(D_METHOD("a_reader_is_on"), &ScreenReader::a_reader_is_on);
  ClassDB::bind_method(D_METHOD("speak", "text", "interrupt"), &ScreenReader::speak);
  ClassDB::bind_method(D_METHOD("speak_with_priority", "text", "priority"), &ScreenReader::speak_with_priority);
  ClassDB::bind_method(D_METHOD("has_priorities"), &ScreenReader::has_priorities);
  ClassDB::bind_method(D_METHOD("is_speaking"), &ScreenReader::is_speaking);
  ClassDB::bind_method(D_METHOD("cancel"), &ScreenReader::cancel);
  ClassDB::bind_method(D_METHOD("get_last_error"), &ScreenReader::get_last_error);
}

ScreenReader::ScreenReader() {
  // By file name alone: the system's library search order finds it beside the game.
  load_nvda_client(wide(String(kNvdaClientFile).utf16().get_data()));
}

ScreenReader::~ScreenReader() {
  // The JAWS object must go while its thread's COM still stands.
  release_jaws_api();
  if (com_ready) CoUninitialize();
  if (nvda_client) FreeLibrary(nvda_client);
}

bool ScreenReader::is_available() const { return nvda_is_loaded(); }

bool ScreenReader::try_path(String absolute_path) {
  // A loaded client is never replaced.
  if (nvda_is_loaded()) return true;
  return load_nvda_client(wide(absolute_path.utf16().get_data()));
}

bool ScreenReader::is_running() { return nvda_runs() || jaws_runs(); }

String ScreenReader::which() {
  if (nvda_runs()) return "NVDA";
  if (jaws_runs()) return "JAWS";
  return String();
}

bool ScreenReader::a_reader_is_on() {
  // The system flag also covers readers we cannot speak through.
  BOOL flag = FALSE;
  if (SystemParametersInfoW(SPI_GETSCREENREADER, 0, &flag, 0) && flag) return true;
  return nvda_runs() || jaws_runs();
}

bool ScreenReader::speak(String text, bool interrupt) {
  if (nvda_runs()) return nvda_speak(text, interrupt);
  if (jaws_runs()) return jaws_say(text, interrupt);
  return false;
}

bool ScreenReader::speak_with_priority(String text, int priority) {
  const int clamped = std::clamp(priority, kLowestPriority, kUrgentPriority);
  const bool urgent = clamped == kUrgentPriority;
  if (nvda_runs()) {
    if (!nvda_speak_ssml || ssml_refused) return speak(text, urgent);
    const std::u16string document = ssml_document(text);
    const DWORD status = nvda_speak_ssml(wide(document.c_str()), kSymbolLevelUnchanged, clamped, kAsynchronous);
    if (status == 0) {
      priorities_confirmed = true;
      return true;
    }
    if (status == kNvdaLacksTheCall) {
      ssml_refused = true;
      error_text = "NVDA is older than 2024.1: no speech priorities";
    } else {
      error_text = "nvdaController_speakSsml returned " + signed_status(status);
    }
    return speak(text, urgent);
  }
  if (jaws_runs()) return jaws_say(text, urgent);
  return false;
}

bool ScreenReader::has_priorities() const { return priorities_confirmed && !ssml_refused; }

int ScreenReader::is_speaking() {
  if (!nvda_is_speaking || is_speaking_refused || !nvda_runs()) return -1;
  BYTE speaking = 0;
  const DWORD status = nvda_is_speaking(&speaking);
  if (status == kNvdaLacksTheCall) is_speaking_refused = true;
  if (status != 0) return -1;
  return speaking ? 1 : 0;
}

void ScreenReader::cancel() {
  // NVDA's cancel is harmless when NVDA does not run, so it is not asked first.
  if (nvda_is_loaded() && nvda_cancel_speech) nvda_cancel_speech();
  if (!jaws_api) return;
  if (const std::optional<DISPID> stop = jaws_method(wide(u"StopSpeech"))) {
    DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
    jaws_api->Invoke(*stop, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &no_arguments, nullptr, nullptr, nullptr);
  }
}

String ScreenReader::get_last_error() const { return error_text; }

// ---- NVDA ----

bool ScreenReader::load_nvda_client(LPCWSTR name_or_path) {
  HMODULE client = LoadLibraryW(name_or_path);
  if (!client) {
    error_text = String(kNvdaClientFile) + " was not found";
    return false;
  }
  nvda_client = client;
  nvda_test_if_running = nvda_entry<NvdaTestIfRunning>(client, "nvdaController_testIfRunning");
  nvda_speak_text = nvda_entry<NvdaSpeakText>(client, "nvdaController_speakText");
  nvda_cancel_speech = nvda_entry<NvdaCancelSpeech>(client, "nvdaController_cancelSpeech");
  nvda_speak_ssml = nvda_entry<NvdaSpeakSsml>(client, "nvdaController_speakSsml");
  nvda_is_speaking = nvda_entry<NvdaIsSpeaking>(client, "nvdaController_isSpeaking");
  if (nvda_test_if_running && nvda_speak_text) {
    error_text = String();
    return true;
  }
  error_text = String(kNvdaClientFile) + " loaded but is missing its functions";
  FreeLibrary(client);
  forget_nvda_client();
  return false;
}

void ScreenReader::forget_nvda_client() {
  nvda_client = nullptr;
  nvda_test_if_running = nullptr;
  nvda_speak_text = nullptr;
  nvda_cancel_speech = nullptr;
  nvda_speak_ssml = nullptr;
  nvda_is_speaking = nullptr;
}

bool ScreenReader::nvda_is_loaded() const { return nvda_client && nvda_speak_text; }

// Asked every time: NVDA can start or stop while the game runs.
bool ScreenReader::nvda_runs() const { return nvda_is_loaded() && nvda_test_if_running() == 0; }

bool ScreenReader::nvda_speak(const String& text, bool interrupt) {
  if (interrupt && nvda_cancel_speech) nvda_cancel_speech();
  const DWORD status = nvda_speak_text(wide(text.utf16().get_data()));
  if (status == 0) return true;
  error_text = "nvdaController_speakText returned " + signed_status(status);
  return false;
}

// ---- JAWS ----

bool ScreenReader::jaws_runs() const { return FindWindowW(wide(kJawsWindowClass), nullptr) != nullptr; }

bool ScreenReader::jaws_say(const String& text, bool interrupt) {
  if (!jaws_api && !make_jaws_api()) return false;
  const std::optional<DISPID> say = jaws_method(wide(u"SayString"));
  if (!say) {
    error_text = "JAWS's API has no SayString";
    return false;
  }
  // COM passes arguments last first: the method receives (text, interrupt).
  VARIANT arguments[2];
  VariantInit(&arguments[0]);
  arguments[0].vt = VT_BOOL;
  arguments[0].boolVal = interrupt ? VARIANT_TRUE : VARIANT_FALSE;
  VariantInit(&arguments[1]);
  arguments[1].vt = VT_BSTR;
  arguments[1].bstrVal = SysAllocString(wide(text.utf16().get_data()));
  DISPPARAMS parameters{arguments, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT outcome = jaws_api->Invoke(*say, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result,
                                           nullptr, nullptr);
  VariantClear(&result);
  SysFreeString(arguments[1].bstrVal);
  if (FAILED(outcome)) {
    // A failing object is likely one whose JAWS has gone; the next speech makes a new one.
    release_jaws_api();
    error_text = "JAWS's SayString failed";
    return false;
  }
  return true;
}

bool ScreenReader::make_jaws_api() {
  if (!com_ready) {
    // A thread already in another apartment refuses; creation goes on in that apartment, and the
    // next creation asks again.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_ready = initialised == S_OK || initialised == S_FALSE;
  }
  CLSID jaws_class{};
  if (FAILED(CLSIDFromProgID(wide(kJawsProgId), &jaws_class))) {
    error_text = "JAWS is running but FreedomSci.JawsApi is not registered";
    return false;
  }
  void* made = nullptr;
  if (FAILED(CoCreateInstance(jaws_class, nullptr, CLSCTX_ALL, IID_IDispatch, &made)) || !made) {
    error_text = "could not make JAWS's API object";
    return false;
  }
  jaws_api = static_cast<IDispatch*>(made);
  return true;
}

void ScreenReader::release_jaws_api() {
  if (!jaws_api) return;
  jaws_api->Release();
  jaws_api = nullptr;
}

std::optional<DISPID> ScreenReader::jaws_method(LPCWSTR name) const {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(jaws_api->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return std::nullopt;
  return id;
}

}  // namespace quillmere
