#include "speech_output/screen_reader.h"

#include <windows.h>
#include <ole2.h>  // COM and OLE Automation: left out of windows.h under WIN32_LEAN_AND_MEAN

#include <algorithm>
#include <optional>
#include <string>

#include "common/build_target.h"
#include "common/library_function.h"

using namespace godot;

namespace quillmere {

namespace {

// The client's file name for this build; the loading messages name it whatever path was tried.
constexpr const char* kNvdaClientFile = build_target::kNvdaClientFile;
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

std::optional<DISPID> jaws_method(IDispatch* api, LPCWSTR name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(api->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return std::nullopt;
  return id;
}

}  // namespace

struct ScreenReader::Clients {
  // The NVDA controller client's entry points: each answers a 32-bit status, 0 for success.
  using NvdaStatus = DWORD;
  using NvdaTestIfRunning = NvdaStatus(WINAPI*)();
  using NvdaSpeakText = NvdaStatus(WINAPI*)(LPCWSTR text);
  using NvdaCancelSpeech = NvdaStatus(WINAPI*)();
  using NvdaSpeakSsml = NvdaStatus(WINAPI*)(LPCWSTR ssml, int32_t symbol_level, int32_t priority,
                                            int32_t asynchronous);
  using NvdaIsSpeaking = NvdaStatus(WINAPI*)(BYTE* speaking);

