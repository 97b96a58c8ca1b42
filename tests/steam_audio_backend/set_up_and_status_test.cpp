// SteamAudioBackend set-up: initialise and its failures, shutdown, the status dictionary and errors.
#include "backend_session.hpp"

using namespace steam_tests;
using quillmere_test::dict;
using quillmere_test::keys_of;
using quillmere_test::text;
using quillmere_test::Path;

namespace {

using SetUpAndStatus = BackendTest;

// The refusal has to come before any Steam Audio call. Counting the calls to iplContextCreate
// shows this, where the number of live objects alone would also be zero if a context had been
// created and released again.
TEST_F(SetUpAndStatus, InitialiseFalseRefusesAndCreatesNothingThenTrueWorks) {
  EXPECT_FALSE(call(backend, "initialise", {vb(false)}).booleanize());
  EXPECT_EQ(error(), "initialise(false): this backend is the HRTF. Use OpenALBackend for plain panning.");
  EXPECT_TRUE(call(backend, "had_error").booleanize());
  EXPECT_EQ(phonon_test_live_objects(), 0);
  EXPECT_EQ(phonon_test_calls("iplContextCreate"), 0);
  initialise();
  EXPECT_TRUE(call(backend, "is_initialised").booleanize());
  // A message stored before a successful initialise stays.
  EXPECT_TRUE(call(backend, "had_error").booleanize());
  // A success does not clear an older message; clear_error does. A caller must therefore judge
  // initialise by its return value, not by had_error.
  EXPECT_EQ(error(), "initialise(false): this backend is the HRTF. Use OpenALBackend for plain panning.");
}

TEST_F(SetUpAndStatus, EveryFailedStepOfInitialiseNamesItselfAndLeavesNothingBehind) {
  // successes_first is the number of calls let through before one fails. With 5, effects 0 to 4
  // are created and the sixth call fails, so the message names voice 5; 31 is the last of the 32
  // voices. The buffers are told apart by the same count, which also fixes their order: voice,
  // binaural, mix.
  const struct {
    const char* function;
    int successes_first;
    const char* message;
  } cases[] = {
      {"iplContextCreate", 0, "iplContextCreate failed - phonon.dll probably does not match phonon.h"},
      {"iplHRTFCreate", 0, "iplHRTFCreate failed"},
      {"iplBinauralEffectCreate", 0, "iplBinauralEffectCreate failed for voice 0"},
      {"iplBinauralEffectCreate", 5, "iplBinauralEffectCreate failed for voice 5"},
      {"iplBinauralEffectCreate", 31, "iplBinauralEffectCreate failed for voice 31"},
      {"iplAudioBufferAllocate", 0, "iplAudioBufferAllocate failed for the voice buffer"},
      {"iplAudioBufferAllocate", 1, "iplAudioBufferAllocate failed for the binaural buffer"},
      {"iplAudioBufferAllocate", 2, "iplAudioBufferAllocate failed for the mix buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(phonon_test_fail_after(c.function, c.successes_first, IPL_STATUS_OUTOFMEMORY), 0);
    EXPECT_FALSE(call(backend, "initialise", {vb(true)}).booleanize());
    EXPECT_EQ(error(), c.message);
    EXPECT_TRUE(call(backend, "had_error").booleanize());
    EXPECT_FALSE(call(backend, "is_initialised").booleanize());
    // The later the failing step, the more there is to undo: in the case of voice 31 a context, an
    // HRTF and 31 effects already exist when initialise gives up.
    EXPECT_EQ(phonon_test_live_objects(), 0);
    EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 0);
    call(backend, "clear_error");
    EXPECT_EQ(error(), "");
    EXPECT_FALSE(call(backend, "had_error").booleanize());
    // The planned failure must be lifted before the next attempt, which is expected to succeed on
    // the same backend object.
    phonon_test_reset();
    // Nothing of the failed attempt is in the way of the next one.
    initialise();
    // The backend goes back to its state before initialise for the next case; while it was
    // running, the next initialise would be refused as a second one and report the wrong message.
    call(backend, "shutdown");
  }
}

TEST_F(SetUpAndStatus, ASecondInitialiseSaysAlreadyInitialisedAndChangesNothing) {
  initialise();
  // The count is taken after the first initialise, so equality below means that the refused call
  // did not even begin to build a second context.
  const int contexts = phonon_test_calls("iplContextCreate");
  EXPECT_FALSE(call(backend, "initialise", {vb(true)}).booleanize());
  EXPECT_EQ(error(), "already initialised");
  EXPECT_EQ(phonon_test_calls("iplContextCreate"), contexts);
  EXPECT_TRUE(call(backend, "is_initialised").booleanize());
}

TEST_F(SetUpAndStatus, ShutdownReleasesTheDeviceAndEverySteamAudioObjectAndInitialiseWorksAgain) {
  initialise();
  EXPECT_GT(phonon_test_live_objects(), 0);
  // One binaural effect for each of the 32 voices, and below one buffer each for the voice,
  // binaural and mix stages.
  EXPECT_EQ(phonon_test_live_binaural_effects(), 32);
  EXPECT_EQ(phonon_test_live_audio_buffers(), 3);
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 1);
  // A clip is made here so that the zero buffers at the end prove something; without it that check
  // would pass even if shutdown kept the clips.
  EXPECT_GT(clip(sine16(440, 4800, 0.5)), 0);
  call(backend, "shutdown");
  EXPECT_FALSE(call(backend, "is_initialised").booleanize());
  EXPECT_EQ(phonon_test_live_objects(), 0);
  EXPECT_EQ(call(backend, "devices_open_for_a_probe").to_int(), 0);
  initialise();
  EXPECT_EQ(dict(call(backend, "get_status"))["buffers"].to_int(), 0) << "shutdown deletes the clips";
}

