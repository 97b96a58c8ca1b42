// OpenALBackend when OpenAL finds no output device at all (no driver it knows was asked for).
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_harness.hpp"

using namespace quillmere_test;
using godot_engine::PrintRecord;

namespace {

TEST(OpenALBackendWithoutDevice, InitialiseFailsAndLeavesNothingOpen) {
  // OpenAL reads its driver list at its first call; a list of no known driver leaves it no device.
  set_environment("ALSOFT_DRIVERS", "no-such-driver");
  ObjectRef al = make("OpenALBackend");
  forget_printed();
  EXPECT_FALSE(call(al, "initialise", {Variant(true)}).booleanize());
  EXPECT_EQ(text(call(al, "get_last_error")), "alcOpenDevice failed: no audio device available");
  EXPECT_TRUE(call(al, "had_error").booleanize());
  EXPECT_EQ(take_printed(PrintRecord::ERROR),
            std::vector<std::string>{"OpenALBackend: alcOpenDevice failed: no audio device available"});
  EXPECT_FALSE(call(al, "is_initialised").booleanize());
  const godot::Dictionary status = dict(call(al, "get_status"));
  EXPECT_EQ(keys_of(status), (std::vector<std::string>{"initialised", "hrtf_requested", "hrtf_enabled", "hrtf_status"}));
  EXPECT_EQ(status["hrtf_requested"], Variant(true));
  // A failed initialise is not "already initialised": the next one tries the device again.
  EXPECT_FALSE(call(al, "initialise", {Variant(false)}).booleanize());
  EXPECT_EQ(text(call(al, "get_last_error")), "alcOpenDevice failed: no audio device available");
}

}  // namespace
