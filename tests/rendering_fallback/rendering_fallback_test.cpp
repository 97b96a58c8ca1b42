// The ANGLE EGL manager: the QUILLMERE_WARP switch, the hardware attempt with one fallback to WARP,
// the reports it prints, and the reuse of the display it made.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <climits>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "angle_egl_test_control.h"
#include "core/os/os.h"
#include "engine_harness.hpp"
#include "godot_engine/engine.hpp"
#include "platform/windows/gl_manager_windows_angle.h"

namespace {

using angle_egl_test::Device;
using angle_egl_test::Step;
using godot_engine::PrintRecord;
using Prints = std::vector<std::pair<PrintRecord::Kind, std::string>>;
using Attributes = std::vector<EGLAttrib>;

// EGL defines EGLAttrib as intptr_t; the attribute lists the manager builds must have the width of the
// processor the build is for, whatever the EGL header in use declares.
static_assert(std::is_same_v<EGLAttrib, intptr_t>, "EGLAttrib is intptr_t, as EGL defines it");
#if defined(__x86_64__) || defined(_M_X64)
// Only the two x86 targets define this constant, so a build for another processor stops at the
// width check below until it gets a branch of its own.
constexpr int kAttributeBits = 64;
#elif defined(__i386__) || defined(_M_IX86)
constexpr int kAttributeBits = 32;
#endif
// Works out as 8 bytes times 8 bits against 64, or 4 times 8 against 32. The intptr_t check above
// compares two types and would hold at whatever width the compiler gives a pointer; this one ties
// the width to the processor.
static_assert(sizeof(EGLAttrib) * CHAR_BIT == kAttributeBits, "64-bit attributes on x86-64, 32-bit on i386");

// PlainPlatformManager hands this value out, and the display record test expects it in both of its
// requests.
constexpr EGLenum kAnglePlatform = 0x3202;

// The WARP list below is this one with 0x3209 and 0x320B added before the shared last value. Tests
// compare whole lists, so a value that is missing, added or moved fails them, and the list alone
// tells which device an attempt asked for.
const Attributes kHardwareAttributes = {0x3203, 0x3208, 0x3038};
const Attributes kWarpAttributes = {0x3203, 0x3208, 0x3209, 0x320B, 0x3038};
const std::vector<EGLint> kContextAttributes = {0x3098, 3, 0x3038};

// The manager prints this from its constructor, so a test that looks only at later output has to
// take it away first.
const std::string kForcedLine = "ANGLE: WARP forced (QUILLMERE_WARP=1): the processor draws.";
// Reports name the function they come from as the engine's __FUNCTION__ gives it: without its class.
const std::string kWarning =
    "_try_software_display: ANGLE: the graphics driver refused Direct3D 11; trying "
    "WARP, Direct3D 11 on the processor. The game runs; drawing is a little slower.";
// The context step reports its own errors under this name before the manager reports the failure.
const std::string kContextReporter = "_gldisplay_create_context: ";

// Builds the complete error text of a display request that gives up: the reporting function with
// its return value, then the message of the step that failed. For Step::BIND_API the text ends in
// "-1 | OpenGL not supported."
std::string failure(const std::string& message) {
  return "_get_gldisplay_id: Method/function failed. Returning: -1 | " + message;
}

// An absent value is passed on as nullptr and an empty one as an empty string, which keeps Unset
// and Empty apart as test cases. Set the variable before making a manager, because the constructor
// already acts on it.
void set_warp_variable(const std::optional<std::string>& value) {
  if (value) {
    quillmere_test::set_environment("QUILLMERE_WARP", value->c_str());
  } else {
    quillmere_test::set_environment("QUILLMERE_WARP", nullptr);
  }
}

// Reduces the recorded display requests to their attribute lists, in order. One comparison then
// checks both how many attempts were made and which device each one asked for.
std::vector<Attributes> attribute_lists() {
  std::vector<Attributes> lists;
  for (const auto& request : angle_egl_test::display_requests()) lists.push_back(request.attributes);
  return lists;
}

// What the manager itself printed, with the count of the context step's own reports beside it.
struct Printed {
  Prints manager;
  int context_reports = 0;
};

// Taking the prints empties the engine's record, so each call returns only what was printed since
// the one before. Tests use this to show that a later step stayed silent.
Printed take_printed() {
  Printed out;
  for (auto& record : godot_engine::Engine::get().take_prints()) {
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // kind has to match too: a warning with the same beginning would stay in the manager's list.
    if (record.kind == PrintRecord::ERROR && record.text.rfind(kContextReporter, 0) == 0) {
      ++out.context_reports;
    } else {
      out.manager.emplace_back(record.kind, record.text);
    }
  }
  return out;
}

// Gives the message expected when an attempt fails at this step. Steps share messages: the three
// display failures read alike, and so do choosing a configuration and creating the context,
// because the manager reports the stage and not the exact call.
std::string message_of(Step step) {
  switch (step) {
    case Step::DISPLAY_NONE:
    case Step::DISPLAY_NONE_WITHOUT_ERROR:
    case Step::DISPLAY_ERROR: return "Can't create an EGL display.";
    case Step::INITIALIZE: return "Can't initialize an EGL display.";
    case Step::BIND_API: return "OpenGL not supported.";
    case Step::CHOOSE_CONFIG:
    case Step::CREATE_CONTEXT: return "Can't create an EGL context.";
    // NONE plans no failure, so it falls out to the empty string. The switch has no default, which
    // lets a compiler that checks enum switches point out a Step added later.
    case Step::NONE: break;
  }
  return "";
}

// The results become parts of test names. GoogleTest wants those unique within a suite and made of
// letters, digits and underscores, so each step needs a different plain word here.
std::string name_of(Step step) {
  switch (step) {
    case Step::NONE: return "None";
    case Step::DISPLAY_NONE: return "NoDisplay";
    case Step::DISPLAY_NONE_WITHOUT_ERROR: return "NoDisplayWithoutError";
    case Step::DISPLAY_ERROR: return "DisplayWithError";
    case Step::INITIALIZE: return "Initialize";
    case Step::BIND_API: return "BindApi";
    case Step::CHOOSE_CONFIG: return "ChooseConfig";
    case Step::CREATE_CONTEXT: return "CreateContext";
  }
  return "";
}

std::string step_name(const ::testing::TestParamInfo<Step>& info) { return name_of(info.param); }

// At these two steps the context step prints an error of its own, so the tests expect one context
// report; at the other failing steps they expect none.
bool in_context_step(Step step) { return step == Step::CHOOSE_CONFIG || step == Step::CREATE_CONTEXT; }
// DISPLAY_ERROR counts as yielding a display: one comes back together with an error, and the
// manager has to terminate it. After the two excluded steps there is nothing to terminate.
bool yields_display(Step step) { return step != Step::DISPLAY_NONE && step != Step::DISPLAY_NONE_WITHOUT_ERROR; }

class AngleWarpTest : public ::testing::Test {
 protected:
  // Puts the state shared by the whole process back to a known start. Removing the variable keeps
  // a QUILLMERE_WARP set in the shell that runs the tests from forcing WARP. No manager is made
  // here, because each test first has to choose its variable and planned failures.
  void SetUp() override {
    angle_egl_test::reset();
    set_warp_variable(std::nullopt);
    OS::get_singleton()->set_verbose_stdout(false);
    // The result is dropped on purpose: the call is made to empty the record, and it comes last so
    // that prints from the lines above go too.
    godot_engine::Engine::get().take_prints();
  }
};

// ---- the variable -----------------------------------------------------------------------------

std::string variable_name(const ::testing::TestParamInfo<std::optional<std::string>>& info) {
  // Looked up by position, so the order and length must match the Values list of the suite below;
  // at() throws if a value is added without a name. The values themselves could not serve, since "
  // 1" is no valid test name.
  const std::vector<std::string> names = {"Unset", "Empty", "True", "ZeroOne", "SpaceOne", "OneSpace"};
  return names.at(info.index);
}

class AngleWarpVariableTest : public AngleWarpTest,
                          public ::testing::WithParamInterface<std::optional<std::string>> {};

// The near misses show that the value is compared as a whole text. "01" and " 1" would both pass
// if it were read as a number, and " 1" and "1 " if it were trimmed, yet each of them must lead to
// one hardware attempt and no output.
TEST_P(AngleWarpVariableTest, AnythingButExactlyOneMakesTheDisplayOnTheHardwareSilently) {
  set_warp_variable(GetParam());
  GLManagerANGLE_Windows manager;
  // The result is the index of a display record: 0 for the first display a manager makes, 1 for
  // the next, and -1 on failure.
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), 0);
  EXPECT_EQ(attribute_lists(), std::vector<Attributes>{kHardwareAttributes});
  EXPECT_EQ(angle_egl_test::context_attribute_lists(), std::vector<std::vector<EGLint>>{kContextAttributes});
  EXPECT_TRUE(angle_egl_test::terminated().empty());
  EXPECT_EQ(take_printed().manager, Prints{});
}

