// A recording played in real time, in a window or on a page: the
// recording's keys are the run's, and the screen's own keys only steer the
// showing of it. Space pauses, + and - change the speed, Esc leaves. The run
// is the same at any speed and through any pause: only the real time a
// millisecond of the program takes changes.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "backend.h"
#include "script_input.h"

namespace host {

class Replay final : public backend::Backend {
public:
    // Tells the viewer how the replay stands, in a few words for a title or a
    // status line: "replay", "replay (paused)", "replay at 2x", "replay ended".
    using Tell = std::function<void(const std::string&)>;
    // screen: a backend on a real clock; its keys never reach the run.
    Replay(backend::Backend& screen, headless::ScriptInput::Source script, Tell tell);

    void show(const backend::Screen& screen) override {
        last_ = screen;
        screen_.show(screen);
    }
    backend::Millis now() override { return now_; }
    void sleep_until(backend::Millis t) override;
    bool poll_event(backend::Event& ev) override;
    backend::Event wait_event() override;
    void sound(int hz) override;
    void show_now(const backend::Screen& screen) override {
        last_ = screen;
        screen_.show_now(screen);
    }

    // Program milliseconds a real one: kSpeeds[speed()] (num / den).
    struct Speed {
        int num;
        int den;
    };
    static constexpr Speed kSpeeds[] = {{1, 8}, {1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {8, 1}, {16, 1}};
    static constexpr int kNormal = 3;
    int speed() const { return speed_; }
    bool paused() const { return paused_; }
    // The state in words, as told.
    std::string state() const;
    // The run has ended by itself (Esc at the winner screen): its last
    // picture stays until the viewer goes, as at the end of the recording.
    void hold() { HoldAtEnd(); }

private:
    void RunTo(backend::Millis t);
    backend::Millis Reached(backend::Millis t);
    void Rebase(backend::Millis reached);
    void ViewerKeys();
    void ViewerKey(const backend::Event& ev);
    void Paused();
    void HoldAtEnd();
    bool Take(backend::Event& ev);

    backend::Backend& screen_;
    headless::ScriptInput input_;
    Tell tell_;
    std::deque<backend::Event> queue_;  // the recording's events, due
    backend::Millis now_ = 0;
    // Program time base_ was the screen's time screen_base_; from there on
    // program time runs at the speed.
    backend::Millis base_ = 0;
    backend::Millis screen_base_ = 0;
    int speed_ = kNormal;
    bool paused_ = false;
    bool ended_ = false;
    bool left_ = false;  // the viewer closed the window, or pressed Esc
    int hz_ = 0;
    backend::Screen last_;  // the run's screen as last shown, its pixels as they stand
};

}  // namespace host
