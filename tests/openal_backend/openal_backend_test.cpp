// OpenALBackend through the engine on OpenAL Soft's Null device: status, clips, sources, the distance
// law and master gain as OpenAL receives them, and every error with its printed line.
#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_harness.hpp"
#include "openal_test_support.hpp"

using namespace quillmere_test;
using godot::PackedByteArray;
using godot::Vector3;
using godot_engine::PrintRecord;

namespace {

// Drives an OpenALBackend by method name through the engine and checks its answers against what
// OpenAL itself holds. The fixture's run() sends a call down the chosen call path; create_buffer()
// and play() return handles, where 0 means refused, and play() needs a handle from
// create_buffer(). A failure shows in two places, the backend's last error and the engine's
// printed lines, and the two expect_ helpers compare both. Clips and sources need a successful
// initialise() first; the tests that skip it check the refusal. The keys below are compared in
// order, so a reordered status dictionary fails too.
const std::vector<std::string> kStatusKeysInitialised = {
    "initialised", "hrtf_requested", "device",         "hrtf_enabled", "hrtf_status",   "hrtf_name",
    "mix_rate",    "audio_mix_channels", "audio_output_mode", "audio_backend", "buffers", "sources",
    "distance_law", "master_gain_db", "efx_available", "vendor", "version"};

// GoogleTest builds a new fixture for each test, so the backend starts uninitialised, with no
// buffers, sources or last error from the test before.
class OpenALBackendTest : public ::testing::Test {
 protected:
  // The engine's printed lines outlive a test. Left in place, they would break the exact
  // comparisons in expect_reported() and expect_nothing_reported().
  void SetUp() override { forget_printed(); }

  // Reads path at the moment of the call, so a derived fixture can switch the same helpers to the
  // other call path in its SetUp.
  Variant run(const std::string& method, const std::vector<Variant>& args = {}) {
    return call(al, method, args, path);
  }
  bool initialise(bool want_hrtf = false) { return run("initialise", {Variant(want_hrtf)}).booleanize(); }
  // The defaults match the clip that a_buffer() makes. The format is passed on as given, not taken
  // from the bytes, so a test can pair any bytes with a format that does not fit them.
  int create_buffer(const PackedByteArray& pcm, int rate = 8000, bool stereo = false, int bits = 8) {
    return static_cast<int>(
        run("create_buffer", {Variant(pcm), Variant(rate), Variant(stereo), Variant(bits)}).to_int());
  }
  // 800 frames at 8000 Hz are 100 ms of sound, one byte a frame.
  int a_buffer() { return create_buffer(tone_pcm(800, 8000, false, 8)); }
  // Looping is the default so that a source cannot run out between two checks; a test about
  // finishing passes false.
  int play(int buffer, Vector3 position, float gain_db = 0.0f, float pitch = 1.0f, bool looping = true) {
    return static_cast<int>(
        run("play", {Variant(buffer), Variant(position), Variant(gain_db), Variant(pitch), Variant(looping)})
            .to_int());
  }
  godot::Dictionary status() { return dict(run("get_status")); }
  std::string last_error() { return text(run("get_last_error")); }

  // What OpenAL itself holds for a source; the backend's context is the current one.
  static float al_source_float(int handle, ALenum what) {
    // Neither gain nor pitch can be negative in OpenAL, and a failed alGetSourcef leaves the
    // variable alone, so a handle OpenAL does not know shows up as -1 rather than as a plausible
    // level.
    ALfloat value = -1.0f;
    alGetSourcef(static_cast<ALuint>(handle), what, &value);
    return value;
  }

  // The failure shows as the last error, as the printed line, and nothing else was touched.
  void expect_reported(const std::string& message) {
    // Compares the whole list of lines printed since the last take, then empties it. Two failures
    // in a row therefore need a call after each one. The class name prefix belongs to the printed
    // line and is absent from get_last_error.
    EXPECT_EQ(last_error(), message);
    EXPECT_TRUE(run("had_error").booleanize());
    EXPECT_EQ(take_printed(PrintRecord::ERROR), std::vector<std::string>{"OpenALBackend: " + message});
  }
  // A test that has provoked a failure on purpose calls clear_error before this, because the text
  // and the flag must both be empty here.
  void expect_nothing_reported() {
    EXPECT_EQ(last_error(), "");
    EXPECT_FALSE(run("had_error").booleanize());
    EXPECT_TRUE(take_printed(PrintRecord::ERROR).empty());
  }