INSTANTIATE_TEST_SUITE_P(Values, AngleWarpVariableTest,
                         ::testing::Values(std::nullopt, std::optional<std::string>(""),
                                           std::optional<std::string>("true"), std::optional<std::string>("01"),
                                           std::optional<std::string>(" 1"), std::optional<std::string>("1 ")),
                         variable_name);

TEST_F(AngleWarpTest, OneForcesWarpFromTheFirstAttemptWithOneLineAtConstruction) {
  set_warp_variable("1");
  GLManagerANGLE_Windows manager;
  // Checked before any display is requested, which places the line in the constructor. Taking it
  // here also lets the last expectation show that the two display calls print nothing.
  EXPECT_EQ(take_printed().manager, (Prints{{PrintRecord::LINE, kForcedLine}}));
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), 0);
  // The same native display again: record 0 is reused, so the list of requests below still holds a
  // single entry.
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), 0);
  EXPECT_EQ(attribute_lists(), std::vector<Attributes>{kWarpAttributes});
  EXPECT_EQ(take_printed().manager, Prints{});
}

// ---- a forced WARP that fails ----------------------------------------------------------------

class AngleWarpForcedFailureTest : public AngleWarpTest, public ::testing::WithParamInterface<Step> {};

TEST_P(AngleWarpForcedFailureTest, FailsAtOnceWithoutWarningOrSecondAttempt) {
  set_warp_variable("1");
  // Only WARP is made to fail. The hardware would still work, so a wrong second attempt on it
  // would return 0 and add a request.
  angle_egl_test::fail(Device::WARP, GetParam());
  GLManagerANGLE_Windows manager;
  // Drops the forced line from the constructor, leaving only the failure for the check below.
  take_printed();
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), -1);
  EXPECT_EQ(attribute_lists(), std::vector<Attributes>{kWarpAttributes});
  const Printed printed = take_printed();
  EXPECT_EQ(printed.manager, (Prints{{PrintRecord::ERROR, failure(message_of(GetParam()))}}));
  EXPECT_EQ(printed.context_reports, in_context_step(GetParam()) ? 1 : 0);
  // A display that was handed out is terminated even when its initialisation failed: INITIALIZE
  // expects one termination, DISPLAY_NONE expects zero.
  EXPECT_EQ(angle_egl_test::terminated().size(), yields_display(GetParam()) ? 1u : 0u);
  EXPECT_EQ(angle_egl_test::initialized_displays(), 0);
}

