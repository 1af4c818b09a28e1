#include "pacing.h"

#include <algorithm>
#include <optional>

namespace sdl {

template <std::size_t N>
void PresentCost::Recent<N>::add(double x) {
    v[next] = x;
    next = (next + 1) % N;
    count = std::min(count + 1, N);
}

template <std::size_t N>
double PresentCost::Recent<N>::robust() const {
    double first = 0;  // the dearest
    double second = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (v[i] > first) {
            second = first;
            first = v[i];
        } else if (v[i] > second) {
            second = v[i];
        }
    }
    return count >= 3 ? second : first;
}

void PresentCost::record(long area, RealTime cost) {
    const auto ns = static_cast<double>(cost.count());
    if (area < kLargeArea) {
        small_.add(ns);
    } else {
        per_pixel_.add(ns / static_cast<double>(area));
    }
}

RealTime PresentCost::predict(long area) const {
    const double fixed = small_.robust();
    double ns = fixed;
    if (area >= kLargeArea) {
        const double rate = per_pixel_.count > 0 ? per_pixel_.robust() : fixed / kLargeArea;
        ns = std::max(fixed, rate * static_cast<double>(area));
    }
    return RealTime(static_cast<RealTime::rep>(ns));
}

SleepStep NextSleepStep(const SleepState& s, const std::function<RealTime()>& cost) {
    using std::chrono::milliseconds;
    SleepStep step;
    const RealTime left = s.deadline - s.now;
    // When the waiting picture could go out next, if any is waiting.
    std::optional<RealTime> chance;
    if (s.dirty) {
        // The display can take one; a key's answer needs no wait for that.
        const RealTime due = s.answers_key ? s.now : s.last_present + s.frame_gap;
        const RealTime overdue = s.pending_since + s.frame_gap;
        if (s.now < due) {
            // Deliberate: not woken for where the sleep ends within half a
            // refresh of it; the next tick's picture, newer, goes out as
            // its sleep begins. A wake-up a picture costs as much as the
            // tick's own, and without a vsync no moment of a refresh is
            // better than another. Unless it would be overdue by then.
            if (s.deadline - due > s.frame_gap / 2 || overdue <= s.deadline) chance = due;
        } else if (s.now >= overdue || left > cost() + kPresentRoom) {
            step.kind = SleepStep::Kind::Present;
            return step;
        } else {
            step.passed_over = true;
            chance = overdue;
        }
    }
    if (s.fine) {
        if (left <= RealTime::zero()) return step;  // Sleep, nothing left
        step.kind = SleepStep::Kind::Wait;
        step.span = std::min<RealTime>(left, milliseconds(kQuitCheckMs));
        if (chance) step.span = std::min(step.span, *chance - s.now);
        return step;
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

bool LookDue(const LookState& s) {
    if (s.server_sent || s.sdl_holds || s.controllers) return true;
    const RealTime gap = s.now < s.settling_until ? kSettleGap : kLookGap;
    return s.now - s.last_look >= gap;
}

}  // namespace sdl
