// How the window's sleep spends its time, on a clock of the test's own: a
// picture goes out only where it ends before the wake-up (or when it has
// waited a refresh), the answer to a key without waiting for the display,
// the event waits stop in time for the last stretch and for the moment the
// display can take the next picture; what a present will take; and a game
// at every delay from 1 to 55 ms on that clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "clock.h"
#include "pacing.h"

namespace {

using namespace std::chrono_literals;
using Kind = sdl::SleepStep::Kind;
using sdl::RealTime;

TEST(SleepStep, PicturesOnlyInTheTimeTheTickLeavesOver) {
    struct Case {
        const char* what;
        RealTime now;
        bool dirty;
        bool key;
        RealTime last_present;
        RealTime cost;
        RealTime pending_since;
        Kind kind;
        int ms;        // Wait
        RealTime rest;  // Sleep
        bool passed_over;
    };
    // Every case: the wake-up at 1000 ms, the display takes a picture every 16 ms.
    const Case cases[] = {
        {"nothing new: wait for events until the last stretch", 990ms, false, false, 0ms, 0ms, 0ms, Kind::Wait, 8, {}, false},
        {"a long sleep: waits no longer than the quit check", 700ms, false, false, 0ms, 0ms, 0ms, Kind::Wait, 100, {},
         false},
        {"the last stretch, by the clock", 998ms, false, false, 0ms, 0ms, 0ms, Kind::Sleep, 0, 2ms, false},
        {"the wake-up is past", 1003ms, false, false, 0ms, 0ms, 0ms, Kind::Sleep, 0, 0ms, false},
        {"a new picture with room for it", 990ms, true, false, 900ms, 1ms, 989ms, Kind::Present, 0, {}, false},
        {"room for its cost, not for the fine sleep's lateness", 998ms, true, false, 900ms, 1800us, 997ms, Kind::Sleep, 0,
         2ms, true},
        {"a dear present with no room: the tick goes first", 995ms, true, false, 900ms, 6ms, 994ms, Kind::Wait, 3, {},
         true},
        {"no room, but waiting for a refresh: out all the same", 999ms, true, false, 900ms, 6ms, 983ms, Kind::Present, 0,
         {}, false},
        {"no room, overdue within this sleep: waits for that", 960ms, true, false, 900ms, 50ms, 949ms, Kind::Wait, 5, {},
         true},
        {"the display not ready: the wait ends when it is", 980ms, true, false, 966ms, 1ms, 979ms, Kind::Wait, 2, {},
         false},
        {"ready within half a refresh of the wake-up: the next sleep's", 990ms, true, false, 976ms, 1ms, 989ms, Kind::Wait,
         8, {}, false},
        {"... unless overdue before the wake-up", 990ms, true, false, 976ms, 1ms, 983ms, Kind::Wait, 2, {}, false},
        {"ready within the last stretch: sleeps it, next tick", 998ms, true, false, 990ms, 0ms, 997ms, Kind::Sleep, 0, 2ms,
         false},
        {"a key's answer: out before the display's next refresh", 990ms, true, true, 985ms, 1ms, 989ms, Kind::Present, 0,
         {}, false},
        {"a key's answer with no room: the tick goes first", 998ms, true, true, 985ms, 1800us, 997ms, Kind::Sleep, 0, 2ms,
         true},
    };
    for (const Case& c : cases) {
        sdl::SleepState s;
        s.now = c.now;
        s.deadline = 1000ms;
        s.dirty = c.dirty;
        s.answers_key = c.key;
        s.pending_since = c.pending_since;
        s.last_present = c.last_present;
        s.frame_gap = 16ms;
        bool asked = false;
        const sdl::SleepStep step = sdl::NextSleepStep(s, [&] {
            asked = true;
            return c.cost;
        });
        EXPECT_EQ(step.kind, c.kind) << c.what;
        if (c.kind == Kind::Wait) {
            EXPECT_EQ(step.ms, c.ms) << c.what;
        }
        if (c.kind == Kind::Sleep) {
            EXPECT_EQ(step.rest, c.rest) << c.what;
        }
        EXPECT_EQ(step.passed_over, c.passed_over) << c.what;
        // The picture is made ready (what the cost needs) only once the display can take it.
        if (!c.dirty || (!c.key && c.now < c.last_present + 16ms)) {
            EXPECT_FALSE(asked) << c.what;
        }
    }
}

// Waiting on the X connection: to the nanosecond, no last stretch by the clock.
TEST(SleepStep, AFineWaitGoesToTheWakeUpItself) {
    struct Case {
        const char* what;
        RealTime now;
        bool dirty;
        RealTime last_present;
        RealTime cost;
        RealTime pending_since;
        Kind kind;
        RealTime span;  // Wait
        bool passed_over;
    };
    // The wake-up at 1000 ms, the display takes a picture every 16 ms.
    const Case cases[] = {
        {"nothing new: to the wake-up", 990'250us, false, 0ms, 0ms, 0ms, Kind::Wait, 9750us, false},
        {"within the last stretch too", 999'900us, false, 0ms, 0ms, 0ms, Kind::Wait, 100us, false},
        {"a long sleep: no longer than the quit check", 700ms, false, 0ms, 0ms, 0ms, Kind::Wait, 100ms, false},
        {"the wake-up is here", 1000ms, false, 0ms, 0ms, 0ms, Kind::Sleep, 0ms, false},
        {"the wake-up is past", 1003ms, false, 0ms, 0ms, 0ms, Kind::Sleep, 0ms, false},
        {"a new picture with room for it", 990ms, true, 900ms, 1ms, 989ms, Kind::Present, 0ms, false},
        {"the display not ready: until it is", 980'500us, true, 966ms, 1ms, 979ms, Kind::Wait, 1500us, false},
        {"a dear present with no room: the tick goes first", 995ms, true, 900ms, 6ms, 994ms, Kind::Wait, 5ms, true},
    };
    for (const Case& c : cases) {
        sdl::SleepState s;
        s.now = c.now;
        s.deadline = 1000ms;
        s.dirty = c.dirty;
        s.pending_since = c.pending_since;
        s.last_present = c.last_present;
        s.frame_gap = 16ms;
        s.fine = true;
        const sdl::SleepStep step = sdl::NextSleepStep(s, [&] { return c.cost; });
        EXPECT_EQ(step.kind, c.kind) << c.what;
        if (c.kind == Kind::Wait) {
            EXPECT_EQ(step.span, c.span) << c.what;
        }
        if (c.kind == Kind::Sleep) {
            EXPECT_EQ(step.rest, 0ns) << c.what;
        }
        EXPECT_EQ(step.passed_over, c.passed_over) << c.what;
    }
}

TEST(PresentCost, SmallOnesByTheirFixedPartLargeOnesByThePixel) {
    sdl::PresentCost cost;
    EXPECT_EQ(cost.predict(100), 0ns) << "nothing known";
    for (int i = 0; i < 10; ++i) cost.record(150, 100us);
    EXPECT_EQ(cost.predict(300), 100us) << "small: the fixed part, whatever the size";
    EXPECT_EQ(cost.predict(2 * sdl::PresentCost::kLargeArea), 200us) << "large, none known: the fixed part spread";
    // One present of the whole window (960 x 720).
    cost.record(691'200, 4ms);
    EXPECT_EQ(cost.predict(150), 100us) << "a whole window's present does not hold the small ones back";
    using Micros = std::chrono::duration<double, std::micro>;
    EXPECT_NEAR(Micros(cost.predict(345'600)).count(), 2000, 1)
        << "half the window: by the pixel";
    // A busy machine slows one small present down tenfold.
    cost.record(150, 1ms);
    EXPECT_EQ(cost.predict(150), 100us) << "one slow present is no rule";
    cost.record(150, 1ms);
    EXPECT_EQ(cost.predict(150), 1ms) << "two are";
    // Sixteen cheap ones later the slow ones are forgotten.
    for (int i = 0; i < 16; ++i) cost.record(150, 80us);
    EXPECT_EQ(cost.predict(150), 80us);
}

// A game of delay ms ticks on the test's clock, with the window's sleep as
// the backend runs it: each tick a rider's step (a small change), every 500
// ticks a whole new screen (the first picture too), a key every 7 ticks; a present takes a fixed part
// plus its pixels.
struct Game {
    static constexpr RealTime kWork = 20us;  // the tick's own steps
    static constexpr long kSmall = 150;
    static constexpr long kWhole = 691'200;
    static constexpr RealTime kGap = 16'667us;
    static RealTime Cost(long area) { return 60us + area * 5ns; }

    bool fine = false;  // the waits of the X connection
    RealTime t{};
    host::ProgramClock clock{[this] { return t; }};
    sdl::PresentCost cost;
    bool dirty = false;
    bool keys_in = false;
    bool answers_key = false;
    long area = 0;
    RealTime pending_since{};
    RealTime last_present = -1s;
    RealTime key_at{};  // the key the waiting picture answers

    std::vector<RealTime> late;          // each tick's start after its deadline
    std::vector<RealTime> picture_wait;  // from drawn to on screen
    std::vector<RealTime> key_small;     // key to screen, answered by a small change

    void show(long changed) {
        if (!dirty) {
            pending_since = t;
            area = 0;
        }
        dirty = true;
        area = std::max(area, changed);
        if (keys_in) answers_key = true;
        keys_in = false;
    }

    void present() {
        const RealTime c = Cost(area);
        t += c;
        cost.record(area, c);
        picture_wait.push_back(t - pending_since);
        if (answers_key && area < sdl::PresentCost::kLargeArea) key_small.push_back(t - key_at);
        dirty = answers_key = false;
        last_present = t;
    }

    void sleep(int delay, bool key) {
        clock.sleep_to(clock.now() + static_cast<backend::Millis>(delay));
        // A key comes at the sleep's beginning: the longest wait for it.
        if (key && !keys_in && !answers_key) {
            keys_in = true;
            key_at = t;
        }
        for (;;) {
            const sdl::SleepStep next =
                sdl::NextSleepStep({t, clock.deadline(), dirty, answers_key, pending_since, last_present, kGap, fine},
                                   [this] { return cost.predict(area); });
            if (next.kind == Kind::Present) {
                present();
            } else if (next.kind == Kind::Wait) {
                t += fine ? next.span : std::chrono::milliseconds(next.ms);
            } else {
                t += next.rest;
                break;
            }
        }
        late.push_back(t - clock.deadline());
    }

    void play(int delay, int ticks) {
        for (int k = 1; k <= ticks; ++k) {
            t += kWork;
            show(k % 500 == 1 ? kWhole : kSmall);
            sleep(delay, k % 7 == 3);
        }
    }
};

TEST(SleepStep, AGameAtEveryDelay) {
    for (const bool fine : {false, true})
    for (int delay = 1; delay <= 55; ++delay) {
        SCOPED_TRACE(fine ? "fine waits" : "whole milliseconds");
        Game g;
        g.fine = fine;
        g.play(delay, std::max(2000, 20'000 / delay));
        const RealTime tick = std::chrono::milliseconds(delay);
        const RealTime whole = Game::Cost(Game::kWhole);
        const RealTime most_late = *std::max_element(g.late.begin(), g.late.end());
        const auto late_ticks = std::count_if(g.late.begin(), g.late.end(), [](RealTime l) { return l > 0ns; });
        if (tick - Game::kWork > whole + sdl::kPresentRoom) {
            // Every picture finds room in a sleep: no present delays a tick.
            EXPECT_EQ(most_late, 0ns) << "delay " << delay;
        } else {
            // Only a whole new screen that found no room for a refresh
            // delays ticks, by less than its present, and the next ones
            // close ranks.
            EXPECT_LE(most_late, whole) << "delay " << delay;
            const auto screens = static_cast<long>(g.late.size()) / 500 + 1;
            EXPECT_LE(late_ticks, screens * (whole / tick + 2)) << "delay " << delay;
        }
        // Every picture is on screen within a refresh, the tick in which it
        // became overdue and its present.
        EXPECT_LE(*std::max_element(g.picture_wait.begin(), g.picture_wait.end()), Game::kGap + tick + whole + Game::kWork)
            << "delay " << delay;
        // A key that turns a rider: on screen at the beginning of the sleep
        // after the tick that took it, well within one tick and one refresh;
        // where a whole new screen takes longer than a tick, after the one
        // that may be going out when the key comes.
        const RealTime in_flight = tick - Game::kWork > whole + sdl::kPresentRoom ? RealTime::zero() : whole;
        ASSERT_FALSE(g.key_small.empty());
        EXPECT_LE(*std::max_element(g.key_small.begin(), g.key_small.end()),
                  tick + Game::kWork + Game::Cost(Game::kSmall) + in_flight)
            << "delay " << delay;
    }
}

// SDL is asked for its events when there can be some, and otherwise only
// now and then: a game that nobody touches asks twice a second, not at every
// tick; a focus change the server reported is looked for until SDL tells it;
// controllers, which SDL reads only when asked, at the end of every wait.
TEST(LookDue, SdlIsAskedWhenThereCanBeEvents) {
    struct Case {
        const char* what;
        RealTime now;
        bool sent;
        bool holds;
        RealTime settling_until;
        bool pads;
        bool due;
    };
    // Every case: SDL last asked at 1000 ms.
    const Case cases[] = {
        {"nothing in, just asked", 1010ms, false, false, 0ms, false, false},
        {"nothing in for a while: not yet", 1490ms, false, false, 0ms, false, false},
        {"nothing in for half a second: asked for what it finds alone", 1500ms, false, false, 0ms, false, true},
        {"the server sent something", 1001ms, true, false, 0ms, false, true},
        {"SDL holds events of its own", 1001ms, false, true, 0ms, false, true},
        {"a focus change held back: asked soon", 1050ms, false, false, 1300ms, false, true},
        {"... not at every tick", 1040ms, false, false, 1300ms, false, false},
        {"settled: back to half a second", 1350ms, false, false, 1300ms, false, false},
        {"a controller plugged in: read at every wait's end", 1010ms, false, false, 0ms, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sdl::LookDue({c.now, 1000ms, c.sent, c.holds, c.settling_until, c.pads}), c.due) << c.what;
    }
}

}  // namespace
