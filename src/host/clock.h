// The program's clock against real time, for the backends that run in real
// time (the window, the browser). Program time is the sum of the program's
// waits; its deadline is the real time it stands for. A backend sleeps until
// the deadline and takes input only at the ends of its waits, so a recorded
// run replays exactly whatever real time did.
#pragma once

#include <chrono>
#include <functional>

#include "backend.h"

namespace host {

// Real time since any fixed moment, from a source that can be replaced
// (tests give a clock of their own).
using RealTime = std::chrono::nanoseconds;
using RealSource = std::function<RealTime()>;

// The machine's steady clock.
RealTime SteadyNow();

class ProgramClock {
public:
    // A clock further behind than this has stalled: it starts again from now.
    static constexpr std::chrono::milliseconds kStallLimit{100};

    explicit ProgramClock(RealSource real = SteadyNow);

    backend::Millis now() const { return program_; }
    RealTime real() const { return real_(); }
    RealTime deadline() const { return deadline_; }
    // Until the deadline, from the real time now; negative when behind.
    RealTime left() const { return deadline_ - real_(); }

    // A sleep until program time t begins (never back): the deadline moves
    // on by as much.
    void sleep_to(backend::Millis t);

    // A wait for input begins, and ends with the event taken: program time
    // moves on by the real time waited, and the deadline is now.
    void wait_begins();
    void event_taken();

    // Real time spent with program time standing still (a picture held on
    // the display): the deadline moves on by as much.
    void hold(RealTime spent) { deadline_ += spent; }
    // Program time has stood still while real time went on (a shared run
    // waits for the others): what is behind is not made up, the deadline
    // is now at the latest.
    void stand_still();

private:
    RealSource real_;
    backend::Millis program_ = 0;
    RealTime deadline_{};
    RealTime wait_start_{};
};

}  // namespace host
