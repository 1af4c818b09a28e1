// How the window's sleep spends its time: when a picture goes out, how long
// to wait for events, when to sleep the last stretch by the clock. Decided
// from the moment and the sleep's state alone, so any clock can drive it.
#pragma once

#include <chrono>

#include "clock.h"

namespace sdl {

using host::RealTime;

// The last stretch of a sleep is slept by the clock, not by the event wait,
// whose timeout has only whole milliseconds.
constexpr RealTime kFineSleep = std::chrono::microseconds(1500);
// What a present needs beyond its cost to end before the wake-up: the fine
// sleep's own lateness.
constexpr RealTime kPresentRoom = std::chrono::microseconds(300);
// The longest a new picture waits for a sleep with room for it.
constexpr RealTime kLongestPictureWait = std::chrono::milliseconds(100);
// A signal does not wake SDL's wait: every wait looks at the quit request
// at least this often.
constexpr int kQuitCheckMs = 100;

struct SleepState {
    RealTime now{};
    RealTime deadline{};       // the wake-up
    bool dirty = false;        // a new picture is waiting
    RealTime pending_since{};  // since when
    RealTime last_present{};
    RealTime frame_gap{};      // the display's refresh
    RealTime present_cost{};   // what a present takes, as of late
};

struct SleepStep {
    enum class Kind {
        Present,  // the picture, now
        Wait,     // for events, ms whole milliseconds
        Sleep,    // the rest, by the clock: then the sleep is over
    } kind = Kind::Sleep;
    int ms = 0;
    RealTime rest{};
    // A picture was due but found no room before the wake-up.
    bool passed_over = false;
};

// Deliberate: a picture that finds no room in the ticks for
// kLongestPictureWait goes out all the same, and the ticks after it catch up.
SleepStep NextSleepStep(const SleepState& s);

}  // namespace sdl
