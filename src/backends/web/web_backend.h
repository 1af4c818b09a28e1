// The browser backend: the picture on a canvas, keys from the page's keyboard
// events, game controllers from the Gamepad API, the speaker through Web
// Audio. Every wait hands the thread back to the browser (Asyncify), so the
// page stays alive while the game sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "backend.h"
#include "clock.h"
#include "pads.h"
#include "picture.h"

namespace web {

// Program clock's real time: the page's, less the time the tab was hidden,
// so that a hidden tab holds the game where it stands.
host::RealTime ShownTime();

class WebBackend final : public backend::Backend {
public:
    WebBackend();
    WebBackend(const WebBackend&) = delete;
    WebBackend& operator=(const WebBackend&) = delete;

    void show(const backend::Screen& screen) override;
    backend::Millis now() override { return clock_.now(); }
    void sleep_until(backend::Millis t) override;
    void stand_still(bool) override {
        clock_.stand_still();
        sleep_until(clock_.now());
    }
    bool poll_event(backend::Event& ev) override;
    backend::Event wait_event() override;
    void sound(int hz) override;
    void show_now(const backend::Screen& screen) override;

    // Between two runs: the line under the picture, and the key that starts
    // the next run (taken here, the run never sees it), or a recording chosen.
    void show_game_over(bool shown);
    void wait_for_key_press();

private:
    void present();
    void wait_frame();
    bool page_event(backend::Event& ev);

    host::ProgramClock clock_{ShownTime};
    host::RealTime last_yield_{};  // when the browser last had the thread
    host::Pads pads_;
    std::deque<backend::Event> from_pads_;

    backend::Screen screen_{};
    bool have_screen_ = false;
    host::Picture shown_;  // what the canvas shows now, to skip pictures that did not change
    std::vector<std::uint32_t> rgb_;
    // The picture in RGBA, which the page reads in place when it draws:
    // changed only by present(), which tells the page what changed.
    std::vector<std::uint8_t> rgba_;
};

}  // namespace web
