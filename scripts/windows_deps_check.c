/* The set-up's check of a Windows dependency prefix, run under wine beside the DLLs it loads:
 *   windows_deps_check.exe [ONNXRUNTIME_DLL HIGHEST_API]...
 * Links libopus and RNNoise statically and OpenAL32.dll through its import library, and uses each
 * once; loads whisper.dll (and through it the ggml DLLs) at run time, as the extension does; and for
 * each ONNX Runtime DLL named, checks that it answers its highest C API table and none above it,
 * and that an environment can be made with it (where some releases hang under wine).
 * Prints one line per check; exits 0 when all passed. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <AL/al.h>
#include <AL/alc.h>
#include <onnxruntime/onnxruntime_c_api.h>
#include <opus/opus.h>
#include <rnnoise.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { SAMPLE_RATE = 48000, OPUS_FRAME = 960, RNNOISE_FRAME = 480 };

static int failures;

static void report(int ok, const char *what, const char *detail) {
  printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail ? ": " : "", detail ? detail : "");
  if (!ok) failures++;
}

static void check_opus(void) {
  int error = 0;
  OpusEncoder *encoder = opus_encoder_create(SAMPLE_RATE, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder *decoder = opus_decoder_create(SAMPLE_RATE, 1, &error);
  if (!encoder || !decoder) {
    report(0, "opus", "encoder or decoder not created");
  } else {
    opus_int16 pcm[OPUS_FRAME] = {0};
    unsigned char packet[4000];
    int bytes = opus_encode(encoder, pcm, OPUS_FRAME, packet, (opus_int32)sizeof packet);
    int samples = bytes > 0 ? opus_decode(decoder, packet, bytes, pcm, OPUS_FRAME, 0) : -1;
    report(samples == OPUS_FRAME, "opus", opus_get_version_string());
  }
  if (encoder) opus_encoder_destroy(encoder);
  if (decoder) opus_decoder_destroy(decoder);
}

static void check_rnnoise(void) {
  DenoiseState *state = rnnoise_create(NULL);
  if (!state) {
    report(0, "rnnoise", "rnnoise_create failed");
    return;
  }
  float frame[RNNOISE_FRAME] = {0};
  float voice = rnnoise_process_frame(state, frame, frame);
  rnnoise_destroy(state);
  report(voice >= 0.0f && voice <= 1.0f, "rnnoise", NULL);
}

static void check_openal(void) {
  ALCdevice *device = alcOpenDevice(NULL);
  if (!device) {
    report(0, "OpenAL32.dll", "no device opened");
    return;
  }
  ALCcontext *context = alcCreateContext(device, NULL);
  ALuint source = 0;
  if (context && alcMakeContextCurrent(context)) {
    alGenSources(1, &source);
    alDeleteSources(1, &source);
  }
  char detail[256];
  snprintf(detail, sizeof detail, "%s on \"%s\"", alGetString(AL_VERSION) ? alGetString(AL_VERSION) : "?",
           alcGetString(device, ALC_ALL_DEVICES_SPECIFIER));
  report(context && source != 0, "OpenAL32.dll", detail);
  alcMakeContextCurrent(NULL);
  if (context) alcDestroyContext(context);
  alcCloseDevice(device);
}

typedef const char *(*SystemInfoFunction)(void);

static void check_whisper(void) {
  HMODULE whisper = LoadLibraryW(L"whisper.dll");
  if (!whisper) {
    report(0, "whisper.dll", "LoadLibrary failed");
    return;
  }
  FARPROC symbol = GetProcAddress(whisper, "whisper_print_system_info");
  SystemInfoFunction system_info;
  memcpy(&system_info, &symbol, sizeof system_info);
  const char *info = system_info ? system_info() : NULL;
  report(info && GetModuleHandleW(L"ggml-cpu.dll") != NULL, "whisper.dll and ggml-cpu.dll", info);
  FreeLibrary(whisper);
}

static void check_onnxruntime(const char *path, int highest) {
  char what[512];
  snprintf(what, sizeof what, "%s answers API %d, not %d", path, highest, highest + 1);
  HMODULE runtime = LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!runtime) {
    report(0, what, "LoadLibrary failed");
    return;
  }
  FARPROC symbol = GetProcAddress(runtime, "OrtGetApiBase");
  const OrtApiBase *(ORT_API_CALL * get_api_base)(void);
  memcpy(&get_api_base, &symbol, sizeof get_api_base);
  const OrtApiBase *base = get_api_base ? get_api_base() : NULL;
  const OrtApi *api = base ? base->GetApi((uint32_t)highest) : NULL;
  const OrtApi *above = base ? base->GetApi((uint32_t)highest + 1) : NULL;
  OrtEnv *env = NULL;
  OrtStatus *status = api ? api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "check", &env) : NULL;
  int created = api && !status && env;
  if (status) api->ReleaseStatus(status);
  if (env) api->ReleaseEnv(env);
  report(api && !above && created, what, base ? base->GetVersionString() : "no OrtGetApiBase");
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  check_opus();
  check_rnnoise();
  check_openal();
  check_whisper();
  for (int i = 1; i + 1 < argc; i += 2) check_onnxruntime(argv[i], atoi(argv[i + 1]));
  return failures == 0 ? 0 : 1;
}
