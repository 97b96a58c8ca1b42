/*
 * phonon.h - the Steam Audio 4.8.1 calls that quillmere_audio makes, served by
 * our own small binaural renderer (libphonon) on machines without Steam Audio.
 *
 * Only what the extension uses is declared. Record layouts and enum values
 * follow the Steam Audio 4.x C API, so code written against this header
 * builds unchanged against the real library.
 *
 * Choices of this implementation (the real library may differ):
 * - The "HRTF" is a spherical-head model (radius 8.75 cm, speed of sound
 *   343 m/s): Woodworth interaural time difference rendered with a 4-point
 *   Lagrange fractional delay, a head-shadow shelf per ear (DC gain 1, high
 *   frequencies from +6 dB facing the ear down to -20 dB in its shadow), a
 *   broadband level difference of +-2 dB, and a mild extra high cut (about
 *   3 dB) for sources behind. Elevation adds no cue of its own.
 * - Latency: both ears of a source straight ahead, and the unprocessed part
 *   of a spatial blend, are delayed by 14 samples at 48000 Hz (0.29 ms;
 *   PHONON_TEST_CENTRE_LATENCY_SAMPLES in phonon_test_control.h). The ear
 *   facing a source hears it up to 12.2 samples earlier, the far ear up to
 *   19.2 samples later: 31.5 samples (0.66 ms) apart at 90 degrees.
 * - Gain straight ahead: 1.0 (0 dB) in each ear at low frequencies, about
 *   -2.4 dB at high frequencies (the shelf at 90 degrees from each ear);
 *   white noise comes out 2.2 dB lower in each ear. A source at 90 degrees:
 *   near ear +2 dB at low and +8 dB at high frequencies, far ear -2 dB and
 *   about -13 dB; white noise +6.5 dB near, -10.9 dB far. Mix headroom
 *   should allow for the near ear's high-frequency lift.
 * - Output channels: 0 left, 1 right.
 * - Parameters glide: delays, gains, shelf and spatial blend move sample by
 *   sample from the previous block's values to the new ones over one block,
 *   so a moving source has neither clicks nor zipper noise. The first block
 *   after create or reset starts at the new values.
 * - Nearest and bilinear interpolation render the same continuous model.
 * - iplBinauralEffectApply allocates nothing and takes no lock.
 */
#ifndef QUILLMERE_STAND_IN_PHONON_H
#define QUILLMERE_STAND_IN_PHONON_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(PHONON_STAND_IN_EXPORT_LIST)
     /* the export list (phonon_i386.def) names every export, in the real library's form */
#    define IPLAPI
#  elif defined(PHONON_STAND_IN_BUILDING)
#    define IPLAPI __declspec(dllexport)
#  else
#    define IPLAPI __declspec(dllimport)
#  endif
#  if !defined(_WIN64)
#    define IPLCALL __stdcall
#  else
#    define IPLCALL
#  endif
#else
#  define IPLAPI __attribute__((visibility("default")))
#  define IPLCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version: major * 65536 + minor * 256 + patch ---------------------- */

#define STEAMAUDIO_VERSION_MAJOR 4
#define STEAMAUDIO_VERSION_MINOR 8
#define STEAMAUDIO_VERSION_PATCH 1
#define STEAMAUDIO_VERSION \
    (((uint32_t)STEAMAUDIO_VERSION_MAJOR << 16) | ((uint32_t)STEAMAUDIO_VERSION_MINOR << 8) | \
     (uint32_t)STEAMAUDIO_VERSION_PATCH)

/* ---- Basic types -------------------------------------------------------- */

typedef int8_t IPLint8;
typedef uint8_t IPLuint8;
typedef int16_t IPLint16;
typedef uint16_t IPLuint16;
typedef int32_t IPLint32;
typedef uint32_t IPLuint32;
typedef int64_t IPLint64;
typedef uint64_t IPLuint64;
typedef float IPLfloat32;
typedef double IPLfloat64;
typedef unsigned char IPLbyte;
typedef size_t IPLsize;
typedef char* IPLstring;

typedef enum { IPL_FALSE = 0, IPL_TRUE = 1 } IPLbool;