// Lists each Step except NONE, which would plan no failure. The fallback suite further down uses
// the same seven.
INSTANTIATE_TEST_SUITE_P(Steps, AngleWarpForcedFailureTest,
                         ::testing::Values(Step::DISPLAY_NONE, Step::DISPLAY_NONE_WITHOUT_ERROR, Step::DISPLAY_ERROR,
                                           Step::INITIALIZE, Step::BIND_API, Step::CHOOSE_CONFIG,
                                           Step::CREATE_CONTEXT),
                         step_name);

// ---- the hardware refuses, WARP works ---------------------------------------------------------

class AngleWarpFallbackTest : public AngleWarpTest, public ::testing::WithParamInterface<Step> {};

// Both attempts happen inside one call, so the caller sees 0 and not the hardware's failure. The
// refused display takes up no record, which is why the WARP one gets index 0.
TEST_P(AngleWarpFallbackTest, TerminatesTheHardwareDisplayWarnsOnceAndEveryWindowGetsTheWarpDisplay) {
  angle_egl_test::fail(Device::HARDWARE, GetParam());
  GLManagerANGLE_Windows manager;
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), 0);

  const auto requests = angle_egl_test::display_requests();
  // An ASSERT, because requests[0] and requests[1] are read below and a shorter list would be read
  // past its end.
  ASSERT_EQ(attribute_lists(), (std::vector<Attributes>{kHardwareAttributes, kWarpAttributes}));
  // The hardware display is expected among the terminated ones only if one was returned. Comparing
  // the full list also shows that the WARP display was not terminated along with it.
  const std::vector<EGLDisplay> hardware_display =
      yields_display(GetParam()) ? std::vector<EGLDisplay>{requests[0].returned} : std::vector<EGLDisplay>{};
  EXPECT_EQ(angle_egl_test::terminated(), hardware_display);
  EXPECT_EQ(angle_egl_test::device_of(requests[1].returned), Device::WARP);
  const Printed printed = take_printed();
  EXPECT_EQ(printed.manager, (Prints{{PrintRecord::WARNING, kWarning}}));
  // The context step's error from the hardware attempt still appears although the fallback
  // succeeds; it is counted apart so that the manager's own output stays a single warning.
  EXPECT_EQ(printed.context_reports, in_context_step(GetParam()) ? 1 : 0);

  // A second window and a sub-window reuse the WARP display: nothing made, nothing printed.
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), 0);
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), 0);
  EXPECT_EQ(angle_egl_test::display_requests().size(), 2u);
  // Three calls have been made by now, and one display is alive.
  EXPECT_EQ(angle_egl_test::initialized_displays(), 1);
  EXPECT_EQ(take_printed().manager, Prints{});
}