TEST_F(SetUpAndStatus, StatusBeforeInitialiseHoldsExactlyThreeKeys) {
  // Godot can call a bound method with Variants or through typed pointers, and the dictionary has
  // to come back the same both ways.
  for (Path path : {Path::Variant, Path::Pointer}) {
    const godot::Dictionary d = dict(call(backend, "get_status", {}, path));
    // The whole list is compared, so an extra key fails as surely as a missing one. A caller must
    // look at available, or at is_initialised, before it reads any other key.
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"available", "hrtf_enabled", "hrtf_status"}));
    EXPECT_EQ(d["available"], Variant(false));
    EXPECT_EQ(d["hrtf_enabled"], Variant(false));
    EXPECT_EQ(text(d["hrtf_status"]), "not initialised");
  }
}

TEST_F(SetUpAndStatus, StatusOfARunningBackendComesInOrderWithItsValues) {
  initialise();
  // The timing figures come from the device's callbacks, and a gap needs two of them to be
  // measured. Without this wait the checks below for work greater than zero could run before any
  // work was done.
  EXPECT_TRUE(eventually([&] { return status()["callbacks"].to_int() > 2; }));
  // One snapshot serves all the checks, because the callbacks go on and a second call could give
  // other numbers.
  const godot::Dictionary d = status();
  const std::vector<std::string> keys = {
      "hrtf_enabled", "hrtf_status", "hrtf_name", "hrtf_requested", "device_reopens", "reopens_abandoned",
      "reopens_hanging", "notice_rounds", "plays_started", "plays_refused", "device_reroutes", "device_chosen",
      "device_fallback", "audio_mode_requested", "audio_mode_fell_back", "device", "audio_mix_channels",
      "audio_device_channels", "audio_backend", "mix_rate", "frame_size", "buffers", "sources", "max_sources",
      "distance_law", "master_gain_db", "clipped_samples", "limited_samples", "limiter_max_reduction_db",
      "callbacks", "late_callbacks", "worst_gap_ms", "device_period_frames", "device_sample_rate",
      "work_worst_ms", "work_ms_a_callback", "work_share", "efx_available", "vendor", "version"};
  // The order counts as well as the names: a new status key must be added to the list at the place
  // where get_status inserts it.
  EXPECT_EQ(keys_of(d), keys);
  // These values do not depend on timing. The device entries are those of miniaudio's null
  // backend, which needs no sound hardware. Keys that vary with the machine or the moment, such as
  // callbacks and worst_gap_ms, are left out here and get a bound below or only the check that
  // they exist.
  const struct {
    const char* key;
    Variant value;
  } fixed[] = {
      {"hrtf_enabled", Variant(true)},
      {"hrtf_status", vs("enabled - Steam Audio binaural effect")},
      {"hrtf_name", vs("Steam Audio built-in")},
      {"hrtf_requested", Variant(true)},
      {"device_reopens", v(0)},
      {"reopens_abandoned", v(0)},
      {"reopens_hanging", v(0)},
      {"notice_rounds", v(0)},
      {"plays_started", v(0)},
      {"plays_refused", v(0)},
      {"device_reroutes", v(0)},
      {"device_chosen", vs("default")},
      {"device_fallback", Variant(false)},
      {"audio_mode_requested", vs("auto")},
      {"audio_mode_fell_back", Variant(false)},
      {"device", vs("NULL Playback Device")},
      {"audio_mix_channels", v(2)},
      {"audio_device_channels", v(2)},
      {"audio_backend", vs("Null")},
      {"mix_rate", v(48000)},
      {"frame_size", v(256)},
      {"buffers", v(0)},
      {"sources", v(0)},
      {"max_sources", v(32)},
      {"distance_law", Variant(true)},
      {"master_gain_db", vf(0.0)},
      {"clipped_samples", v(0)},
      {"limited_samples", v(0)},
      {"limiter_max_reduction_db", vf(0.0)},
      {"device_sample_rate", v(48000)},
      {"efx_available", Variant(false)},
      {"vendor", vs("Valve - Steam Audio")},
      {"version", vs("4.8.1")},
  };
  for (const auto& f : fixed) EXPECT_EQ(d[f.key], f.value) << f.key;
  EXPECT_GT(d["device_period_frames"].to_int(), 0);
  EXPECT_GE(d["worst_gap_ms"].to_float(), 0.0);
  EXPECT_GT(d["work_ms_a_callback"].to_float(), 0.0);
  EXPECT_GT(d["work_share"].to_float(), 0.0);
  EXPECT_LT(d["work_share"].to_float(), 1.0);
}

