// How the window's sleep spends its time, on a clock of the test's own: a
// picture goes out only where it ends before the wake-up (or when it has
// waited too long), the event waits stop in time for the last stretch and
// for the moment the display can take the next picture.
#include <gtest/gtest.h>

#include <chrono>

#include "pacing.h"

namespace {

using namespace std::chrono_literals;
using Kind = sdl::SleepStep::Kind;

TEST(SleepStep, PicturesOnlyInTheTimeTheTickLeavesOver) {
    struct Case {
        const char* what;
        sdl::RealTime now;
        bool dirty;
        sdl::RealTime last_present;
        sdl::RealTime cost;
        sdl::RealTime pending_since;
        Kind kind;
        int ms;             // Wait
        sdl::RealTime rest;  // Sleep
        bool passed_over;
    };
    // Every case: the wake-up at 1000 ms, the display takes a picture every 16 ms.
    const Case cases[] = {
        {"nothing new: wait for events until the last stretch", 990ms, false, 0ms, 0ms, 0ms, Kind::Wait, 8, {}, false},
        {"a long sleep: waits no longer than the quit check", 700ms, false, 0ms, 0ms, 0ms, Kind::Wait, 100, {}, false},
        {"the last stretch, by the clock", 998ms, false, 0ms, 0ms, 0ms, Kind::Sleep, 0, 2ms, false},
        {"the wake-up is past", 1003ms, false, 0ms, 0ms, 0ms, Kind::Sleep, 0, 0ms, false},
        {"a new picture with room for it", 990ms, true, 900ms, 1ms, 989ms, Kind::Present, 0, {}, false},
        {"room for its cost, not for the fine sleep's lateness", 998ms, true, 900ms, 1800us, 997ms, Kind::Sleep, 0, 2ms,
         true},
        {"a dear present with no room: the tick goes first", 995ms, true, 900ms, 6ms, 994ms, Kind::Wait, 3, {}, true},
        {"no room, but waiting for 100 ms: out all the same", 999ms, true, 900ms, 6ms, 899ms, Kind::Present, 0, {}, false},
        {"no room, overdue within this sleep: waits for that", 960ms, true, 900ms, 50ms, 865ms, Kind::Wait, 5, {}, true},
        {"the display not ready: the wait ends when it is", 990ms, true, 976ms, 1ms, 989ms, Kind::Wait, 2, {}, false},
        {"ready within the last stretch: sleeps it, next tick", 998ms, true, 990ms, 0ms, 997ms, Kind::Sleep, 0, 2ms, false},
    };
    for (const Case& c : cases) {
        sdl::SleepState s;
        s.now = c.now;
        s.deadline = 1000ms;
        s.dirty = c.dirty;
        s.pending_since = c.pending_since;
        s.last_present = c.last_present;
        s.frame_gap = 16ms;
        s.present_cost = c.cost;
        const sdl::SleepStep step = sdl::NextSleepStep(s);
        EXPECT_EQ(step.kind, c.kind) << c.what;
        if (c.kind == Kind::Wait) {
            EXPECT_EQ(step.ms, c.ms) << c.what;
        }
        if (c.kind == Kind::Sleep) {
            EXPECT_EQ(step.rest, c.rest) << c.what;
        }
        EXPECT_EQ(step.passed_over, c.passed_over) << c.what;
    }
}

}  // namespace
