// Making and releasing the library's objects: version check, refused
// settings, injected failures, call and object counts, the caller's memory.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "steam_audio_session.h"

// Defined in header_is_c.c. The C linkage matches the unmangled name a C compiler gives it, and
// calling it proves that the headers work from C.
extern "C" unsigned int version_seen_from_c(void);

namespace phonon_tests {
namespace {

using Lifecycle = PhononTest;

// Global because the callback is a plain function and cannot capture a local. It keeps its lines
// between tests, so clear it before use.
std::vector<std::string> logged_lines;
void IPLCALL keep_log_line(IPLLogLevel, const char* message) { logged_lines.emplace_back(message); }

TEST_F(Lifecycle, VersionIsFourEightOneAlsoFromC) {
    // One byte each for major, minor and patch: 0x04, 0x08, 0x01.
    EXPECT_EQ(STEAMAUDIO_VERSION, 0x040801u);
    EXPECT_EQ(version_seen_from_c(), 0x040801u);
}

TEST_F(Lifecycle, AContextServesOnlyApiMajorVersionFour) {
    struct Case {
        IPLuint32 version;
        IPLerror expected;
    };
    // Only the major byte decides: 0x04ff00 is served despite its high minor number, while
    // 0x050000 and 0x030801 are refused.
    const std::vector<Case> cases = {
        {0x040801u, IPL_STATUS_SUCCESS}, {0x040000u, IPL_STATUS_SUCCESS},        {0x04ff00u, IPL_STATUS_SUCCESS},
        {0x030801u, IPL_STATUS_INITIALIZATION}, {0x050000u, IPL_STATUS_INITIALIZATION},
        {0u, IPL_STATUS_INITIALIZATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version));
        logged_lines.clear();
        IPLContextSettings settings = context_settings(c.version);
        settings.logCallback = keep_log_line;
        // A non-null value that is never dereferenced. Had it been null, a refusing call that
        // forgot to clear the handle would go unnoticed.
        IPLContext context = reinterpret_cast<IPLContext>(&settings);  // must be overwritten
        EXPECT_EQ(iplContextCreate(&settings, &context), c.expected);
        EXPECT_EQ(context != nullptr, c.expected == IPL_STATUS_SUCCESS);
        // A refusal must log exactly one line and a success none.
        EXPECT_EQ(logged_lines.size(), c.expected == IPL_STATUS_SUCCESS ? 0u : 1u);
        iplContextRelease(&context);
    }
}

TEST_F(Lifecycle, RefusesSettingsItCannotServe) {
    struct Case {
        std::string name;
        // Changes one field of settings that otherwise work, so a refusal can only come from that
        // field.
        std::function<void(IPLAudioSettings&, IPLHRTFSettings&)> spoil;
    };
    const std::vector<Case> cases = {
        {"a SOFA file", [](IPLAudioSettings&, IPLHRTFSettings& h) { h.type = IPL_HRTFTYPE_SOFA; }},
        {"negative volume", [](IPLAudioSettings&, IPLHRTFSettings& h) { h.volume = -1.0f; }},
        {"volume not a number",
         [](IPLAudioSettings&, IPLHRTFSettings& h) { h.volume = std::numeric_limits<float>::quiet_NaN(); }},
        {"unknown normalisation",
         [](IPLAudioSettings&, IPLHRTFSettings& h) {
             // Copied as bytes because converting an out-of-range number to the enum type may be
             // undefined in C++. This relies on the enum being as large as an int.
             const int from_c = 7;  // as a C caller may store it
             std::memcpy(&h.normType, &from_c, sizeof from_c);
         }},
        {"sampling rate 0", [](IPLAudioSettings& a, IPLHRTFSettings&) { a.samplingRate = 0; }},
        {"frame size 0", [](IPLAudioSettings& a, IPLHRTFSettings&) { a.frameSize = 0; }},
    };
    IPLContextSettings context_made_with = context_settings();
    IPLContext context = nullptr;
    ASSERT_EQ(iplContextCreate(&context_made_with, &context), IPL_STATUS_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings in each round, so one case's spoiled field does not reach the next.
        IPLAudioSettings audio = audio_settings();
        IPLHRTFSettings hrtf_made_with = hrtf_settings();
        c.spoil(audio, hrtf_made_with);
        IPLHRTF hrtf = nullptr;
        EXPECT_EQ(iplHRTFCreate(context, &audio, &hrtf_made_with, &hrtf), IPL_STATUS_FAILURE);
        EXPECT_EQ(hrtf, nullptr);
    }
    // Checked after all the refusals: none may leave an HRTF counted as live.
    EXPECT_EQ(phonon_test_live_hrtfs(), 0);
    iplContextRelease(&context);
}

// The four calls that can fail, each made once with settings that work.
struct Attempt {
    // Handed to phonon_test_fail_next, so it must be spelled as in the name table of
    // test_control.cpp.
    std::string function;
    // The flag made tells whether the call gave out an object, apart from the status it returned.
    // Each function releases its object before returning, so attempts can be repeated freely.
    std::function<IPLerror(SteamAudioSession&, bool& made)> call;
};

// The order matters: AFailureCanWaitForSomeSuccessesOrLast picks iplBinauralEffectCreate by its
// index, 2.
std::vector<Attempt> failable_calls() {
    return {
        {"iplContextCreate",
         [](SteamAudioSession&, bool& made) {
             IPLContextSettings settings = context_settings();
             IPLContext context = nullptr;
             const IPLerror result = iplContextCreate(&settings, &context);
             made = context != nullptr;
             iplContextRelease(&context);
             return result;
         }},
        {"iplHRTFCreate",
         [](SteamAudioSession& session, bool& made) {
             IPLAudioSettings audio = audio_settings();
             IPLHRTFSettings settings = hrtf_settings();
             IPLHRTF hrtf = nullptr;
             const IPLerror result = iplHRTFCreate(session.context, &audio, &settings, &hrtf);
             made = hrtf != nullptr;
             iplHRTFRelease(&hrtf);
             return result;
         }},
        {"iplBinauralEffectCreate",
         [](SteamAudioSession& session, bool& made) {
             IPLAudioSettings audio = audio_settings();
             IPLBinauralEffectSettings settings{session.hrtf};
             IPLBinauralEffect effect = nullptr;
             const IPLerror result = iplBinauralEffectCreate(session.context, &audio, &settings, &effect);
             made = effect != nullptr;
             iplBinauralEffectRelease(&effect);
             return result;
         }},
        {"iplAudioBufferAllocate",
         [](SteamAudioSession& session, bool& made) {
             IPLAudioBuffer buffer{};
             const IPLerror result = iplAudioBufferAllocate(session.context, 2, kBlock, &buffer);
             // A buffer is a struct filled in place, not a handle, so its data pointer tells
             // whether it was made.
             made = buffer.data != nullptr;
             iplAudioBufferFree(session.context, &buffer);
             return result;
         }},
    };
}

TEST_F(Lifecycle, AnInjectedFailureHitsOnlyTheCallItNames) {
    // Made before any failure is armed, so that its own setup cannot use one up.
    SteamAudioSession session;
    for (const Attempt& attempt : failable_calls()) {
        SCOPED_TRACE(attempt.function);
        // Starts true so that the check below proves the failed call really reported no object.
        bool made = true;
        ASSERT_EQ(phonon_test_fail_next(attempt.function.c_str(), IPL_STATUS_OUTOFMEMORY), 0);
        EXPECT_EQ(attempt.call(session, made), IPL_STATUS_OUTOFMEMORY);
        EXPECT_FALSE(made);
        // The same call again: a fail-next plan clears itself once it has fired.
        EXPECT_EQ(attempt.call(session, made), IPL_STATUS_SUCCESS);
        EXPECT_TRUE(made);
    }
}

TEST_F(Lifecycle, AFailureCanWaitForSomeSuccessesOrLast) {
    SteamAudioSession session;
    const Attempt effect = failable_calls()[2];
    bool made = false;
    // The countdown starts here, so the session's earlier setup does not count. Voices 0 to 4
    // succeed, voice 5 fails and clears the plan, and voices 6 and 7 succeed again.
    ASSERT_EQ(phonon_test_fail_after("iplBinauralEffectCreate", 5, IPL_STATUS_FAILURE), 0);
    std::vector<IPLerror> results;
    for (int voice = 0; voice < 8; ++voice) {
        results.push_back(effect.call(session, made));
    }
    const std::vector<IPLerror> sixth_fails = {IPL_STATUS_SUCCESS, IPL_STATUS_SUCCESS, IPL_STATUS_SUCCESS,
                                               IPL_STATUS_SUCCESS, IPL_STATUS_SUCCESS, IPL_STATUS_FAILURE,
                                               IPL_STATUS_SUCCESS, IPL_STATUS_SUCCESS};
    EXPECT_EQ(results, sixth_fails);

    ASSERT_EQ(phonon_test_fail_always("iplBinauralEffectCreate", IPL_STATUS_INITIALIZATION), 0);
    EXPECT_EQ(effect.call(session, made), IPL_STATUS_INITIALIZATION);
    // A second failure in a row sets this plan apart from the one-shot kind; it lasts until the
    // reset below.
    EXPECT_EQ(effect.call(session, made), IPL_STATUS_INITIALIZATION);
    phonon_test_reset();
    EXPECT_EQ(effect.call(session, made), IPL_STATUS_SUCCESS);
}

TEST_F(Lifecycle, OnlyTheCreatingCallsCanBeMadeToFail) {
    // Each line meets a different check in arm: a call that cannot fail, an unknown name, a null
    // name, a success status and a negative count.
    EXPECT_EQ(phonon_test_fail_next("iplBinauralEffectApply", IPL_STATUS_FAILURE), -1);
    EXPECT_EQ(phonon_test_fail_next("iplNoSuchCall", IPL_STATUS_FAILURE), -1);
    EXPECT_EQ(phonon_test_fail_next(nullptr, IPL_STATUS_FAILURE), -1);
    EXPECT_EQ(phonon_test_fail_next("iplHRTFCreate", IPL_STATUS_SUCCESS), -1);
    EXPECT_EQ(phonon_test_fail_after("iplHRTFCreate", -1, IPL_STATUS_FAILURE), -1);
}

TEST_F(Lifecycle, CountsCallsByName) {
    {
        // The inner scope ends the session, so its releases have happened before the counts are
        // read.
        SteamAudioSession session;
        Stereo heard;
        const std::vector<float> silence(kBlock, 0.0f);
        session.apply_block(silence.data(), session.params_towards({0, 0, -1}), heard);
        session.apply_block(silence.data(), session.params_towards({0, 0, -1}), heard);
    }
    EXPECT_EQ(phonon_test_calls("iplBinauralEffectApply"), 2);
    EXPECT_EQ(phonon_test_calls("iplAudioBufferAllocate"), 2);
    EXPECT_EQ(phonon_test_calls("iplAudioBufferFree"), 2);
    EXPECT_EQ(phonon_test_calls("iplContextRelease"), 1);
    // 0 is a known call that was not made, while the -1 below is a name the table does not hold.
    EXPECT_EQ(phonon_test_calls("iplBinauralEffectReset"), 0);
    EXPECT_EQ(phonon_test_calls("iplNoSuchCall"), -1);
    phonon_test_reset();
    EXPECT_EQ(phonon_test_calls("iplBinauralEffectApply"), 0);
}

TEST_F(Lifecycle, ObjectsLiveUntilEverythingThatUsesThemIsReleased) {
    IPLContextSettings settings = context_settings();
    IPLContext context = nullptr;
    ASSERT_EQ(iplContextCreate(&settings, &context), IPL_STATUS_SUCCESS);
    IPLAudioSettings audio = audio_settings();
    IPLHRTFSettings hrtf_made_with = hrtf_settings();
    IPLHRTF hrtf = nullptr;
    ASSERT_EQ(iplHRTFCreate(context, &audio, &hrtf_made_with, &hrtf), IPL_STATUS_SUCCESS);
    IPLBinauralEffectSettings effect_settings{hrtf};
    IPLBinauralEffect effect = nullptr;
    ASSERT_EQ(iplBinauralEffectCreate(context, &audio, &effect_settings, &effect), IPL_STATUS_SUCCESS);
    IPLAudioBuffer buffer{};
    ASSERT_EQ(iplAudioBufferAllocate(context, 1, kBlock, &buffer), IPL_STATUS_SUCCESS);
    // One context, one HRTF, one effect and one buffer.
    EXPECT_EQ(phonon_test_live_objects(), 4);

    // Released before the effect on purpose. The caller's handles become null at once, but the
    // objects stay counted because the effect still holds them.
    iplContextRelease(&context);
    iplHRTFRelease(&hrtf);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(hrtf, nullptr);
    EXPECT_EQ(phonon_test_live_contexts(), 1) << "the effect still needs its context";
    EXPECT_EQ(phonon_test_live_hrtfs(), 1) << "the effect still needs its HRTF";

    iplBinauralEffectRelease(&effect);
    EXPECT_EQ(effect, nullptr);
    // Releasing the effect lets go of the HRTF and the context too, so the count drops from 4 to 1
    // and only the buffer is left.
    EXPECT_EQ(phonon_test_live_objects(), 1);
    // The context is already gone, so a buffer has to be freeable without one.
    iplAudioBufferFree(nullptr, &buffer);
    EXPECT_EQ(phonon_test_live_objects(), 0);
}

// Plain ints, so the counting callbacks must run on one thread at a time. The test using them sets
// both to 0 first.
int blocks_taken = 0;
int blocks_given_back = 0;
void* IPLCALL counted_allocate(IPLsize size, IPLsize alignment) {
    ++blocks_taken;
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);  // Windows' C library has no aligned_alloc
#else
    // C11 asks for a size that is a multiple of the alignment, so it is rounded up: 100 bytes at
    // alignment 64 become 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}
void IPLCALL counted_free(void* block) {
    ++blocks_given_back;
#if defined(_WIN32)
    // Memory from _aligned_malloc must go back through _aligned_free; plain free would corrupt the
    // heap.
    _aligned_free(block);
#else
    std::free(block);
#endif
}

TEST_F(Lifecycle, TakesAllMemoryFromTheCallersCallbacksAndNoneWhileRendering) {
    blocks_taken = 0;
    blocks_given_back = 0;
    IPLContextSettings settings = context_settings();
    settings.allocateCallback = counted_allocate;
    settings.freeCallback = counted_free;
    IPLContext context = nullptr;
    ASSERT_EQ(iplContextCreate(&settings, &context), IPL_STATUS_SUCCESS);
    IPLAudioSettings audio = audio_settings();
    IPLHRTFSettings hrtf_made_with = hrtf_settings();
    IPLHRTF hrtf = nullptr;
    ASSERT_EQ(iplHRTFCreate(context, &audio, &hrtf_made_with, &hrtf), IPL_STATUS_SUCCESS);
    IPLBinauralEffectSettings effect_settings{hrtf};
    IPLBinauralEffect effect = nullptr;
    ASSERT_EQ(iplBinauralEffectCreate(context, &audio, &effect_settings, &effect), IPL_STATUS_SUCCESS);
    IPLAudioBuffer in{};
    IPLAudioBuffer out{};
    ASSERT_EQ(iplAudioBufferAllocate(context, 1, kBlock, &in), IPL_STATUS_SUCCESS);
    ASSERT_EQ(iplAudioBufferAllocate(context, 2, kBlock, &out), IPL_STATUS_SUCCESS);
    // Taken after all the objects and both buffers exist, so any later growth comes from
    // rendering.
    const int taken_before_rendering = blocks_taken;
    // Without this, callbacks that were never called would let the comparisons below pass with 0
    // on both sides.
    EXPECT_GT(taken_before_rendering, 0);
    IPLBinauralEffectParams params{{1, 0, 0}, IPL_HRTFINTERPOLATION_BILINEAR, 1.0f, hrtf, nullptr};
    for (int block = 0; block < 4; ++block) {
        iplBinauralEffectApply(effect, &params, &in, &out);
    }
    EXPECT_EQ(blocks_taken, taken_before_rendering);
    // Everything that took memory has to be released before the last check, and the buffers go
    // while their context is still there.
    iplBinauralEffectRelease(&effect);
    iplAudioBufferFree(context, &in);
    iplAudioBufferFree(context, &out);
    iplHRTFRelease(&hrtf);
    iplContextRelease(&context);
    // Equal totals mean that each block taken through the caller's callback was also given back
    // through it.
    EXPECT_EQ(blocks_given_back, blocks_taken);
}

}  // namespace
}  // namespace phonon_tests