typedef enum {
    IPL_STATUS_SUCCESS = 0,        /* the call did what was asked */
    IPL_STATUS_FAILURE = 1,        /* bad argument or unsupported setting */
    IPL_STATUS_OUTOFMEMORY = 2,    /* an allocation failed */
    IPL_STATUS_INITIALIZATION = 3  /* the library cannot serve this caller (API version) */
} IPLerror;

typedef struct {
    IPLfloat32 x;
    IPLfloat32 y;
    IPLfloat32 z;
} IPLVector3;

/* ---- Context ------------------------------------------------------------ */

typedef struct IPLContext_s* IPLContext;

typedef enum {
    IPL_LOGLEVEL_INFO = 0,
    IPL_LOGLEVEL_WARNING = 1,
    IPL_LOGLEVEL_ERROR = 2,
    IPL_LOGLEVEL_DEBUG = 3
} IPLLogLevel;

/* Accepted and ignored: the renderer is plain scalar code. */
typedef enum {
    IPL_SIMDLEVEL_SSE2 = 0,
    IPL_SIMDLEVEL_SSE4 = 1,
    IPL_SIMDLEVEL_AVX = 2,
    IPL_SIMDLEVEL_AVX2 = 3,
    IPL_SIMDLEVEL_AVX512 = 4,
    IPL_SIMDLEVEL_NEON = IPL_SIMDLEVEL_SSE2
} IPLSIMDLevel;

/* Accepted and ignored. */
typedef enum {
    IPL_CONTEXTFLAGS_VALIDATION = 1 << 0,
    IPL_CONTEXTFLAGS_FORCE_32BIT = 0x7fffffff
} IPLContextFlags;

/* Receives one line for every refused call. */
typedef void(IPLCALL* IPLLogFunction)(IPLLogLevel level, const char* message);
/* Used for every object and buffer of the context only when both are set. */
typedef void*(IPLCALL* IPLAllocateFunction)(IPLsize size, IPLsize alignment);
typedef void(IPLCALL* IPLFreeFunction)(void* memoryBlock);

typedef struct {
    IPLuint32 version; /* STEAMAUDIO_VERSION of the caller's header; major must be 4 */
    IPLLogFunction logCallback;           /* may be NULL */
    IPLAllocateFunction allocateCallback; /* may be NULL */
    IPLFreeFunction freeCallback;         /* may be NULL */
    IPLSIMDLevel simdLevel;
    IPLContextFlags flags;
} IPLContextSettings;

/* IPL_STATUS_INITIALIZATION when the major version is not 4; IPL_STATUS_FAILURE
 * for NULL arguments. *context is NULL after any failure. */
IPLAPI IPLerror IPLCALL iplContextCreate(IPLContextSettings* settings, IPLContext* context);

/* Drops the caller's reference and sets *context to NULL. The context lives on
 * until its HRTFs and effects are released too. NULL or *context NULL: nothing. */
IPLAPI void IPLCALL iplContextRelease(IPLContext* context);

/* Unit direction of the source in the listener's frame: right = +x, up = +y,
 * ahead = -z. A source at the listener's position, degenerate or non-finite
 * vectors give (0, 0, -1). ahead and up need not be unit length or exactly
 * perpendicular. Never returns NaN. */
IPLAPI IPLVector3 IPLCALL iplCalculateRelativeDirection(IPLContext context, IPLVector3 sourcePosition,
                                                        IPLVector3 listenerPosition, IPLVector3 listenerAhead,
                                                        IPLVector3 listenerUp);

/* ---- Audio settings and buffers ----------------------------------------- */

typedef struct {
    IPLint32 samplingRate; /* Hz, 8000 to 384000 */
    IPLint32 frameSize;    /* samples per block, 1 to 65536 */
} IPLAudioSettings;

/* Deinterleaved samples: data[channel][sample]. */
typedef struct {
    IPLint32 numChannels;
    IPLint32 numSamples;
    IPLfloat32** data;
} IPLAudioBuffer;

/* Zero-filled buffer of numChannels x numSamples (each at least 1; at most
 * 64 channels and 2^24 samples). On failure the buffer is {0, 0, NULL}. */
IPLAPI IPLerror IPLCALL iplAudioBufferAllocate(IPLContext context, IPLint32 numChannels, IPLint32 numSamples,
                                               IPLAudioBuffer* audioBuffer);

/* Frees a buffer made by iplAudioBufferAllocate and sets it to {0, 0, NULL};
 * a buffer whose data is NULL is left alone. */
