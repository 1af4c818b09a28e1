// How the window's sleep spends its time: when a picture goes out, how long
// to wait for events, when to sleep the last stretch by the clock; and what
// the next present will take. Decided from the moment and the sleep's state
// alone, so any clock can drive it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

#include "clock.h"

namespace sdl {

using host::RealTime;

// The last stretch of a sleep is slept by the clock, not by SDL's event
// wait, whose timeout has only whole milliseconds.
constexpr RealTime kFineSleep = std::chrono::microseconds(1500);
// What a present needs beyond its cost to end before the wake-up: the fine
// sleep's own lateness.
constexpr RealTime kPresentRoom = std::chrono::microseconds(300);
// A signal does not wake SDL's wait: every wait looks at the quit request
// at least this often.
constexpr int kQuitCheckMs = 100;

// What a present of so many window pixels takes, told from the last ones.
// Small ones (a rider's step) cost their fixed part, whatever their size;
// large ones (a new screen) cost by the pixel. Each kind is told from its
// own: a present of the whole window never holds the small ones back.
// Where three or more are known, the second dearest counts: one present
// slowed by a busy machine is no rule.
class PresentCost {
public:
    static constexpr long kLargeArea = 20000;

    void record(long area, RealTime cost);
    // Zero before the first present; large ones, before any is known, by
    // the small ones' cost spread over kLargeArea pixels.
    RealTime predict(long area) const;

private:
    template <std::size_t N>
    struct Recent {
        std::array<double, N> v{};
        std::size_t count = 0;
        std::size_t next = 0;
        void add(double x);
        double robust() const;  // 0 when empty
    };
    Recent<16> small_;     // ns a present
    Recent<4> per_pixel_;  // ns a pixel
};

struct SleepState {
    RealTime now{};
    RealTime deadline{};       // the wake-up
    bool dirty = false;        // a new picture is waiting
    bool answers_key = false;  // it is the first drawn since a key came in
    RealTime pending_since{};  // since when
    RealTime last_present{};
    RealTime frame_gap{};      // the display's refresh
    bool fine = false;         // the event wait ends to the nanosecond (the X connection's)
};

struct SleepStep {
    enum class Kind {
        Present,  // the picture, now
        Wait,     // for events: ms whole milliseconds, or span when fine
        Sleep,    // the rest, by the clock: then the sleep is over
    } kind = Kind::Sleep;
    int ms = 0;
    RealTime span{};
    RealTime rest{};
    // A picture was due but found no room before the wake-up.
    bool passed_over = false;
};

// A new picture goes out as soon as the display can take one (the answer
// to a key at once), where it ends before the wake-up; a sleep that ends
// within half a refresh of that moment leaves it to the next sleep.
// Deliberate: a picture that has waited one refresh for a sleep with room
// goes out in the next sleep whatever it costs, and the ticks behind it
// catch up on their deadlines. Where a tick is shorter than a present (a
// whole new screen at delay 1) no sleep ever has room: the picture comes a
// refresh late and a few ticks close ranks, instead of showing nothing.
// cost tells what presenting the picture will take; it is asked only once
// the display can take the picture. A fine wait goes to the wake-up itself
// (or to the picture's chance): no last stretch by the clock.
SleepStep NextSleepStep(const SleepState& s, const std::function<RealTime()>& cost);

// Waiting on the X connection, SDL is asked for its events at the end of a
// wait only when there can be some: the server sent something, or SDL holds
// events given to it (another thread's, a virtual controller's). What SDL
// finds only when asked (a controller plugged in, the screen saver held
// off) is looked for every kLookGap. Some SDL versions tell a focus change
// only 200 ms after the server reported it (Debian 12's at once): it is
// looked for every kSettleGap over kFocusSettle after the report. With a
// controller plugged in, SDL is asked at the end of every wait.
constexpr RealTime kLookGap = std::chrono::milliseconds(500);
constexpr RealTime kSettleGap = std::chrono::milliseconds(50);
constexpr RealTime kFocusSettle = std::chrono::milliseconds(300);

struct LookState {
    RealTime now{};
    RealTime last_look{};       // when SDL was last asked
    bool server_sent = false;   // the X connection has something not yet taken
    bool sdl_holds = false;     // SDL's own queue has events
    RealTime settling_until{};  // a focus change may still be held back until then
    bool controllers = false;   // plugged in: SDL reads them only when asked
};

bool LookDue(const LookState& s);

}  // namespace sdl
