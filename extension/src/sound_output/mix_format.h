// The binaural mix's fixed format: what every part of SteamAudioBackend renders, hands out and decodes to.
#pragma once

namespace quillmere {

inline constexpr int kMixSampleRate = 48000;  // Hz
inline constexpr int kBlockFrames = 256;      // frames rendered at a time (5.33 ms)
inline constexpr int kMixChannels = 2;        // stereo, left then right
inline constexpr int kVoiceSlots = 32;        // voices sounding at once

}  // namespace quillmere