INSTANTIATE_TEST_SUITE_P(Steps, AngleWarpFallbackTest,
                         ::testing::Values(Step::DISPLAY_NONE, Step::DISPLAY_NONE_WITHOUT_ERROR, Step::DISPLAY_ERROR,
                                           Step::INITIALIZE, Step::BIND_API, Step::CHOOSE_CONFIG,
                                           Step::CREATE_CONTEXT),
                         step_name);

// The switch to WARP belongs to the manager that fell back and not to the process. The inner scope
// destroys that manager before the second one is made.
TEST_F(AngleWarpTest, ANewManagerStartsFromTheHardwareAgain) {
  angle_egl_test::fail(Device::HARDWARE, Step::INITIALIZE);
  { GLManagerANGLE_Windows fell_back; EXPECT_EQ(fell_back._get_gldisplay_id(nullptr), 0); }
  // Clears the recorded requests and the planned failure, so the hardware works again. Only a
  // choice of WARP remembered outside the first manager could now change the list.
  angle_egl_test::reset();
  GLManagerANGLE_Windows fresh;
  EXPECT_EQ(fresh._get_gldisplay_id(nullptr), 0);
  EXPECT_EQ(attribute_lists(), std::vector<Attributes>{kHardwareAttributes});
}

// ---- both attempts fail -----------------------------------------------------------------------

struct BothFail {
  // The message of this step does not show up in the manager's output; the general warning stands
  // in for it.
  Step hardware;
  // The message of this step is the one in the final error.
  Step warp;
};

// Yields names such as InitializeThenNoDisplay.
std::string both_fail_name(const ::testing::TestParamInfo<BothFail>& info) {
  return name_of(info.param.hardware) + "Then" + name_of(info.param.warp);
}

class AngleWarpBothFailTest : public AngleWarpTest, public ::testing::WithParamInterface<BothFail> {};