  IDispatch* jaws_api = nullptr;
  bool com_ready = false;
  HMODULE nvda_client = nullptr;
  NvdaTestIfRunning nvda_test_if_running = nullptr;
  NvdaSpeakText nvda_speak_text = nullptr;
  NvdaCancelSpeech nvda_cancel_speech = nullptr;
  NvdaSpeakSsml nvda_speak_ssml = nullptr;
  NvdaIsSpeaking nvda_is_speaking = nullptr;
};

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

ScreenReader::ScreenReader() : clients_(std::make_unique<Clients>()) {
  // By file name alone: the system's library search order finds it beside the game.
  load_nvda_client(String(kNvdaClientFile).utf16().get_data());
}

ScreenReader::~ScreenReader() {
  // The JAWS object must go while its thread's COM still stands.
  release_jaws_api();
  if (clients_->com_ready) CoUninitialize();
  if (clients_->nvda_client) FreeLibrary(clients_->nvda_client);
}

bool ScreenReader::is_available() const { return nvda_is_loaded(); }

bool ScreenReader::try_path(String absolute_path) {
  // A loaded client is never replaced.
  if (nvda_is_loaded()) return true;
  return load_nvda_client(absolute_path.utf16().get_data());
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
    if (!clients_->nvda_speak_ssml || ssml_refused_) return speak(text, urgent);
    const std::u16string document = ssml_document(text);
    const DWORD status =
        clients_->nvda_speak_ssml(wide(document.c_str()), kSymbolLevelUnchanged, clamped, kAsynchronous);
    if (status == 0) {
      priorities_confirmed_ = true;
      return true;
    }
    if (status == kNvdaLacksTheCall) {
      ssml_refused_ = true;
      last_error_ = "NVDA is older than 2024.1: no speech priorities";
    } else {
      last_error_ = "nvdaController_speakSsml returned " + signed_status(status);
    }
    return speak(text, urgent);
  }
  if (jaws_runs()) return jaws_say(text, urgent);
  return false;
}

bool ScreenReader::has_priorities() const { return priorities_confirmed_ && !ssml_refused_; }

int ScreenReader::is_speaking() {
  if (!clients_->nvda_is_speaking || is_speaking_refused_ || !nvda_runs()) return -1;
  BYTE speaking = 0;
  const DWORD status = clients_->nvda_is_speaking(&speaking);
  if (status == kNvdaLacksTheCall) is_speaking_refused_ = true;
  if (status != 0) return -1;
  return speaking ? 1 : 0;
}

void ScreenReader::cancel() {
  // NVDA's cancel is harmless when NVDA does not run, so it is not asked first.
  if (nvda_is_loaded() && clients_->nvda_cancel_speech) clients_->nvda_cancel_speech();
  if (!clients_->jaws_api) return;
  if (const std::optional<DISPID> stop = jaws_method(clients_->jaws_api, wide(u"StopSpeech"))) {
    DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
    clients_->jaws_api->Invoke(*stop, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &no_arguments, nullptr, nullptr,
                               nullptr);
  }
}

String ScreenReader::get_last_error() const { return last_error_; }

// ---- NVDA ----

bool ScreenReader::load_nvda_client(const char16_t* name_or_path) {
  HMODULE client = LoadLibraryW(wide(name_or_path));
  if (!client) {
    last_error_ = String(kNvdaClientFile) + " was not found";
    return false;
  }
  clients_->nvda_client = client;
  clients_->nvda_test_if_running = library_function<Clients::NvdaTestIfRunning>(client, "nvdaController_testIfRunning");
  clients_->nvda_speak_text = library_function<Clients::NvdaSpeakText>(client, "nvdaController_speakText");
  clients_->nvda_cancel_speech = library_function<Clients::NvdaCancelSpeech>(client, "nvdaController_cancelSpeech");
  clients_->nvda_speak_ssml = library_function<Clients::NvdaSpeakSsml>(client, "nvdaController_speakSsml");
  clients_->nvda_is_speaking = library_function<Clients::NvdaIsSpeaking>(client, "nvdaController_isSpeaking");
  if (clients_->nvda_test_if_running && clients_->nvda_speak_text) {
    last_error_ = String();
    return true;
  }
  last_error_ = String(kNvdaClientFile) + " loaded but is missing its functions";
  FreeLibrary(client);
  forget_nvda_client();
  return false;
}

void ScreenReader::forget_nvda_client() {
  clients_->nvda_client = nullptr;
  clients_->nvda_test_if_running = nullptr;
  clients_->nvda_speak_text = nullptr;
  clients_->nvda_cancel_speech = nullptr;
  clients_->nvda_speak_ssml = nullptr;
  clients_->nvda_is_speaking = nullptr;
}

bool ScreenReader::nvda_is_loaded() const { return clients_->nvda_client && clients_->nvda_speak_text; }

// Asked every time: NVDA can start or stop while the game runs.
bool ScreenReader::nvda_runs() const { return nvda_is_loaded() && clients_->nvda_test_if_running() == 0; }

bool ScreenReader::nvda_speak(const String& text, bool interrupt) {
  if (interrupt && clients_->nvda_cancel_speech) clients_->nvda_cancel_speech();
  const DWORD status = clients_->nvda_speak_text(wide(text.utf16().get_data()));
  if (status == 0) return true;
  last_error_ = "nvdaController_speakText returned " + signed_status(status);
  return false;
}

// ---- JAWS ----

bool ScreenReader::jaws_runs() const { return FindWindowW(wide(kJawsWindowClass), nullptr) != nullptr; }

bool ScreenReader::jaws_say(const String& text, bool interrupt) {
  if (!clients_->jaws_api && !make_jaws_api()) return false;
  const std::optional<DISPID> say = jaws_method(clients_->jaws_api, wide(u"SayString"));
  if (!say) {
    last_error_ = "JAWS's API has no SayString";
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
  const HRESULT outcome = clients_->jaws_api->Invoke(*say, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                                     &parameters, &result, nullptr, nullptr);
  VariantClear(&result);
  SysFreeString(arguments[1].bstrVal);
  if (FAILED(outcome)) {
    // A failing object is likely one whose JAWS has gone; the next speech makes a new one.
    release_jaws_api();
    last_error_ = "JAWS's SayString failed";
    return false;
  }
  return true;
}

bool ScreenReader::make_jaws_api() {
  if (!clients_->com_ready) {
    // A thread already in another apartment refuses; creation goes on in that apartment, and the
    // next creation asks again.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    clients_->com_ready = initialised == S_OK || initialised == S_FALSE;
  }
  CLSID jaws_class{};
  if (FAILED(CLSIDFromProgID(wide(kJawsProgId), &jaws_class))) {
    last_error_ = "JAWS is running but FreedomSci.JawsApi is not registered";
    return false;
  }
  void* made = nullptr;
  if (FAILED(CoCreateInstance(jaws_class, nullptr, CLSCTX_ALL, IID_IDispatch, &made)) || !made) {
    last_error_ = "could not make JAWS's API object";
    return false;
  }
  clients_->jaws_api = static_cast<IDispatch*>(made);
  return true;
}

void ScreenReader::release_jaws_api() {
  if (!clients_->jaws_api) return;
  clients_->jaws_api->Release();
  clients_->jaws_api = nullptr;
}

}  // namespace quillmere
