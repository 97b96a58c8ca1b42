// The engine stand-in's boundary on its own, through a probe extension written against the interface
// alone: what the extension registers reads back, and values cross both call paths as the engine's
// records and come back unchanged.
#include <gtest/gtest.h>

#include "godot_engine/engine.hpp"

using godot::Variant;
using godot_engine::Engine;
using godot_engine::ObjectRef;

namespace {

Engine& probe_engine() {
  static const bool loaded = Engine::get().load(QUILLMERE_RECORD_PROBE_PATH, "record_probe_library_init");
  EXPECT_TRUE(loaded);
  return Engine::get();
}

TEST(RecordProbe, RegisteredNamesReadBackFromTheirStringNameRecords) {
  const auto* cls = probe_engine().find_class("RecordProbe");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->parent, "RefCounted");
  EXPECT_FALSE(cls->has_icon_path);
  // Asserted, not expected, because the loop below indexes three entries.
  ASSERT_EQ(cls->methods.size(), 3u);
  const char* names[] = {"echo", "shout", "count"};
  for (size_t i = 0; i < 3; ++i) {
    // Methods are read back in the order in which the probe registered them.
    EXPECT_EQ(cls->methods[i].name, names[i]);
    ASSERT_EQ(cls->methods[i].arguments.size(), 1u);
    EXPECT_EQ(cls->methods[i].arguments[0].name, "value");
    EXPECT_EQ(cls->methods[i].arguments[0].class_name, "");
    EXPECT_EQ(cls->methods[i].arguments[0].hint_string, "");
  }
  // Goes through the probe's create_instance and then its to-string callback.
  ObjectRef probe = probe_engine().create("RecordProbe");
  EXPECT_EQ(probe.to_string(), "<RecordProbe>");
}

// The parameter picks the path: true for pointer calls, false for Variant calls.
class RecordProbeCalls : public ::testing::TestWithParam<bool> {
 protected:
  Variant call(const std::string& method, const Variant& arg) {
    // A new object for each call, so no state passes from one value to the next.
    ObjectRef probe = probe_engine().create("RecordProbe");
    auto outcome = GetParam() ? probe_engine().ptrcall(probe, method, {arg}) : probe_engine().call(probe, method, {arg});
    EXPECT_TRUE(outcome.ok()) << outcome.error;
    return outcome.value;
  }
};

TEST_P(RecordProbeCalls, ValuesOfEveryKindComeBackUnchanged) {
  godot::Dictionary nested;
  nested["list"] = godot::Array();
  nested["bytes"] = godot::PackedByteArray{1, 2, 3};
  godot::Dictionary d;
  d["zebra"] = int64_t{1};
  d["apple"] = nested;
  d[int64_t{7}] = godot::PackedStringArray{godot::String("Zo\xC3\xAB"), godot::String("\xE6\x9D\x8E")};
  // Several values would show a narrowing: -4294967301 cut to 32 bits becomes -5, 1 << 40 becomes
  // 0, and 0.1 changes when it passes through a float.
  const Variant values[] = {Variant(),
                            Variant(true),
                            Variant(int64_t{-4294967301LL}),
                            Variant(0.1),
                            Variant("Zo\xC3\xAB \xE6\x9D\x8E"),
                            Variant(godot::Vector3(1.5f, -2.0f, 0.25f)),
                            Variant(d),
                            Variant(godot::PackedFloat32Array{0.5f, -1.0f}),
                            Variant(godot::PackedInt64Array{int64_t{1} << 40})};
  for (const Variant& v : values) {
    const Variant back = call("echo", v);
    EXPECT_EQ(back, v) << v.stringify().utf8().data;
  }
  // Checks the order separately from equality. The keys went in as zebra, apple, 7, which is not
  // sorted order, so a container that sorts its keys would fail here.
  std::vector<std::string> keys;
  const godot::Dictionary echoed = call("echo", Variant(d)).to_dictionary();
  for (const auto& [k, v] : echoed.entries()) keys.push_back(k.stringify().utf8().data);
  EXPECT_EQ(keys, (std::vector<std::string>{"zebra", "apple", "7"})) << "a dictionary keeps its order";
}

TEST_P(RecordProbeCalls, TypedValuesArriveAsTheirRecords) {
  // The ë is two bytes in UTF-8, so a mix-up between bytes and characters would spoil the text
  // before the "!".
  EXPECT_EQ(call("shout", Variant("Zo\xC3\xAB")).stringify().utf8().data, "Zo\xC3\xAB!");
  EXPECT_EQ(call("shout", Variant(int64_t{5})).stringify().utf8().data, "5!") << "the engine converts to String";
  EXPECT_EQ(call("count", Variant(godot::PackedByteArray{1, 2, 3, 4})).to_int(), 4);
  // An empty array must give 0, not the -1 that the probe's counter starts from.
  EXPECT_EQ(call("count", Variant(godot::PackedByteArray{})).to_int(), 0);
}

// The returned word ends each test's name, so a failure shows which call path broke.
INSTANTIATE_TEST_SUITE_P(BothCallPaths, RecordProbeCalls, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pointer" : "Variant"; });

}  // namespace
