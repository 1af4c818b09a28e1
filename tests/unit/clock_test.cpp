// The program clock of the real-time backends, against a clock of the
// test's own: the pace of sleeps, catching up small delays, going on from now
// after a stall or a time standing still, and what a wait for a key costs in
// program time.
#include <gtest/gtest.h>

#include <chrono>

#include "clock.h"

namespace {

using namespace std::chrono_literals;
using host::RealTime;

struct ClockTest : ::testing::Test {
    RealTime real = 5000ms;  // any starting point
    host::ProgramClock clock{[this] { return real; }};

    // Sleeps as a backend does: until the deadline, if it lies ahead.
    void Sleep(backend::Millis step) {
        clock.sleep_to(clock.now() + step);
        if (clock.left() > 0ms) real = clock.deadline();
    }
};

TEST_F(ClockTest, SleepsMoveTheDeadlineByTheirStepsWithoutDrift) {
    EXPECT_EQ(clock.deadline(), real);
    for (int i = 0; i < 100; ++i) {
        Sleep(10);
        real += 300us;  // the work of a tick
    }
    EXPECT_EQ(clock.now(), 1000u);
    // The work does not add up: each sleep is that much shorter.
    EXPECT_EQ(clock.deadline(), 6000ms);
    EXPECT_EQ(clock.left(), -300us);

    // Program time never goes back, and a sleep to now costs nothing.
    clock.sleep_to(500);
    clock.sleep_to(1000);
    EXPECT_EQ(clock.now(), 1000u);
    EXPECT_EQ(clock.deadline(), 6000ms);
}

TEST_F(ClockTest, CatchesUpWhatIsLateUpToTheStallLimit) {
    struct Case {
        RealTime late;      // work without a wait before the next sleep of 10 ms
        RealTime deadline;  // after it, counted from the start
    };
    const Case cases[] = {
        {40ms, 10ms},    // the 10 ms are due already: the game catches up
        {110ms, 10ms},   // 100 ms behind after the sleep's step: still caught up
        {111ms, 111ms},  // a little further behind: a stall
        {300ms, 300ms},  // the game goes on from now, nothing made up
    };
    for (const Case& c : cases) {
        real = 0ms;
        clock = host::ProgramClock([this] { return real; });
        real += c.late;
        clock.sleep_to(10);
        EXPECT_EQ(clock.deadline(), c.deadline) << "late by " << c.late.count() << " ns";
        EXPECT_EQ(clock.now(), 10u) << "program time is the sum of the waits, stalled or not";
    }
    // After 40 ms of work the next 100 ms of program time come 40 ms sooner.
    real = 0ms;
    clock = host::ProgramClock([this] { return real; });
    real = 40ms;
    for (int i = 0; i < 10; ++i) Sleep(10);
    EXPECT_EQ(real, 100ms);
}

TEST_F(ClockTest, AWaitForAKeyCostsWhatItTookAndAtLeastAMillisecond) {
    struct Case {
        RealTime waited;
        backend::Millis cost;
    };
    const Case cases[] = {
        {0ms, 1},  // the key was there at once: still after all before the wait
        {400us, 1},
        {1ms, 1},
        {1900us, 1},  // whole milliseconds, rounded down
        {300ms + 700us, 300},
    };
    for (const Case& c : cases) {
        Sleep(10);
        const backend::Millis before = clock.now();
        clock.wait_begins();
        real += c.waited;
        clock.event_taken();
        EXPECT_EQ(clock.now() - before, c.cost) << c.waited.count() << " ns";
        // The clock goes on from the moment the key came.
        EXPECT_EQ(clock.deadline(), real);
    }
}

TEST_F(ClockTest, AfterStandingStillThePaceGoesOnFromNowWithoutCatchingUp) {
    Sleep(10);
    // Program time stood still for 30 ms (a shared run waited for the others).
    real += 30ms;
    clock.stand_still();
    EXPECT_EQ(clock.now(), 10u);
    EXPECT_EQ(clock.deadline(), real);
    const RealTime from = real;
    for (int i = 0; i < 5; ++i) Sleep(10);
    EXPECT_EQ(real - from, 50ms) << "every sleep lasts its step";
    // Standing still never moves a deadline that lies ahead.
    clock.sleep_to(clock.now() + 10);
    const RealTime ahead = clock.deadline();
    clock.stand_still();
    EXPECT_EQ(clock.deadline(), ahead);
}

TEST(ProgramClock, SteadyByDefault) {
    const RealTime start = host::SteadyNow();
    host::ProgramClock clock;
    clock.sleep_to(20);
    EXPECT_GE(clock.deadline() - start, 20ms);
    EXPECT_LE(clock.deadline() - start, 20ms + host::ProgramClock::kStallLimit);
    EXPECT_GE(clock.real(), start);
}

}  // namespace