IPLAPI void IPLCALL iplAudioBufferFree(IPLContext context, IPLAudioBuffer* audioBuffer);

/* dst[frame * numChannels + channel] = src->data[channel][frame] for every
 * frame of src; dst holds numChannels * numSamples floats. */
IPLAPI void IPLCALL iplAudioBufferInterleave(IPLContext context, IPLAudioBuffer* src, IPLfloat32* dst);

/* ---- HRTF ----------------------------------------------------------------- */

typedef struct IPLHRTF_s* IPLHRTF;

typedef enum {
    IPL_HRTFTYPE_DEFAULT = 0, /* the built-in spherical head */
    IPL_HRTFTYPE_SOFA = 1     /* refused: no SOFA support (IPL_STATUS_FAILURE) */
} IPLHRTFType;

typedef enum {
    IPL_HRTFNORMTYPE_NONE = 0,
    IPL_HRTFNORMTYPE_RMS = 1 /* accepted; the model is already level-matched, so no change */
} IPLHRTFNormType;

typedef struct {
    IPLHRTFType type;
    const char* sofaFileName; /* unused */
    const IPLuint8* sofaData; /* unused */
    IPLint32 sofaDataSize;    /* unused */
    IPLfloat32 volume;        /* linear gain of the spatialised sound, finite and >= 0 */
    IPLHRTFNormType normType;
} IPLHRTFSettings;

IPLAPI IPLerror IPLCALL iplHRTFCreate(IPLContext context, IPLAudioSettings* audioSettings,
                                      IPLHRTFSettings* hrtfSettings, IPLHRTF* hrtf);

/* Drops the caller's reference and sets *hrtf to NULL; effects keep theirs. */
IPLAPI void IPLCALL iplHRTFRelease(IPLHRTF* hrtf);

/* ---- Binaural effect ------------------------------------------------------ */

typedef struct IPLBinauralEffect_s* IPLBinauralEffect;

typedef enum {
    IPL_HRTFINTERPOLATION_NEAREST = 0,
    IPL_HRTFINTERPOLATION_BILINEAR = 1
} IPLHRTFInterpolation;

typedef enum {
    IPL_AUDIOEFFECTSTATE_TAILREMAINING = 0,
    IPL_AUDIOEFFECTSTATE_TAILCOMPLETE = 1
} IPLAudioEffectState;

typedef struct {
    IPLHRTF hrtf;
} IPLBinauralEffectSettings;

typedef struct {
    IPLVector3 direction; /* towards the source, listener frame; normalised here; zero or NaN = ahead */
    IPLHRTFInterpolation interpolation;
    IPLfloat32 spatialBlend; /* 1 = fully binaural, 0 = the unprocessed mono in both ears; clamped */
    IPLHRTF hrtf;            /* NULL: the effect's own HRTF */
    IPLfloat32* peakDelays;  /* NULL, or receives the left and right ear delays in samples */
} IPLBinauralEffectParams;

/* All state of the effect (delay lines, filters) is allocated here. */
IPLAPI IPLerror IPLCALL iplBinauralEffectCreate(IPLContext context, IPLAudioSettings* audioSettings,
                                                IPLBinauralEffectSettings* effectSettings,
                                                IPLBinauralEffect* effect);

/* Releases the effect and sets *effect to NULL. */
IPLAPI void IPLCALL iplBinauralEffectRelease(IPLBinauralEffect* effect);

/* Forgets all earlier audio and the previous block's parameters. */
IPLAPI void IPLCALL iplBinauralEffectReset(IPLBinauralEffect effect);

/* Renders min(in->numSamples, out->numSamples, frame size) samples of the
 * mono input (several input channels are averaged) into out's channels 0
 * (left) and 1 (right); further output channels are left alone. Returns
 * IPL_AUDIOEFFECTSTATE_TAILCOMPLETE when nothing was rendered (NULL
 * arguments, an input without channels, an output of fewer than 2 channels)
 * or when the effect holds no sound after this block (silence in would now
 * give exact silence out), else TAILREMAINING. Allocation-free, lock-free. */
IPLAPI IPLAudioEffectState IPLCALL iplBinauralEffectApply(IPLBinauralEffect effect, IPLBinauralEffectParams* params,
                                                          IPLAudioBuffer* in, IPLAudioBuffer* out);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMERE_STAND_IN_PHONON_H */