TEST_P(AngleWarpBothFailTest, OneWarningThenOneErrorWithTheWarpAttemptsMessage) {
  angle_egl_test::fail(Device::HARDWARE, GetParam().hardware);
  angle_egl_test::fail(Device::WARP, GetParam().warp);
  GLManagerANGLE_Windows manager;
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), -1);
  EXPECT_EQ(attribute_lists(), (std::vector<Attributes>{kHardwareAttributes, kWarpAttributes}));
  const Printed printed = take_printed();
  // The order counts: the warning comes when the fallback starts, the error once WARP has failed
  // too.
  EXPECT_EQ(printed.manager, (Prints{{PrintRecord::WARNING, kWarning},
                                     {PrintRecord::ERROR, failure(message_of(GetParam().warp))}}));
  // The braces turn each bool into 0 or 1 before the addition. INITIALIZE then DISPLAY_NONE gives
  // 1 + 0 = 1, while DISPLAY_ERROR then BIND_API gives 2.
  EXPECT_EQ(angle_egl_test::terminated().size(),
            size_t{yields_display(GetParam().hardware)} + size_t{yields_display(GetParam().warp)});
  EXPECT_EQ(angle_egl_test::initialized_displays(), 0);

  // Nothing was kept, so the next window asks again: on WARP at once, and its failure is final.
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), -1);
  // Two requests from the first call and one from this. The manager remembers the refusal even
  // though no display was kept, so the hardware is not asked again and the warning is not
  // repeated.
  EXPECT_EQ(attribute_lists().size(), 3u);
  EXPECT_EQ(attribute_lists().back(), kWarpAttributes);
  EXPECT_EQ(take_printed().manager, (Prints{{PrintRecord::ERROR, failure(message_of(GetParam().warp))}}));
}

// In each pair the two steps have different messages, so an error carrying the hardware's message
// would be noticed. The WARP steps between them cover the four messages message_of can give for a
// failure.
INSTANTIATE_TEST_SUITE_P(Steps, AngleWarpBothFailTest,
                         ::testing::Values(BothFail{Step::INITIALIZE, Step::DISPLAY_NONE},
                                           BothFail{Step::DISPLAY_ERROR, Step::BIND_API},
                                           BothFail{Step::BIND_API, Step::INITIALIZE},
                                           BothFail{Step::DISPLAY_NONE, Step::CREATE_CONTEXT}),
                         both_fail_name);

// ---- the display records ----------------------------------------------------------------------

TEST_F(AngleWarpTest, EachNativeDisplayKeepsItsOwnRecord) {
  // These serve only through their addresses, as two different native displays.
  int first_native = 0, second_native = 0;
  GLManagerANGLE_Windows manager;
  EXPECT_EQ(manager._get_gldisplay_id(&first_native), 0);
  EXPECT_EQ(manager._get_gldisplay_id(&second_native), 1);
  // Asking for the first again after the second was made shows that the record is looked up by
  // native display and is not simply the latest one.
  EXPECT_EQ(manager._get_gldisplay_id(&first_native), 0);
  const auto requests = angle_egl_test::display_requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each display is asked of ANGLE's platform for its own native display.
  EXPECT_EQ(requests[0].platform, kAnglePlatform);
  EXPECT_EQ(requests[0].native_display, &first_native);
  EXPECT_EQ(requests[1].platform, kAnglePlatform);
  EXPECT_EQ(requests[1].native_display, &second_native);
  EXPECT_NE(requests[0].returned, requests[1].returned);
}

TEST_F(AngleWarpTest, DisplaysAreInitialisedWithoutAskingForTheVersion) {
  // BIND_API is chosen because it comes after initialisation: both devices get that far, and both
  // calls can be examined.
  angle_egl_test::fail(Device::HARDWARE, Step::BIND_API);
  GLManagerANGLE_Windows manager;
  ASSERT_EQ(manager._get_gldisplay_id(nullptr), 0);
  const auto initializations = angle_egl_test::initialize_requests();
  ASSERT_EQ(initializations.size(), 2u) << "the hardware display, then the WARP one";
  for (const auto& call : initializations) {
    // eglInitialize accepts null for either version pointer, and the manager is expected to use
    // that for both.
    EXPECT_FALSE(call.asked_major);
    EXPECT_FALSE(call.asked_minor);
  }
}

// ---- the engine's manager on a platform of its own --------------------------------------------

// A platform as the engine's other EGL platforms are: no software device to fall back to, and
// attribute lists that may be empty.
class PlainPlatformManager : public EGLManager {
 public:
  // The overrides below return these two members, so a test has to fill them before it asks for a
  // display. Left alone, both are empty.
  Vector<EGLAttrib> display_attributes;
  Vector<EGLint> context_attributes;

 private:
  // Private overrides are enough here: EGLManager reaches them through its virtual calls, and the
  // tests use only the two lists.
  const char* _get_platform_extension_name() const override { return "EGL_ANGLE_platform_angle"; }
  EGLenum _get_platform_extension_enum() const override { return kAnglePlatform; }
  EGLenum _get_platform_api_enum() const override { return EGL_OPENGL_ES_API; }
  Vector<EGLAttrib> _get_platform_display_attributes() const override { return display_attributes; }
  Vector<EGLint> _get_platform_context_attribs() const override { return context_attributes; }
};