TEST_F(SetUpAndStatus, ModeHrtfListAndEfxAnswerTheSameBeforeAndAfterInitialise) {
  // Round 0 runs before initialise and round 1 after it, so each answer is asked for in both
  // states.
  for (int round = 0; round < 2; ++round) {
    call(backend, "set_audio_mode", {vs("exclusive")});
    const godot::Array hrtfs = call(backend, "get_available_hrtfs").to_array();
    ASSERT_EQ(hrtfs.size(), 1);
    EXPECT_EQ(text(hrtfs[0]), "Steam Audio built-in");
    EXPECT_FALSE(call(backend, "is_efx_available").booleanize());
    if (round == 0) initialise();
  }
  // Exclusive was asked for twice, once in each state, and the status still says auto:
  // set_audio_mode can be called but does not change the mode reported.
  EXPECT_EQ(text(status()["audio_mode_requested"]), "auto");
}

// The poll answers true when it has collected a reopen. It is called here on a backend never
// initialised, on a running one and on one shut down, and has to answer false each time, so a
// caller need not check the state first.
TEST_F(SetUpAndStatus, TheKeeperPollCollectsNothingWithoutAReopen) {
  EXPECT_FALSE(call(backend, "keep_the_device").booleanize());
  initialise();
  EXPECT_FALSE(call(backend, "keep_the_device").booleanize()) << "a healthy device: nothing to collect";
  call(backend, "shutdown");
  EXPECT_FALSE(call(backend, "keep_the_device").booleanize());
}

TEST_F(SetUpAndStatus, DestroyingARunningBackendReleasesEverything) {
  initialise();
  // A looping voice does not end by itself, so the device is still mixing it when the backend is
  // destroyed.
  EXPECT_GT(play(clip(sine16(440, 4800, 0.5)), Vector3(1, 0, 0), 0, 1, true), 0);
  // No shutdown is called first: dropping the reference has to stop the device and release the
  // Steam Audio objects by itself.
  backend.reset();
  EXPECT_EQ(phonon_test_live_objects(), 0);
  // The destroyed backend can no longer be asked about open devices, so a new one is; it then
  // takes the old one's place in the fixture, whose member would otherwise stay empty.
  ObjectRef other = quillmere_test::make("SteamAudioBackend");
  EXPECT_EQ(call(other, "devices_open_for_a_probe").to_int(), 0);
  backend = other;
}

}  // namespace

