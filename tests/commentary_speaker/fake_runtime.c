/* Libraries that stand where the speaker looks for ONNX Runtime without being one it can use: one
 * whose API base offers no table newer than version 29, and one without the API base at all. */
#include <stddef.h>

#ifdef QUILLMERE_FAKE_RUNTIME_WITH_API_BASE
typedef struct {
  const void* (*GetApi)(unsigned version);
  const char* (*GetVersionString)(void);
} FakeApiBase;

static const int newest_table = 29;
static const void* get_api(unsigned version) { return version <= 29 ? &newest_table : NULL; }
static const char* version_string(void) { return "1.29.0"; }
static const FakeApiBase api_base = {get_api, version_string};

__attribute__((visibility("default"))) const FakeApiBase* OrtGetApiBase(void) { return &api_base; }
#else
__attribute__((visibility("default"))) int not_onnxruntime(void) { return 0; }
#endif
