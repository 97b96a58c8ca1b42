// Where a source lies as the listener hears it: right +x, up +y, ahead -z.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "steam_audio_session.h"

namespace phonon_tests {
namespace {

using RelativeDirection = PhononTest;

// Runs a table of listener poses through iplCalculateRelativeDirection and compares each result
// with a direction worked out by hand. The later rows cover degenerate input, which must still
// give a finite unit vector.
TEST_F(RelativeDirection, PlacesSourcesInTheListenersFrame) {
    struct Case {
        std::string name;
        // ahead and up may have any length and need not be at right angles.
        IPLVector3 source, listener, ahead, up;
        IPLVector3 expected;
    };
    const IPLVector3 origin{0, 0, 0};
    const IPLVector3 forward{0, 0, -1};
    const IPLVector3 world_up{0, 1, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The listener's right is ahead x up. Facing +x with +y up gives (1,0,0) x (0,1,0) = (0,0,1),
    // so a source along +z is expected at +x. Rolled with up = +x, right becomes (0,-1,0), so a
    // source above lands at -x.
    const std::vector<Case> cases = {
        {"right", {3, 0, 0}, origin, forward, world_up, {1, 0, 0}},
        {"left", {-2, 0, 0}, origin, forward, world_up, {-1, 0, 0}},
        {"ahead", {0, 0, -5}, origin, forward, world_up, {0, 0, -1}},
        {"behind", {0, 0, 4}, origin, forward, world_up, {0, 0, 1}},
        {"above", {0, 7, 0}, origin, forward, world_up, {0, 1, 0}},
        {"listener elsewhere", {10, 0, -1}, {10, 0, 0}, forward, world_up, {0, 0, -1}},
        {"listener facing +x, source along +x", {5, 0, 0}, origin, {1, 0, 0}, world_up, {0, 0, -1}},
        {"listener facing +x, source along +z", {0, 0, 5}, origin, {1, 0, 0}, world_up, {1, 0, 0}},
        {"listener rolled onto the right side", {0, 1, 0}, origin, forward, {1, 0, 0}, {-1, 0, 0}},
        {"ahead and up neither unit nor square", {1, 0, 0}, origin, {0, 0, -2}, {0, 3, -1}, {1, 0, 0}},
        {"diagonal front right", {1, 0, -1}, origin, forward, world_up, {std::sqrt(0.5f), 0, -std::sqrt(0.5f)}},
        {"source at the listener", {2, 2, 2}, {2, 2, 2}, forward, world_up, {0, 0, -1}},
        {"source not a number", {nan, 0, 0}, origin, forward, world_up, {0, 0, -1}},
        {"no ahead given", {1, 0, 0}, origin, {0, 0, 0}, world_up, {1, 0, 0}},
        {"no up given", {1, 0, 0}, origin, forward, {0, 0, 0}, {1, 0, 0}},
        {"up along ahead", {1, 0, 0}, origin, forward, {0, 0, -1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same three checks.
        SCOPED_TRACE(c.name);
        const IPLVector3 got = iplCalculateRelativeDirection(nullptr, c.source, c.listener, c.ahead, c.up);
        // A NaN component fails this check too, so the fallback rows also prove that no NaN leaks
        // out.
        EXPECT_NEAR(got.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(got.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(got.z, c.expected.z, 1e-6f);
    }
}

}  // namespace
}  // namespace phonon_tests