namespace {

// Finds a registered class by its exact name. The pointer leads into the engine's own class list,
// so the caller does not own it; a class not registered gives nullptr, which the caller must
// check.
const godot_engine::ClassRecord* class_named(const std::string& name) {
  for (const auto& c : quillmere_test::engine().classes()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

TEST(SteamAudioBackendSurface, FortyNineMethodsInTableOrderWithArgumentNamesAndMarks) {
  // Each row holds the method's name, its argument names and a mark: c for a const method, s for a
  // static one, a blank for the rest. Rows stand in the order of binding, so a method added, moved
  // or renamed, or an argument renamed, needs the same change here.
  const std::vector<quillmere_test::BoundMethod> table = {
      {"initialise", {"want_hrtf"}, ' '},
      {"shutdown", {}, ' '},
      {"keep_the_device", {}, ' '},
      {"lose_the_device_for_a_probe", {}, ' '},
      {"reopen_now", {}, ' '},
      {"take_output_peak_db", {}, ' '},
      {"slow_reopens_for_a_probe", {"milliseconds"}, ' '},
      {"slow_the_close_for_a_probe", {"milliseconds"}, ' '},
      {"hammer_device_notices_for_a_probe", {"on"}, ' '},
      {"refuse_the_fast_lane_for_a_probe", {"opens"}, ' '},
      {"hold_the_reopens_for_a_probe", {"stage", "milliseconds", "fresh_too"}, ' '},
      {"devices_open_for_a_probe", {}, 'c'},
      {"is_initialised", {}, 'c'},
      {"output_devices", {}, ' '},
      {"output_device", {}, 'c'},
      {"output_device_in_use", {}, 'c'},
      {"set_output_device", {"name"}, ' '},
      {"take_open_reports", {}, ' '},
      {"set_output_route", {"route", "bluetooth"}, ' '},
      {"set_audio_mode", {"mode"}, ' '},
      {"get_status", {}, 'c'},
      {"get_levels", {}, ' '},
      {"create_buffer", {"pcm", "mix_rate", "stereo", "bits_per_sample"}, ' '},
      {"destroy_buffer", {"buffer_id"}, ' '},
      {"play", {"buffer_id", "position", "gain_db", "pitch", "looping"}, ' '},
      {"set_source_position", {"source_handle", "position"}, ' '},
      {"set_source_gain_db", {"source_handle", "gain_db"}, ' '},
      {"set_source_pitch", {"source_handle", "pitch"}, ' '},
      {"stop", {"source_handle"}, ' '},
      {"play_stream", {"position", "gain_db", "law_share"}, ' '},
      {"push_stream", {"source_handle", "samples"}, ' '},
      {"stream_waiting", {"source_handle"}, 'c'},
      {"is_playing", {"source_handle"}, 'c'},
      {"reap_finished", {}, ' '},
      {"active_source_count", {}, 'c'},
      {"set_listener", {"position", "forward", "up"}, ' '},
      {"set_distance_law_enabled", {"enabled"}, ' '},
      {"is_distance_law_enabled", {}, 'c'},
      {"set_master_gain_db", {"db"}, ' '},
      {"master_gain_db", {}, 'c'},
      {"get_source_gain_db", {"source_handle"}, 'c'},
      {"attenuation_db_at", {"distance"}, 's'},
      {"voice_eq", {"data", "rate", "stereo", "highpass_hz", "peak_hz", "peak_db"}, 's'},
      {"get_available_hrtfs", {}, 'c'},
      {"is_efx_available", {}, 'c'},
      {"get_last_error", {}, 'c'},
      {"had_error", {}, 'c'},
      {"clear_error", {}, ' '},
      {"move_the_clock_for_a_probe", {"milliseconds"}, ' '},
  };
  quillmere_test::expect_bound_methods("SteamAudioBackend", table);
}

TEST(SteamAudioBackendSurface, TheMethodsSharedWithOpenALBackendMatchItsSignaturesInTheSameOrder) {
  const godot_engine::ClassRecord* steam = class_named("SteamAudioBackend");
  const godot_engine::ClassRecord* openal = class_named("OpenALBackend");
  ASSERT_NE(steam, nullptr);
  // A missing SteamAudioBackend is a failure, but OpenALBackend may be left out of a build, and
  // then there is nothing to compare.
  if (openal == nullptr) GTEST_SKIP() << "OpenALBackend is not registered in this build";
  // The index only moves forward, and each search begins where the last one ended, so methods
  // found only in SteamAudioBackend are passed over. If OpenALBackend had a then b, and this class
  // b then a, a would be found at index 1, and the search for b from there would run off the end
  // and fail.
  size_t next = 0;  // the shared methods appear in OpenALBackend's order
  for (const godot_engine::MethodRecord& o : openal->methods) {
    while (next < steam->methods.size() && steam->methods[next].name != o.name) ++next;
    // This has to stop the test, since the next line would otherwise read past the end of the
    // list.
    ASSERT_LT(next, steam->methods.size()) << o.name << " is missing or out of order";
    const godot_engine::MethodRecord& s = steam->methods[next];
    EXPECT_EQ(s.flags, o.flags) << o.name;
    EXPECT_EQ(s.has_return, o.has_return) << o.name;
    EXPECT_EQ(s.return_value.type, o.return_value.type) << o.name;
    EXPECT_EQ(s.return_value.metadata, o.return_value.metadata) << o.name;
    // The counts must agree before the loop, which uses one index for both argument lists.
    ASSERT_EQ(s.arguments.size(), o.arguments.size()) << o.name;
    for (size_t a = 0; a < o.arguments.size(); ++a) {
      EXPECT_EQ(s.arguments[a].name, o.arguments[a].name) << o.name;
      // Names, types and metadata all have to agree, so that a script can use either backend with
      // the same calls; the metadata tells apart number widths that share one Variant type.
      EXPECT_EQ(s.arguments[a].type, o.arguments[a].type) << o.name;
      EXPECT_EQ(s.arguments[a].metadata, o.arguments[a].metadata) << o.name;
    }
  }
  // Without a fixed count, an OpenALBackend that lost methods, or had none at all, would pass the
  // loop above with less compared or nothing.
  EXPECT_EQ(openal->methods.size(), 26u);
}

}  // namespace
