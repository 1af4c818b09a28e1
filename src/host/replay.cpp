#include "replay.h"

#include <algorithm>

#include "scancode.h"

namespace host {

namespace {

// The longest stretch of the screen's time slept at once: the viewer's keys
// are answered within it, also in a long wait of the recording.
constexpr backend::Millis kSlice = 50;

constexpr std::uint8_t kMinusKey = 0x0C;
constexpr std::uint8_t kPlusKey = 0x0D;  // = and +
constexpr std::uint8_t kPadMinus = 0x4A;
constexpr std::uint8_t kPadPlus = 0x4E;

}  // namespace

Replay::Replay(backend::Backend& screen, headless::ScriptInput::Source script, Tell tell)
    : screen_(screen), input_(std::move(script)), tell_(std::move(tell)) {
    screen_base_ = screen_.now();
    if (tell_) tell_(state());
}

std::string Replay::state() const {
    if (ended_) return "replay ended";
    if (paused_) return "replay (paused)";
    if (speed_ == kNormal) return "replay";
    const Speed s = kSpeeds[speed_];
    return "replay at " + (s.den == 1 ? std::to_string(s.num) : "1/" + std::to_string(s.den)) + "x";
}

// Program time reached by now, on the way to t.
backend::Millis Replay::Reached(backend::Millis t) {
    const Speed s = kSpeeds[speed_];
    const backend::Millis passed = screen_.now() - screen_base_;
    return std::min<backend::Millis>(t, base_ + passed * static_cast<backend::Millis>(s.num) / static_cast<backend::Millis>(s.den));
}

void Replay::Rebase(backend::Millis reached) {
    base_ = reached;
    screen_base_ = screen_.now();
}

void Replay::RunTo(backend::Millis t) {
    while (!left_) {
        ViewerKeys();
        if (left_) break;
        if (paused_) {
            Paused();
            continue;
        }
        const Speed s = kSpeeds[speed_];
        const backend::Millis target =
            screen_base_ + (t - base_) * static_cast<backend::Millis>(s.den) / static_cast<backend::Millis>(s.num);
        const backend::Millis here = screen_.now();
        screen_.sleep_until(std::min(target, here + kSlice));
        if (screen_.now() >= target) break;
    }
    // Deliberate: the program's time is the recording's whatever real time
    // did; what the screen's clock made of it only paces the showing.
    now_ = t;
}

void Replay::sleep_until(backend::Millis t) {
    if (t > now_) RunTo(t);
    input_.take_due(now_, queue_);
}

bool Replay::poll_event(backend::Event& ev) {
    input_.take_due(now_, queue_);
    return Take(ev);
}

backend::Event Replay::wait_event() {
    backend::Event ev;
    for (;;) {
        input_.take_due(now_, queue_);
        if (Take(ev)) return ev;
        const auto next = input_.next_input();
        if (!next) {
            // The recording ran out while the program waits: the run ends
            // there, as in the headless replay, once the viewer has seen it.
            HoldAtEnd();
            return backend::quit_event();
        }
        if (*next > now_) RunTo(*next);
    }
}

bool Replay::Take(backend::Event& ev) {
    if (left_) {
        ev = backend::quit_event();
        return true;
    }
    if (queue_.empty()) return false;
    ev = queue_.front();
    queue_.pop_front();
    // The recording's close: its last picture stays until the viewer leaves.
    // One asked for from outside (a signal) ends it at once.
    if (ev.type == backend::EventType::Quit && !input_.stopped()) HoldAtEnd();
    return true;
}

void Replay::sound(int hz) {
    hz_ = hz;
    if (!paused_ && !ended_) screen_.sound(hz);
}

// Takes every key of the screen's: none reaches the run.
void Replay::ViewerKeys() {
    backend::Event ev;
    while (!left_ && screen_.poll_event(ev)) ViewerKey(ev);
}

void Replay::ViewerKey(const backend::Event& ev) {
    if (ev.type == backend::EventType::Quit) {
        left_ = true;
        return;
    }
    if (ev.type != backend::EventType::KeyDown || ev.repeat) return;
    int speed = speed_;
    switch (ev.code) {
        case KeyEsc: left_ = true; return;
        case KeySpace:
            if (ended_) return;
            paused_ = !paused_;
            break;
        case kPlusKey:
        case kPadPlus: speed = std::min<int>(speed_ + 1, static_cast<int>(std::size(kSpeeds)) - 1); break;
        case kMinusKey:
        case kPadMinus: speed = std::max(speed_ - 1, 0); break;
        default: return;
    }
    if (speed != speed_) {
        // The new speed from the moment reached: nothing skipped, nothing again.
        const backend::Millis reached = Reached(~backend::Millis{0});
        speed_ = speed;
        Rebase(reached);
    }
    if (tell_) tell_(state());
}

// Until Space again: the screen waits for a key, the program's time stands.
void Replay::Paused() {
    const backend::Millis reached = Reached(~backend::Millis{0});
    screen_.sound(0);
    while (paused_ && !left_) ViewerKey(screen_.wait_event());
    if (!left_) screen_.sound(hz_);
    Rebase(reached);
}

void Replay::HoldAtEnd() {
    if (ended_ || left_) return;
    ended_ = true;
    paused_ = false;
    screen_.sound(0);
    // The screen may still hold the last picture back for its next wait:
    // out first, so whoever sees the end told sees the run's last picture.
    if (last_.pixels != nullptr || last_.text != nullptr) screen_.show_now(last_);
    if (tell_) tell_(state());
    while (!left_) ViewerKey(screen_.wait_event());
}

}  // namespace host
