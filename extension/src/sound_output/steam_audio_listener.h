// SteamAudioBackend's listener, in Steam Audio's own vectors: private to the backend's source files, so
// that the class header needs no phonon.h.
#pragma once
#include <phonon.h>

#include "sound_output/steam_audio_backend.h"

namespace quillmere {

struct SteamAudioBackend::Listener {
  IPLVector3 position{0.0f, 0.0f, 0.0f};
  IPLVector3 forward{0.0f, 0.0f, -1.0f};
  IPLVector3 up{0.0f, 1.0f, 0.0f};
};

}  // namespace quillmere
