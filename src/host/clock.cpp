#include "clock.h"

#include <algorithm>
#include <utility>

namespace host {

RealTime SteadyNow() {
    return std::chrono::duration_cast<RealTime>(std::chrono::steady_clock::now().time_since_epoch());
}

ProgramClock::ProgramClock(RealSource real) : real_(std::move(real)), deadline_(real_()) {}

void ProgramClock::sleep_to(backend::Millis t) {
    if (t > program_) {
        deadline_ += std::chrono::milliseconds(t - program_);
        program_ = t;
    }
    const RealTime now = real_();
    // Deliberate: after a stall the game goes on from now instead of rushing.
    if (deadline_ < now - kStallLimit) deadline_ = now;
}

void ProgramClock::stand_still() { deadline_ = std::max(deadline_, real_()); }

void ProgramClock::wait_begins() { wait_start_ = real_(); }

void ProgramClock::event_taken() {
    const RealTime now = real_();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - wait_start_).count();
    // At least a millisecond, even when the event was there at once: it came
    // after everything the program took before the wait, and a replay, which
    // knows only program time, must see it so.
    program_ += static_cast<backend::Millis>(std::max<std::chrono::milliseconds::rep>(waited, 1));
    deadline_ = now;
}

}  // namespace host
