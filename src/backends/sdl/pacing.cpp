#include "pacing.h"

#include <algorithm>
#include <optional>

namespace sdl {

SleepStep NextSleepStep(const SleepState& s) {
    using std::chrono::milliseconds;
    SleepStep step;
    const RealTime left = s.deadline - s.now;
    // When the waiting picture could go out next, if any is waiting.
    std::optional<RealTime> chance;
    if (s.dirty) {
        const RealTime due = s.last_present + s.frame_gap;  // the display can take one
        const RealTime overdue = s.pending_since + kLongestPictureWait;
        if (s.now < due) {
            chance = due;
        } else if (left > s.present_cost + kPresentRoom || s.now >= overdue) {
            step.kind = SleepStep::Kind::Present;
            return step;
        } else {
            step.passed_over = true;
            chance = overdue;
        }
    }
    // An event wait has whole milliseconds: none shorter than one.
    if (left < kFineSleep + milliseconds(1)) {
        step.kind = SleepStep::Kind::Sleep;
        step.rest = std::max(left, RealTime::zero());
        return step;
    }
    auto wait = std::chrono::duration_cast<milliseconds>(left - kFineSleep);
    if (chance) wait = std::min(wait, std::chrono::ceil<milliseconds>(*chance - s.now));
    step.kind = SleepStep::Kind::Wait;
    step.ms = static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 1, kQuitCheckMs));
    return step;
}

}  // namespace sdl
