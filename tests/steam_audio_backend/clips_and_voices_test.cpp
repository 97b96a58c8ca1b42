// SteamAudioBackend clips and voices through the engine: create_buffer's checks, ids, handles, the
// voice states (claim, stop, finish, reap), the reaping rule of play, the distance law, streamed
// voices and the master gain.
#include "backend_session.hpp"

using namespace steam_tests;
using quillmere_test::dict;
using quillmere_test::text;

namespace {

using Clips = BackendTest;
using Voices = BackendTest;

godot::PackedByteArray bytes(std::initializer_list<uint8_t> b) { return godot::PackedByteArray(b); }

TEST_F(Clips, CreateBufferRefusesBadInputWithItsMessageAndUsesNoId) {
  EXPECT_EQ(clip(sine16(440, 10, 0.5)), 0);
  EXPECT_EQ(error(), "create_buffer: backend is not initialised");
  initialise();
  const struct {
    godot::PackedByteArray pcm;
    int rate;
    bool stereo;
    int bits;
    const char* message;
  } cases[] = {
      {bytes({}), 0, false, 24, "create_buffer: no sample data"},
      {bytes({1, 2}), 0, false, 24, "create_buffer: bits_per_sample must be 8 or 16"},
      {bytes({1, 2}), 0, false, 16, "create_buffer: mix_rate must be positive"},
      {bytes({1, 2}), -5, false, 8, "create_buffer: mix_rate must be positive"},
      {bytes({1, 2, 3}), 48000, true, 16, "create_buffer: sample data is shorter than one frame"},
      {bytes({1}), 48000, true, 8, "create_buffer: sample data is shorter than one frame"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip(c.pcm, c.rate, c.stereo, c.bits), 0) << c.message;
    EXPECT_EQ(error(), c.message);
  }
  // No failure took an id; every shape of valid data is accepted.
  const struct {
    godot::PackedByteArray pcm;
    int rate;
    bool stereo;
    int bits;
  } good[] = {
      {bytes({0, 255}), 48000, true, 8},      // one stereo 8-bit frame
      {bytes({1, 2, 3, 4, 5}), 48000, false, 16},  // two mono frames and a stray byte
      {sine16(440, 441, 0.5), 44100, false, 16},
      {sine16(440, 147, 0.5), 7350, false, 16},
      {sine16(440, 1, 0.5), 96000, false, 16},
  };
  int64_t expected_id = 1;
  for (const auto& g : good) EXPECT_EQ(clip(g.pcm, g.rate, g.stereo, g.bits), expected_id++);
  EXPECT_EQ(status()["buffers"].to_int(), 5);
}

TEST_F(Clips, AClipTooLongToHoldAtTheMixRateIsRefused) {
  initialise();
  // 6000 frames at 1 Hz would become 288 million samples at 48 kHz.
  EXPECT_EQ(clip(sine16(1, 6000, 0.1), 1), 0);
  EXPECT_EQ(error(), "create_buffer: the clip is too long to hold at 48000 Hz");
  EXPECT_EQ(clip(sine16(1, 10, 0.1), 1), 1) << "a refused clip takes no id";
}

TEST_F(Voices, APlayBeforeInitialiseIsRefusedWithoutCounting) {
  EXPECT_EQ(play(1), 0);
  EXPECT_EQ(error(), "play: backend is not initialised");
  EXPECT_EQ(call(backend, "play_stream", {vv(0, 0, -1), vf(0), vf(1)}).to_int(), 0);
  EXPECT_EQ(error(), "play_stream: backend is not initialised");
  initialise();
  EXPECT_EQ(status()["plays_refused"].to_int(), 0);
}

TEST_F(Voices, HandlesNameGenerationAndSlotAndDieWithTheVoice) {
  initialise();
  const int64_t id = clip(sine16(440, 4800, 0.5));
  const int64_t first = play(id, Vector3(0, 0, -1), 0, 1, true);
  const int64_t second = play(id, Vector3(0, 0, -1), 0, 1, true);
  EXPECT_EQ(first, 1 * 256 + 0);
  EXPECT_EQ(second, 2 * 256 + 1);
  EXPECT_TRUE(playing(first));
  // Wrong slot, wrong generation, a slot beyond 31 and 0 are all dead.
  for (int64_t dead : {int64_t{0}, int64_t{1 * 256 + 1}, int64_t{3 * 256 + 0}, int64_t{1 * 256 + 40}}) {
    EXPECT_FALSE(playing(dead)) << dead;
    EXPECT_EQ(call(backend, "get_source_gain_db", {v(dead)}).to_float(), -60.0) << dead;
    call(backend, "stop", {v(dead)});
  }
  EXPECT_TRUE(playing(first));
  EXPECT_EQ(status()["plays_started"].to_int(), 2);
}

TEST_F(Voices, StopFinishAndReapMoveTheSlotsAsTheScriptsSeeThem) {
  initialise();
  const int64_t short_clip = clip(sine16(440, 100, 0.5));
  const int64_t long_clip = clip(sine16(440, 4800, 0.5));
  const int64_t finishing = play(short_clip);
  const int64_t looping = play(long_clip, Vector3(0, 0, -1), 0, 1, true);
  ASSERT_TRUE(eventually([&] { return !playing(finishing); }));
  // Finished: not playing, still active, still holding its clip.
  EXPECT_EQ(active(), 2);
  call(backend, "destroy_buffer", {v(short_clip)});
  EXPECT_EQ(error(), "destroy_buffer: still playing; stop the source first");
  call(backend, "stop", {v(finishing)});  // a finished voice stays finished
  EXPECT_EQ(active(), 2);
  EXPECT_EQ(call(backend, "reap_finished").to_int(), 1);
  EXPECT_EQ(active(), 1);
  call(backend, "clear_error");
  call(backend, "destroy_buffer", {v(short_clip)});
  EXPECT_FALSE(call(backend, "had_error").booleanize());
  EXPECT_EQ(status()["buffers"].to_int(), 1);

  // A stopped voice is at once not playing and not active; its clip is freed only once the device
  // thread has let the slot go.
  call(backend, "stop", {v(looping)});
  EXPECT_FALSE(playing(looping));
  EXPECT_EQ(active(), 0);
  ASSERT_TRUE(eventually([&] {
    call(backend, "clear_error");
    call(backend, "destroy_buffer", {v(long_clip)});
    if (!call(backend, "had_error").booleanize()) return true;
    EXPECT_EQ(error(), "destroy_buffer: still playing; stop the source first");
    return false;
  }));
  EXPECT_EQ(status()["buffers"].to_int(), 0);
  EXPECT_EQ(play(long_clip), 0);
  EXPECT_EQ(error(), "play: invalid buffer");
  EXPECT_EQ(status()["plays_refused"].to_int(), 1);
}

TEST_F(Voices, PlayReapsOnlyWhenEverySlotIsPlayingOrFinished) {
  initialise();
  const int64_t loop_clip = clip(sine16(440, 4800, 0.1));
  const int64_t short_clip = clip(sine16(440, 50, 0.1));
  std::vector<int64_t> handles;
  for (int i = 0; i < 31; ++i) handles.push_back(play(loop_clip, Vector3(0, 0, -1), -20, 1, true));
  const int64_t finishing = play(short_clip);
  ASSERT_TRUE(eventually([&] { return !playing(finishing); }));
  EXPECT_EQ(active(), 32);
  const int64_t reaped_into = play(loop_clip, Vector3(0, 0, -1), -20, 1, true);
  EXPECT_NE(reaped_into, 0);
  EXPECT_EQ(reaped_into & 255, 31) << "the finished voice's slot was reaped and claimed";
  // All 32 playing: nothing to reap, the play is refused and counted.
  EXPECT_EQ(play(loop_clip), 0);
  EXPECT_EQ(error(), "play: no free voice; all 32 are sounding at once");
  EXPECT_EQ(call(backend, "play_stream", {vv(0, 0, -1), vf(0), vf(1)}).to_int(), 0);
  EXPECT_EQ(error(), "play_stream: no free voice");
  EXPECT_EQ(status()["plays_refused"].to_int(), 2);
  EXPECT_EQ(status()["plays_started"].to_int(), 33);
}

TEST_F(Voices, TheDistanceLawSharesAndFloorsTheVoiceGain) {
  initialise();
  const int64_t id = clip(sine16(440, 4800, 0.5));
  const int64_t far = play(id, Vector3(0, 0, -10), 0, 1, true);
  const int64_t near = play(id, Vector3(0, 0, -0.5f), 0, 1, true);
  const int64_t quiet = play(id, Vector3(0, 0, -1), -70, 1, true);
  const int64_t stream = call(backend, "play_stream", {vv(0, 0, -10), vf(0), vf(0.5)}).to_int();
  const int64_t clamped = call(backend, "play_stream", {vv(0, 0, -10), vf(0), vf(7)}).to_int();
  auto gain = [&](int64_t h) { return call(backend, "get_source_gain_db", {v(h)}).to_float(); };
  EXPECT_NEAR(gain(far), -20.0, 1e-4);
  EXPECT_NEAR(gain(near), 0.0, 1e-4);
  EXPECT_EQ(gain(quiet), -60.0);
  EXPECT_NEAR(gain(stream), -10.0, 1e-4);
  EXPECT_NEAR(gain(clamped), -20.0, 1e-4);
  call(backend, "set_distance_law_enabled", {vb(false)});
  EXPECT_FALSE(call(backend, "is_distance_law_enabled").booleanize());
  EXPECT_NEAR(gain(far), 0.0, 1e-4);
  EXPECT_NEAR(gain(stream), 0.0, 1e-4);
  call(backend, "set_distance_law_enabled", {vb(true)});
  // Moving the listener next to the voice lifts it; moving the voice away lowers it again.
  call(backend, "set_listener", {vv(0, 0, -9), vv(0, 0, 0), vv(0, 0, 0)});
  EXPECT_NEAR(gain(far), 0.0, 1e-4);
  call(backend, "set_source_position", {v(far), vv(0, 0, -109)});
  EXPECT_NEAR(gain(far), -40.0, 1e-3);
  call(backend, "set_source_gain_db", {v(far), vf(6)});
  EXPECT_NEAR(gain(far), -34.0, 1e-3);
  // The static law is the one both backends share.
  const struct {
    double distance, db;
  } law[] = {{0.5, 0}, {1, 0}, {-3, 0}, {2, -6.0206}, {10, -20}, {1000, -60}};
  for (const auto& l : law) {
    EXPECT_NEAR(quillmere_test::call_static("SteamAudioBackend", "attenuation_db_at", {vf(l.distance)}).to_float(),
                l.db, 1e-3)
        << l.distance;
  }
}

TEST_F(Voices, AStreamVoiceTakesAtMostOneSecondAndOnlyStreamVoicesTakeAny) {
  initialise();
  const int64_t stream = call(backend, "play_stream", {vv(1, 0, 0), vf(-6), vf(1)}).to_int();
  ASSERT_NE(stream, 0);
  godot::PackedFloat32Array samples;
  samples.resize(60000);
  for (int i = 0; i < 60000; ++i) samples[i] = 0.25f * std::sin(i * 0.05f);
  EXPECT_EQ(call(backend, "push_stream", {v(stream), Variant(samples)}).to_int(), 48000);
  const int64_t waiting = call(backend, "stream_waiting", {v(stream)}).to_int();
  EXPECT_LE(waiting, 48000);
  EXPECT_GT(waiting, 0);
  // The device thread drains it; the voice stays playing through the underrun.
  ASSERT_TRUE(eventually([&] { return call(backend, "stream_waiting", {v(stream)}).to_int() == 0; }));
  EXPECT_TRUE(playing(stream));
  EXPECT_EQ(call(backend, "push_stream", {v(stream), Variant(samples)}).to_int(), 48000);

  const int64_t buffer_voice = play(clip(sine16(440, 4800, 0.5)), Vector3(0, 0, -1), 0, 1, true);
  EXPECT_EQ(call(backend, "push_stream", {v(buffer_voice), Variant(samples)}).to_int(), 0);
  EXPECT_EQ(call(backend, "stream_waiting", {v(buffer_voice)}).to_int(), 0);
  call(backend, "stop", {v(stream)});
  EXPECT_FALSE(playing(stream));
  // A stopped stream is not drained; once the device thread frees its slot the handle is dead.
  ASSERT_TRUE(eventually([&] { return call(backend, "stream_waiting", {v(stream)}).to_int() == 0; }));
  EXPECT_EQ(call(backend, "push_stream", {v(stream), Variant(samples)}).to_int(), 0);
}

TEST_F(Voices, MasterGainIsKeptInDecibelsAndSilencesTheMixAtMinusSixty) {
  call(backend, "set_master_gain_db", {vf(-10)});
  EXPECT_EQ(call(backend, "master_gain_db").to_float(), -10.0);
  initialise();
  EXPECT_EQ(status()["master_gain_db"].to_float(), -10.0);
  play(clip(sine16(300, 4800, 0.5)), Vector3(0, 0, -1), 0, 1, true);
  ASSERT_TRUE(eventually([&] { return call(backend, "take_output_peak_db").to_float() > -40.0; }));
  call(backend, "set_master_gain_db", {vf(-60)});
  EXPECT_EQ(call(backend, "master_gain_db").to_float(), -60.0);
  // Once the blocks made before the change are out, the device hears nothing.
  let_periods_pass(2);  // the rest of the block made before the change is out
  call(backend, "take_output_peak_db");
  let_periods_pass(3);
  EXPECT_EQ(call(backend, "take_output_peak_db").to_float(), -200.0);
}

}  // namespace
