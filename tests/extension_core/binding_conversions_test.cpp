// Number conversions at the script boundary, on both call paths, through a probe extension.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "godot_engine/engine.hpp"

using godot::Variant;
using godot_engine::Engine;
using godot_engine::ObjectRef;
using godot_engine::PrintRecord;

namespace {

// Errors printed while the probe registered its class (each test program loads it once).
const std::vector<std::string>& load_probe() {
  // The static's initialiser runs once, so whichever test comes first loads the extension and
  // later callers get the same stored errors. They are kept because take_prints is read here,
  // right after loading, and the test of refused bindings needs them whatever the test order.
  static const std::vector<std::string> errors = [] {
    std::vector<std::string> out;
    EXPECT_TRUE(Engine::get().load(QUILLMERE_PROBE_EXTENSION_PATH, "binding_probe_library_init"));
    for (const auto& p : Engine::get().take_prints())
      if (p.kind == PrintRecord::ERROR) out.push_back(p.text);
    return out;
  }();
  return errors;
}

// Runs each case twice: the parameter is false for the dynamic call with Variants and true for the
// typed pointer call. Both must give the same results.
class BindingConversions : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Loading has to come first, because it registers the BindingProbe class that is created next.
    load_probe();
    SetUpProbe();
  }
  bool typed() const { return GetParam(); }
  // Checks success on either path before handing back the value, so the tests can compare results
  // alone.
  Variant call(const ObjectRef& o, const std::string& m, std::vector<Variant> args) {
    auto outcome = typed() ? Engine::get().ptrcall(o, m, args) : Engine::get().call(o, m, args);
    EXPECT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(outcome.status.error, GDEXTENSION_CALL_OK);
    return outcome.value;
  }
  ObjectRef probe;
  void TearDown() override { probe.reset(); }
  void SetUpProbe() { probe = Engine::get().create("BindingProbe"); }
};

// 4294967301 is 2^32 + 5 and keeps 5. 2147483648 has just bit 31 set, which is the sign bit of a
// 32-bit value, so it comes back negative.
TEST_P(BindingConversions, IntArgumentsKeepTheirLow32BitsAsASignedValue) {
  const struct {
    int64_t in;
    int64_t out;
  } cases[] = {{4294967301LL, 5}, {2147483648LL, -2147483648LL}, {-1, -1}, {0, 0}, {-4294967296LL, 0}};
  for (const auto& c : cases) {
    const Variant result = call(probe, "echo_int", {Variant(c.in)});
    EXPECT_EQ(result.get_type(), Variant::INT);
    EXPECT_EQ(result.to_int(), c.out) << c.in;
  }
}

// 0.1 comes back as the double equal to its nearest float, and 1e300 exceeds the float range and
// becomes infinity. echo_double shows that the loss belongs to the 32-bit parameter, not to the
// call.
TEST_P(BindingConversions, FloatArgumentsBecomeTheNearest32BitFloatAndWidenExactly) {
  EXPECT_EQ(call(probe, "echo_float", {Variant(0.1)}).to_float(), 0.10000000149011612);
  EXPECT_EQ(call(probe, "echo_float", {Variant(1e300)}).to_float(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(call(probe, "echo_float", {Variant(-1e300)}).to_float(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(call(probe, "echo_double", {Variant(0.1)}).to_float(), 0.1);
}

// Fractions are cut toward zero, so -3.9 gives -3 and not -4, and nil becomes 0.
TEST_P(BindingConversions, ValuesOfOtherTypesConvertAsTheEngineConverts) {
  EXPECT_EQ(call(probe, "echo_int", {Variant(3.9)}).to_int(), 3);
  EXPECT_EQ(call(probe, "echo_int", {Variant(-3.9)}).to_int(), -3);
  EXPECT_EQ(call(probe, "echo_int", {Variant(true)}).to_int(), 1);
  EXPECT_EQ(call(probe, "echo_int", {Variant("42")}).to_int(), 42);
  EXPECT_EQ(call(probe, "echo_float", {Variant(int64_t{2})}).to_float(), 2.0);
  EXPECT_EQ(call(probe, "echo_bool", {Variant(int64_t{7})}).booleanize(), true);
  EXPECT_EQ(call(probe, "echo_bool", {Variant(0.0)}).booleanize(), false);
  EXPECT_EQ(call(probe, "echo_int", {Variant()}).to_int(), 0);
}

TEST_P(BindingConversions, AMethodWithoutResultYieldsNil) {
  EXPECT_EQ(call(probe, "note", {Variant(int64_t{9})}).get_type(), Variant::NIL);
  // Reading the 9 back shows that the method ran, even though it returned nothing.
  EXPECT_EQ(call(probe, "last", {}).to_int(), 9);
}

TEST_P(BindingConversions, StaticMethodsRunWithoutAnInstance) {
  auto outcome = Engine::get().call_static("BindingProbe", "twice", {Variant(int64_t{21})}, typed());
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(outcome.value.to_int(), 42);
}

// The lambda turns the parameter into a readable suffix; GoogleTest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(BothCallPaths, BindingConversions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pointer" : "Variant"; });

TEST(DynamicCalls, ExtraArgumentsAreIgnoredWithSuccess) {
  load_probe();
  ObjectRef probe = Engine::get().create("BindingProbe");
  auto outcome = Engine::get().call(probe, "note", {Variant(int64_t{4}), Variant("extra"), Variant(1.5)});
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.status.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(Engine::get().call(probe, "last", {}).value.to_int(), 4);
}

// The status carries the required count, here 1. The run counter of a fresh probe is still 0, so
// the refusal came before the method body.
TEST(DynamicCalls, TooFewArgumentsAreRefusedWithoutRunningTheMethod) {
  load_probe();
  ObjectRef probe = Engine::get().create("BindingProbe");
  auto outcome = Engine::get().call(probe, "note", {});
  EXPECT_EQ(outcome.status.error, GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS);
  EXPECT_EQ(outcome.status.expected, 1);
  EXPECT_EQ(Engine::get().call(probe, "runs", {}).value.to_int(), 0);
}

TEST(Binding, RefusedBindingsPrintTheirErrorsAndBindNothing) {
  const std::vector<std::string>& errors = load_probe();
  const auto* cls = Engine::get().find_class("BindingProbe");
  ASSERT_NE(cls, nullptr);
  // The eight are echo_int, echo_float, echo_double, echo_bool, note, last, runs and the static
  // twice. A refused binding that still registered would raise the count.
  EXPECT_EQ(cls->methods.size(), 8u);
  const std::vector<std::string> expected = {
      "Binding duplicate method: BindingProbe::runs().",
      "Method 'BindingProbe::echo_bool_twice()' definition has more arguments than the actual method.",
      "Class 'NoSuchClass' doesn't exist."};
  // Compares the order as well, so the probe's faulty bindings must stay in this sequence, and any
  // further error during loading fails the test.
  EXPECT_EQ(errors, expected);
}

}  // namespace