// The same planned failure sends the Windows manager on to WARP. Here it must end in one request
// and one error, without the fallback warning.
TEST_F(AngleWarpTest, APlatformWithoutASoftwareDeviceGivesUpAfterOneAttempt) {
  angle_egl_test::fail(Device::HARDWARE, Step::INITIALIZE);
  PlainPlatformManager manager;
  EXPECT_EQ(manager._get_gldisplay_id(nullptr), -1);
  EXPECT_EQ(angle_egl_test::display_requests().size(), 1u);
  EXPECT_EQ(take_printed().manager, (Prints{{PrintRecord::ERROR, failure("Can't initialize an EGL display.")}}));
}

TEST_F(AngleWarpTest, EmptyAttributeListsArePassedAsNoList) {
  const struct {
    const char* what;
    Vector<EGLAttrib> display;
    Vector<EGLint> context;
    // Whether the display request is expected to carry a list at all.
    bool display_list;
    std::vector<EGLint> context_list;  // as EGL read it: empty when no list was passed
  } cases[] = {
      {"both empty", {}, {}, false, {}},
      {"both given", {0x3203, 0x3208, 0x3038}, {0x3098, 3, 0x3038}, true, {0x3098, 3, 0x3038}},
  };
  for (const auto& c : cases) {
    // Each pass needs empty records, since the checks below expect exactly one display request and
    // one context.
    angle_egl_test::reset();
    PlainPlatformManager manager;
    manager.display_attributes = c.display;
    manager.context_attributes = c.context;
    ASSERT_EQ(manager._get_gldisplay_id(nullptr), 0) << c.what;
    const auto requests = angle_egl_test::display_requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].had_list, c.display_list) << c.what;
    // For the empty case this expects one entry that is itself empty: a context was created, but
    // without a list.
    EXPECT_EQ(angle_egl_test::context_attribute_lists(), std::vector<std::vector<EGLint>>{c.context_list}) << c.what;
  }
}

TEST_F(AngleWarpTest, SurfaceOrientationIsNotedInVerboseOutputOnlyWhenOffered) {
  // Must be on before the display is made, as the note is printed during that call. SetUp switches
  // it off again for the next test.
  OS::get_singleton()->set_verbose_stdout(true);
  {
    GLManagerANGLE_Windows manager;
    ASSERT_EQ(manager._get_gldisplay_id(nullptr), 0);
    EXPECT_EQ(take_printed().manager,
              (Prints{{PrintRecord::LINE, "EGL: EGL_ANGLE_surface_orientation is supported."}}));
  }
  // The offered name merely begins with the one looked for, so a plain substring search would find
  // it. The manager has to match extension names whole.
  angle_egl_test::set_display_extensions("EGL_KHR_create_context EGL_ANGLE_surface_orientation_x");
  // Verbose output is still on, so the silence expected here comes from the changed extension
  // list.
  GLManagerANGLE_Windows manager;
  ASSERT_EQ(manager._get_gldisplay_id(nullptr), 0);
  EXPECT_EQ(take_printed().manager, Prints{});
}

// The inner scope ends the manager's life before the second count, which has to fall from 1 to 0
// through the destructor alone.
TEST_F(AngleWarpTest, TheManagerTerminatesItsDisplaysWhenDestroyed) {
  {
    GLManagerANGLE_Windows manager;
    ASSERT_EQ(manager._get_gldisplay_id(nullptr), 0);
    EXPECT_EQ(angle_egl_test::initialized_displays(), 1);
  }
  EXPECT_EQ(angle_egl_test::initialized_displays(), 0);
}

// initialize() only checks what the platform offers; displays are left to the first
// _get_gldisplay_id call.
TEST_F(AngleWarpTest, StartUpCheckFindsTheAngleExtensionWithoutMakingADisplay) {
  GLManagerANGLE_Windows manager;
  EXPECT_EQ(manager.initialize(), OK);
  EXPECT_TRUE(angle_egl_test::display_requests().empty());
  EXPECT_EQ(take_printed().manager, Prints{});
}

}  // namespace