  // Made while the fixture is constructed, which is before SetUp runs.
  ObjectRef al = make("OpenALBackend");
  Path path = Path::Variant;
};

// Runs a test once with Variant calls and once with pointer calls, which must give the same
// results.
class OpenALBackendBothPaths : public OpenALBackendTest, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, so without this call the lines printed by earlier
    // tests would stay.
    OpenALBackendTest::SetUp();
    path = GetParam();
  }
};

// Before initialise the dictionary is short: a reader must check "initialised" before asking for
// keys such as "device" or "buffers", which are not there yet.
TEST_P(OpenALBackendBothPaths, StatusBeforeInitialiseHoldsOnlyTheFourKeys) {
  const godot::Dictionary s = status();
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"initialised", "hrtf_requested", "hrtf_enabled", "hrtf_status"}));
  EXPECT_EQ(s["initialised"], Variant(false));
  EXPECT_EQ(s["hrtf_requested"], Variant(false));
  EXPECT_EQ(s["hrtf_enabled"], Variant(false));
  EXPECT_EQ(text(s["hrtf_status"]), "not initialised");
  EXPECT_FALSE(run("is_initialised").booleanize());
  EXPECT_EQ(run("get_available_hrtfs").to_array().size(), 0);
}

// Both cases run on one backend, so this also shows that a shutdown backend can be initialised
// again with a different HRTF wish.
TEST_P(OpenALBackendBothPaths, InitialiseReportsTheHrtfItWasGranted) {
  const struct {
    bool want_hrtf;
    const char* hrtf_status;
    const char* output_mode;
  } cases[] = {{false, "disabled", "stereo basic"}, {true, "enabled", "stereo HRTF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_hrtf ? "with HRTF" : "without HRTF");
    // A failed start would leave the four-key status, and the checks below would then fail for a
    // misleading reason.
    ASSERT_TRUE(initialise(c.want_hrtf));
    EXPECT_TRUE(run("is_initialised").booleanize());
    const godot::Dictionary s = status();
    EXPECT_EQ(keys_of(s), kStatusKeysInitialised);
    EXPECT_EQ(s["initialised"], Variant(true));
    EXPECT_EQ(s["hrtf_requested"], Variant(c.want_hrtf));
    EXPECT_EQ(s["hrtf_enabled"], Variant(c.want_hrtf));
    EXPECT_EQ(text(s["hrtf_status"]), c.hrtf_status);
    EXPECT_EQ(text(s["audio_output_mode"]), c.output_mode);
    // Two channels in both cases, as HRTF output is itself a stereo signal meant for headphones.
    EXPECT_EQ(s["audio_mix_channels"], Variant(int64_t{2}));
    EXPECT_EQ(s["mix_rate"], Variant(int64_t{48000}));
    EXPECT_EQ(text(s["audio_backend"]), "openal");
    EXPECT_FALSE(text(s["device"]).empty());
    EXPECT_NE(text(s["device"]), "unknown");
    // OpenAL Soft puts the OpenAL version and a space in front of its own, as in "1.1 ALSOFT
    // 1.24", so the match starts at index 4. A missing match gives npos and fails as well.
    EXPECT_EQ(text(s["version"]).find("ALSOFT 1.24"), 4u) << text(s["version"]);
    const godot::Array hrtfs = run("get_available_hrtfs").to_array();
    // Stops the test here on an empty list, since the HRTF case reads element 0.
    ASSERT_GT(hrtfs.size(), 0);
    if (c.want_hrtf) {
      EXPECT_EQ(text(s["hrtf_name"]), text(hrtfs[0]));
    } else {
      EXPECT_EQ(text(s["hrtf_name"]), "none");
    }
    // Needed before the next case: initialise is refused while the backend is running.
    run("shutdown");
    EXPECT_FALSE(run("is_initialised").booleanize());
  }
  EXPECT_TRUE(take_printed(PrintRecord::ERROR).empty());
}

// Compares two values for one source: get_source_gain_db, which leaves out the master gain, and
// OpenAL's AL_GAIN, which includes it.
TEST_P(OpenALBackendBothPaths, GainOfASourceFollowsTheDistanceLawAndMasterGain) {
  ASSERT_TRUE(initialise());
  const int buffer = a_buffer();
  // Decibels add up and then become a factor of 10^(dB/20). Distance 10 costs 20 dB, so gain 0
  // gives 10^-1 = 0.1. With a gain of -50 dB the sum is -70, which is reported as -60 and played
  // at 0. A master gain of -10 with -20 for distance gives 10^-1.5, and -45 with -20 makes -65,
  // silent in OpenAL while the source still reports -20.
  const struct {
    const char* what;
    bool law;
    float master_db;
    Vector3 position;
    float gain_db;
    float expected_source_db;  // get_source_gain_db: own gain and distance, not the master gain
    float expected_al_gain;
  } cases[] = {
      {"distance 10 is -20 dB", true, 0.0f, {10, 0, 0}, 0.0f, -20.0f, 0.1f},
      {"within one unit is full level", true, 0.0f, {0.5f, 0, 0}, 0.0f, 0.0f, 1.0f},
      {"below -60 dB is silence", true, 0.0f, {0, 0, -10}, -50.0f, -60.0f, 0.0f},
      {"law off ignores distance", false, 0.0f, {0, 0, -10}, -50.0f, -50.0f, std::pow(10.0f, -2.5f)},
      {"master gain enters OpenAL's gain only", true, -10.0f, {0, 10, 0}, 0.0f, -20.0f, std::pow(10.0f, -1.5f)},
      {"master and law together reach silence", true, -45.0f, {10, 0, 0}, 0.0f, -20.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("set_distance_law_enabled", {Variant(c.law)});
    run("set_master_gain_db", {Variant(c.master_db)});
    EXPECT_EQ(run("is_distance_law_enabled").booleanize(), c.law);
    EXPECT_FLOAT_EQ(static_cast<float>(run("master_gain_db").to_float()), c.master_db);
    // Played after the law and the master gain are set, so the first gain given to OpenAL must
    // already include both.
    const int source = play(buffer, c.position, c.gain_db);
    ASSERT_NE(source, 0);
    EXPECT_NEAR(run("get_source_gain_db", {Variant(source)}).to_float(), c.expected_source_db, 1e-4);
    EXPECT_NEAR(al_source_float(source, AL_GAIN), c.expected_al_gain, 1e-6);
    run("stop", {Variant(source)});
  }
  expect_nothing_reported();
}

TEST_P(OpenALBackendBothPaths, AttenuationIsZeroWithinOneUnitAndMinusSixPerDoubling) {
  // Beyond one unit the value is -20 * log10(distance): 2 gives -6.0206, 10 gives -20 and 1000
  // gives -60. At one unit or less it is 0, and a negative distance counts as that, so the
  // logarithm of a negative number must not get through.
  const struct {
    float distance;
    double db;
  } cases[] = {{-3.0f, 0.0}, {0.5f, 0.0}, {1.0f, 0.0}, {2.0f, -6.0206}, {10.0f, -20.0}, {1000.0f, -60.0}};
  for (const auto& c : cases)
    EXPECT_NEAR(call_static("OpenALBackend", "attenuation_db_at", {Variant(c.distance)}, GetParam()).to_float(), c.db,
                1e-4)
        << c.distance;
}

// The last argument names the two runs, so a failure report ends in /Variant or /Pointer instead
// of an index.
INSTANTIATE_TEST_SUITE_P(BothCallPaths, OpenALBackendBothPaths, ::testing::Values(Path::Variant, Path::Pointer),
                         [](const auto& info) { return info.param == Path::Variant ? "Variant" : "Pointer"; });

// The scripts drive either sound backend through these same calls, so the surface is fixed.
TEST(OpenALBackendSurface, MethodsAreBoundInOrderWithTheirArgumentNamesAndMarks) {
  // Order, argument names and marks are part of the comparison, so adding or renaming a method
  // means editing this table. The mark 's' is on attenuation_db_at, which needs no object; 'c' is
  // on the queries and a blank on the methods that act.
  const std::vector<quillmere_test::BoundMethod> table = {
      {"initialise", {"want_hrtf"}, ' '},
      {"shutdown", {}, ' '},
      {"is_initialised", {}, 'c'},
      {"get_status", {}, 'c'},
      {"create_buffer", {"pcm", "mix_rate", "stereo", "bits_per_sample"}, ' '},
      {"destroy_buffer", {"buffer_id"}, ' '},
      {"play", {"buffer_id", "position", "gain_db", "pitch", "looping"}, ' '},
      {"set_source_position", {"source_handle", "position"}, ' '},
      {"set_source_gain_db", {"source_handle", "gain_db"}, ' '},
      {"set_source_pitch", {"source_handle", "pitch"}, ' '},
      {"stop", {"source_handle"}, ' '},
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
      {"get_available_hrtfs", {}, 'c'},
      {"is_efx_available", {}, 'c'},
      {"get_last_error", {}, 'c'},
      {"had_error", {}, 'c'},
      {"clear_error", {}, ' '},
  };
  quillmere_test::expect_bound_methods("OpenALBackend", table);
}

// The steps build on each other, so their order matters. Distance 2 gives about 0.5; the listener
// at z = -12 makes it 10 units and 0.1; the source moved to the same point gives 1; its own gain
// of -20 dB brings it back to 0.1.
TEST_F(OpenALBackendTest, MovingTheListenerTheSourceOrItsGainRecomputesOpenALsGain) {
  ASSERT_TRUE(initialise());
  const int source = play(a_buffer(), {0, 0, -2});
  const float at_two = std::pow(10.0f, -6.0206f / 20.0f);
  EXPECT_NEAR(al_source_float(source, AL_GAIN), at_two, 1e-5);
  // No call touches the source here, so set_listener itself must recompute the gain of sources
  // already playing.
  run("set_listener", {Variant(Vector3(0, 0, -12)), Variant(Vector3(0, 0, -1)), Variant(Vector3(0, 1, 0))});
  EXPECT_NEAR(al_source_float(source, AL_GAIN), 0.1f, 1e-6);  // 10 units away now
  run("set_source_position", {Variant(source), Variant(Vector3(0, 0, -12))});
  EXPECT_NEAR(al_source_float(source, AL_GAIN), 1.0f, 1e-6);
  run("set_source_gain_db", {Variant(source), Variant(-20.0f)});
  EXPECT_NEAR(al_source_float(source, AL_GAIN), 0.1f, 1e-6);
  EXPECT_NEAR(run("get_source_gain_db", {Variant(source)}).to_float(), -20.0, 1e-4);
  expect_nothing_reported();
}

// The master gain is kept from before initialise, while the listener position is not.
TEST_F(OpenALBackendTest, SettingsMadeBeforeInitialiseGovernLaterSources) {
  run("set_master_gain_db", {Variant(-10.0f)});
  // Had this position been kept, the source at the origin would be 50 units away: about -34 dB,
  // and -44 with the master gain, a factor near 0.006 instead of the expected 0.316.
  run("set_listener", {Variant(Vector3(50, 0, 0)), Variant(Vector3(0, 0, -1)), Variant(Vector3(0, 1, 0))});
  EXPECT_FLOAT_EQ(static_cast<float>(run("master_gain_db").to_float()), -10.0f);
  ASSERT_TRUE(initialise());
  // The listener given before initialise was ignored: distance is measured from the origin.
  const int source = play(a_buffer(), {0, 0, 0});
  EXPECT_NEAR(al_source_float(source, AL_GAIN), std::pow(10.0f, -0.5f), 1e-6);
  EXPECT_FLOAT_EQ(static_cast<float>(status()["master_gain_db"].to_float()), -10.0f);
}

TEST_F(OpenALBackendTest, PitchAtOrBelowZeroPlaysAtOne) {
  ASSERT_TRUE(initialise());
  const int buffer = a_buffer();
  // NaN is listed because it is neither above, at nor below zero, and must become 1 as well.
  const struct {
    float pitch;
    float expected;
  } cases[] = {{0.0f, 1.0f}, {-2.0f, 1.0f}, {std::nanf(""), 1.0f}, {1.5f, 1.5f}};
  for (const auto& c : cases) {
    const int source = play(buffer, {0, 0, -1}, 0.0f, c.pitch);
    EXPECT_FLOAT_EQ(al_source_float(source, AL_PITCH), c.expected) << c.pitch;
    // Moves the pitch away from 1 first, so that the 1 expected below has to come from
    // set_source_pitch and cannot be left over from play.
    run("set_source_pitch", {Variant(source), Variant(2.0f)});
    EXPECT_FLOAT_EQ(al_source_float(source, AL_PITCH), 2.0f);
    run("set_source_pitch", {Variant(source), Variant(c.pitch)});
    EXPECT_FLOAT_EQ(al_source_float(source, AL_PITCH), c.expected) << c.pitch;
  }
  expect_nothing_reported();
}

// Covers 8 and 16 bits, mono and stereo, and rates from 8000 to 96000 Hz, with the clips loaded
// side by side.
TEST_F(OpenALBackendTest, ClipsOfEveryFormatAndRateLoad) {
  ASSERT_TRUE(initialise());
  const struct {
    int rate;
    bool stereo;
    int bits;
  } cases[] = {{8000, false, 8}, {8000, true, 8}, {22050, false, 16}, {44100, true, 16}, {96000, false, 16}, {11025, true, 8}};
  std::vector<int> ids;
  for (const auto& c : cases) {
    // A tenth of the rate in frames makes a clip of about 100 ms whatever the rate.
    const int id = create_buffer(tone_pcm(c.rate / 10, c.rate, c.stereo, c.bits), c.rate, c.stereo, c.bits);
    EXPECT_NE(id, 0) << c.rate << " Hz " << c.bits << " bits " << (c.stereo ? "stereo" : "mono");
    // No buffer has been destroyed yet, so an id given twice would make two clips share one
    // handle.
    for (int earlier : ids) EXPECT_NE(id, earlier);
    ids.push_back(id);
    EXPECT_NE(play(id, {1, 0, 0}), 0);
  }
  // Six clips, and six sources that loop and so are still active when counted.
  EXPECT_EQ(status()["buffers"], Variant(int64_t{6}));
  EXPECT_EQ(run("active_source_count").to_int(), 6);
  expect_nothing_reported();
}

TEST_F(OpenALBackendTest, BadClipsAreRefusedWithTheirMessage) {
  const PackedByteArray empty;
  const PackedByteArray one_byte = {0x80};
  const PackedByteArray three_bytes = {0, 0, 0};
  // The rows fix the order of the checks: data, then bits, then rate, so the first row, wrong in
  // all three, reports the missing data. The last three rows pass those checks and are refused by
  // OpenAL for an incomplete frame: 1 byte where 16-bit mono needs 2, 3 where 16-bit stereo needs
  // 4, and 1 where 8-bit stereo needs 2.
  const struct {
    PackedByteArray pcm;
    int rate;
    bool stereo;
    int bits;
    const char* message;
  } cases[] = {
      {empty, 0, false, 24, "create_buffer: no sample data"},
      {one_byte, 0, false, 24, "create_buffer: bits_per_sample must be 8 or 16"},
      {one_byte, 8000, false, 0, "create_buffer: bits_per_sample must be 8 or 16"},
      {one_byte, 0, false, 8, "create_buffer: mix_rate must be positive"},
      {one_byte, -44100, false, 16, "create_buffer: mix_rate must be positive"},
      {one_byte, 8000, false, 16, "alBufferData: AL_INVALID_VALUE"},    // shorter than one 16-bit frame
      {three_bytes, 8000, true, 16, "alBufferData: AL_INVALID_VALUE"},  // shorter than one stereo frame
      {one_byte, 8000, true, 8, "alBufferData: AL_INVALID_VALUE"},
  };
  // The clip itself is good, as the end of the test shows, so the refusal comes from the missing
  // initialise alone.
  EXPECT_EQ(create_buffer(one_byte), 0);
  expect_reported("create_buffer: not initialised");
  ASSERT_TRUE(initialise());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(create_buffer(c.pcm, c.rate, c.stereo, c.bits), 0);
    expect_reported(c.message);
    // Two neighbouring rows expect the same text; without this, a last error left by one could
    // pass for the next.
    run("clear_error");
  }
  // The rows that OpenAL refused must not leave a buffer in the count either.
  EXPECT_EQ(status()["buffers"], Variant(int64_t{0}));
  EXPECT_NE(create_buffer(one_byte), 0);  // a single 8-bit mono frame is a whole clip
}

TEST_F(OpenALBackendTest, PlayRefusesMissingBuffersAndLeavesNoSource) {
  EXPECT_EQ(play(1, {0, 0, 0}), 0);
  expect_reported("play: not initialised");
  ASSERT_TRUE(initialise());
  // The backend has to catch 0 itself, because OpenAL takes buffer 0 as "no buffer" and reports no
  // error. 987654 passes that check, and OpenAL refuses it while the source is being set up.
  const struct {
    int buffer;
    const char* message;
  } cases[] = {{0, "play: invalid buffer"}, {987654, "configure source: AL_INVALID_VALUE"}};
  for (const auto& c : cases) {
    EXPECT_EQ(play(c.buffer, {0, 0, 0}), 0);
    expect_reported(c.message);
    // The second case fails after the call has begun to configure a source, which must not stay
    // behind as active.
    EXPECT_EQ(run("active_source_count").to_int(), 0);
  }
  run("clear_error");
  EXPECT_NE(play(a_buffer(), {0, 0, 0}), 0);
  expect_nothing_reported();
}

TEST_F(OpenALBackendTest, UnknownHandlesChangeNothing) {
  const int unknown = 424242;
  // Covers the methods that take an existing source or buffer handle, except play. The gain of an
  // unknown source is minus infinity, which cannot be mistaken for the -60 dB that a silent but
  // living source reports.
  const auto poke_every_handle_method = [&](int handle) {
    run("set_source_position", {Variant(handle), Variant(Vector3(1, 2, 3))});
    run("set_source_pitch", {Variant(handle), Variant(2.0f)});
    run("set_source_gain_db", {Variant(handle), Variant(-3.0f)});
    run("stop", {Variant(handle)});
    run("destroy_buffer", {Variant(handle)});
    EXPECT_FALSE(run("is_playing", {Variant(handle)}).booleanize());
    EXPECT_EQ(run("get_source_gain_db", {Variant(handle)}).to_float(), -std::numeric_limits<double>::infinity());
  };
  // Before initialise, and with handle 0, everything is a silent refusal.
  poke_every_handle_method(unknown);
  run("set_listener", {Variant(Vector3(1, 0, 0)), Variant(Vector3(0, 0, -1)), Variant(Vector3(0, 1, 0))});
  EXPECT_EQ(run("reap_finished").to_int(), 0);
  expect_nothing_reported();
  ASSERT_TRUE(initialise());
  const int source = play(a_buffer(), {0, 0, -1});
  poke_every_handle_method(0);
  expect_nothing_reported();
  // OpenAL itself is asked about a name it never made: the two calls that reach it say so.
  run("set_source_position", {Variant(unknown), Variant(Vector3(1, 2, 3))});
  expect_reported("set_source_position: AL_INVALID_NAME");
  run("set_source_pitch", {Variant(unknown), Variant(2.0f)});
  expect_reported("alSourcef AL_PITCH: AL_INVALID_NAME");
  run("clear_error");
  // Unlike the position and the pitch, these calls on an unknown handle must leave no error, even
  // with OpenAL running.
  run("set_source_gain_db", {Variant(unknown), Variant(-3.0f)});
  run("stop", {Variant(unknown)});
  run("destroy_buffer", {Variant(unknown)});
  EXPECT_FALSE(run("is_playing", {Variant(unknown)}).booleanize());
  // The one real source and its buffer must have come through all the calls on wrong handles.
  EXPECT_TRUE(run("is_playing", {Variant(source)}).booleanize());
  EXPECT_EQ(run("active_source_count").to_int(), 1);
  EXPECT_EQ(status()["buffers"], Variant(int64_t{1}));
  expect_nothing_reported();
}

// OpenAL holds an error until it is read. If is_playing left the one raised by a deleted source's
// name, the next play would read it and take it for its own failure.
TEST_F(OpenALBackendTest, AQueryOnAGoneSourceDoesNotFailTheNextPlay) {
  ASSERT_TRUE(initialise());
  const int buffer = a_buffer();
  const int source = play(buffer, {0, 0, -1});
  run("stop", {Variant(source)});
  EXPECT_FALSE(run("is_playing", {Variant(source)}).booleanize());
  EXPECT_NE(play(buffer, {0, 0, -1}), 0);
  expect_nothing_reported();
}

TEST_F(OpenALBackendTest, StoppedAndFinishedSourcesGoLoopingOnesStay) {
  ASSERT_TRUE(initialise());
  // 80 frames at 8000 Hz: short enough that the source played once ends soon, while the looping
  // ones go on.
  const int short_clip = create_buffer(tone_pcm(80, 8000, false, 8));  // 10 ms
  const int looping = play(short_clip, {0, 0, -1}, 0.0f, 1.0f, true);
  const int once = play(short_clip, {0, 0, -1}, 0.0f, 1.0f, false);
  const int stopped = play(short_clip, {0, 0, -1}, 0.0f, 1.0f, true);
  EXPECT_EQ(run("active_source_count").to_int(), 3);
  run("stop", {Variant(stopped)});
  EXPECT_EQ(run("active_source_count").to_int(), 2);
  EXPECT_EQ(run("get_source_gain_db", {Variant(stopped)}).to_float(), -std::numeric_limits<double>::infinity());

  // The clip ends in its own time on the device, so the test polls instead of sleeping for a fixed
  // time.
  ASSERT_TRUE(eventually([&] { return !run("is_playing", {Variant(once)}).booleanize(); }));
  // Counts the finished source once; the second call finds nothing new, and the looping source is
  // not touched.
  EXPECT_EQ(run("reap_finished").to_int(), 1);
  EXPECT_EQ(run("reap_finished").to_int(), 0);
  EXPECT_EQ(run("get_source_gain_db", {Variant(once)}).to_float(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(run("is_playing", {Variant(looping)}).booleanize());
  EXPECT_EQ(run("active_source_count").to_int(), 1);
  EXPECT_EQ(status()["sources"], Variant(int64_t{1}));
  expect_nothing_reported();
}

TEST_F(OpenALBackendTest, ABufferInUseSurvivesItsRefusedDestroyAndGoesLater) {
  ASSERT_TRUE(initialise());
  const int buffer = a_buffer();
  const int source = play(buffer, {0, 0, -1});
  // OpenAL refuses to delete a buffer that a source still uses. The backend must keep it in its
  // count, or it could not be destroyed later.
  run("destroy_buffer", {Variant(buffer)});
  expect_reported("alDeleteBuffers: AL_INVALID_OPERATION");
  EXPECT_EQ(status()["buffers"], Variant(int64_t{1}));
  // Releases the buffer from its source, which is what lets the second destroy succeed.
  run("stop", {Variant(source)});
  run("destroy_buffer", {Variant(buffer)});
  EXPECT_EQ(status()["buffers"], Variant(int64_t{0}));
  // Looks at the printed lines alone, because the last error was not cleared after the refusal
  // above.
  EXPECT_EQ(take_printed(PrintRecord::ERROR), std::vector<std::string>{});
  EXPECT_EQ(play(buffer, {0, 0, -1}), 0);  // OpenAL no longer knows the name
}

TEST_F(OpenALBackendTest, ASecondInitialiseIsRefusedAndChangesNothing) {
  ASSERT_TRUE(initialise(false));
  const int buffer = a_buffer();
  // Asks for the other HRTF setting, so that a second start that took effect would show in
  // hrtf_requested.
  EXPECT_FALSE(initialise(true));
  expect_reported("already initialised");
  EXPECT_TRUE(run("is_initialised").booleanize());
  EXPECT_EQ(status()["hrtf_requested"], Variant(false));
  // The clip loaded before the refused call still plays, so the first context and its buffers are
  // intact.
  EXPECT_NE(play(buffer, {0, 0, -1}), 0);
}

TEST_F(OpenALBackendTest, ShutdownThenInitialiseStartsEmptyAndKeepsTheSettings) {
  ASSERT_TRUE(initialise());
  play(a_buffer(), {0, 0, -1});
  run("set_distance_law_enabled", {Variant(false)});
  run("set_master_gain_db", {Variant(-6.0f)});
  // Leaves a last error on purpose, to see below that shutdown keeps it and initialise clears it.
  // The next line takes its printed copy away, which would otherwise fail the final check.
  run("play", {Variant(0), Variant(Vector3()), Variant(0.0f), Variant(1.0f), Variant(false)});
  take_printed(PrintRecord::ERROR);
  run("shutdown");
  run("shutdown");  // a second shutdown has nothing left to release
  EXPECT_FALSE(run("is_initialised").booleanize());
  EXPECT_EQ(run("active_source_count").to_int(), 0);
  EXPECT_EQ(last_error(), "play: invalid buffer");  // shutdown keeps the last error
  EXPECT_TRUE(run("is_efx_available").booleanize());

  ASSERT_TRUE(initialise(true));
  EXPECT_EQ(last_error(), "");  // initialise starts afresh
  EXPECT_FALSE(run("had_error").booleanize());
  // Buffers and sources are gone with the old context, while the distance law and the master gain
  // were set on the backend and carry over.
  const godot::Dictionary s = status();
  EXPECT_EQ(s["buffers"], Variant(int64_t{0}));
  EXPECT_EQ(s["sources"], Variant(int64_t{0}));
  EXPECT_EQ(s["distance_law"], Variant(false));
  EXPECT_FLOAT_EQ(static_cast<float>(s["master_gain_db"].to_float()), -6.0f);
  EXPECT_NE(play(a_buffer(), {0, 0, -1}), 0);
  expect_nothing_reported();
}

TEST_F(OpenALBackendTest, ClearErrorForgetsTheLastFailure) {
  // Playing before initialise is the shortest way to an error.
  EXPECT_EQ(play(1, {0, 0, 0}), 0);
  EXPECT_TRUE(run("had_error").booleanize());
  run("clear_error");
  EXPECT_EQ(last_error(), "");
  EXPECT_FALSE(run("had_error").booleanize());
}

// OpenAL has one current context for the process, and the second initialise takes it over. The
// first backend must make its own current again before it works, or its calls would go to the
// other's.
TEST_F(OpenALBackendTest, TwoBackendsEachKeepTheirOwnContext) {
  ObjectRef other = make("OpenALBackend");
  ASSERT_TRUE(initialise());
  const int buffer = a_buffer();
  ASSERT_TRUE(call(other, "initialise", {Variant(false)}).booleanize());
  EXPECT_NE(call(other, "create_buffer", {Variant(tone_pcm(80, 8000, false, 8)), Variant(8000), Variant(false),
                                          Variant(8)})
                .to_int(),
            0);
  const int source = play(buffer, {0, 0, -1});
  EXPECT_NE(source, 0);
  call(other, "shutdown");  // leaves no context current; this backend's calls still reach its own
  EXPECT_TRUE(run("is_playing", {Variant(source)}).booleanize());
  EXPECT_NE(play(buffer, {0, 0, -1}), 0);
  // The two sources played here, and none belonging to the other backend.
  EXPECT_EQ(run("active_source_count").to_int(), 2);
  expect_nothing_reported();
}

}  // namespace
