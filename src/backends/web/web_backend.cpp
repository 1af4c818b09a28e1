#include "web_backend.h"

#include <emscripten.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "screen_rgb.h"

// The page side lives in page.js (linked in front of the program); these are
// the calls into it.
EM_JS(void, blixo_present, (const std::uint8_t* rgba, int width, int height, int x, int y, int w, int h), {
    BlixoPage.present(rgba, width, height, x, y, w, h);
});
EM_JS(int, blixo_next_event, (std::int32_t* out), { return BlixoPage.nextEvent(out); });
EM_ASYNC_JS(void, blixo_wait_input, (), { await BlixoPage.input(); });
EM_ASYNC_JS(void, blixo_wait_frame, (int most), { await BlixoPage.frame(most); });
EM_ASYNC_JS(void, blixo_wait_ms, (int ms), { await BlixoPage.sleep(ms); });
EM_JS(int, blixo_hidden, (), { return BlixoPage.hidden() ? 1 : 0; });
EM_JS(double, blixo_hidden_ms, (), { return BlixoPage.hiddenMs(); });
EM_ASYNC_JS(void, blixo_wait_shown, (), { await BlixoPage.shown(); });
EM_JS(void, blixo_sound, (int hz), { BlixoPage.sound(hz); });
EM_JS(void, blixo_game_over, (int shown), { BlixoPage.gameOver(shown !== 0); });

namespace web {

namespace {

// The longest stretch the program may run without the browser getting the
// thread, when it is behind and has no reason to sleep.
constexpr host::RealTime kMaxBusy = std::chrono::milliseconds(16);

// Sleeps shorter than this end at a display frame: one wake-up a frame runs
// every tick that is due and draws once, however many ticks a frame holds.
// Longer ones (the title's, slow game ticks) take a timer to their deadline.
constexpr host::RealTime kFrameSleeps = std::chrono::milliseconds(34);

// A frame the browser holds back longer than this (while the tab is shown)
// does not hold the program.
constexpr int kFrameMostMs = 100;

// What page.js writes into the four numbers of an event.
enum PageEvent : std::int32_t {
    kKeyDown = 0,     // code, repeat, character
    kKeyUp = 1,       // code
    kFocusLost = 2,
    kPadAdded = 3,    // controller
    kPadRemoved = 4,  // controller
    kPadButton = 5,   // controller, button (host::Pads::Button), down
    kPadStick = 6,    // controller, x, y (-32768..32767, y down)
    kLeave = 7,       // the run is left for a recording to watch: as a closed window
};

constexpr std::size_t kPixels = static_cast<std::size_t>(backend::ScreenWidth) * backend::ScreenHeight;

}  // namespace

host::RealTime ShownTime() {
    const double ms = emscripten_get_now() - blixo_hidden_ms();
    return std::chrono::duration_cast<host::RealTime>(std::chrono::duration<double, std::milli>(ms));
}

WebBackend::WebBackend()
    : last_yield_(clock_.real()), pads_([this](const backend::Event& e) { from_pads_.push_back(e); }) {}

void WebBackend::show(const backend::Screen& screen) {
    // The stores the screen points at live as long as the program: keeping
    // the pointers is enough, the picture is made when the browser gets the thread.
    screen_ = screen;
    have_screen_ = true;
}

void WebBackend::present() {
    if (!have_screen_) return;
    const backend::Screen& s = screen_;
    if ((s.graphics ? static_cast<const void*>(s.pixels) : s.text) == nullptr) return;
    if (shown_.same(s)) return;

    if (s.graphics) {
        // Only the rectangle that changed goes to the canvas: a tick moves a
        // few riders' heads, and the browser's cost follows the area it updates.
        constexpr int W = backend::ScreenWidth;
        constexpr int H = backend::ScreenHeight;
        int x0 = 0, y0 = 0, x1 = W, y1 = H;
        if (shown_.graphics && shown_.pixels.size() == kPixels && rgba_.size() == kPixels * 4) {
            const std::uint8_t* old = shown_.pixels.data();
            y0 = 0;
            while (std::memcmp(old + y0 * W, s.pixels + y0 * W, W) == 0) ++y0;  // some row differs
            y1 = H;
            while (std::memcmp(old + (y1 - 1) * W, s.pixels + (y1 - 1) * W, W) == 0) --y1;
            x0 = W;
            x1 = 0;
            for (int y = y0; y < y1; ++y) {
                for (int x = 0; x < W; ++x) {
                    if (old[y * W + x] != s.pixels[y * W + x]) {
                        x0 = std::min(x0, x);
                        x1 = std::max(x1, x + 1);
                    }
                }
            }
        } else {
            rgba_.assign(kPixels * 4, 0xFF);
        }
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t px = Palette[s.pixels[y * W + x] & 3u];
                std::uint8_t* out = &rgba_[static_cast<std::size_t>(y * W + x) * 4];
                out[0] = static_cast<std::uint8_t>(px >> 16);
                out[1] = static_cast<std::uint8_t>(px >> 8);
                out[2] = static_cast<std::uint8_t>(px);
            }
        }
        shown_.take(s);
        blixo_present(rgba_.data(), W, H, x0, y0, x1 - x0, y1 - y0);
        return;
    }

    shown_.take(s);
    int w = 0;
    int h = 0;
    RenderRGB(s, rgb_, w, h);
    if (w == 0 || h == 0) return;
    rgba_.resize(rgb_.size() * 4);
    for (std::size_t i = 0; i < rgb_.size(); ++i) {
        const std::uint32_t px = rgb_[i];
        rgba_[i * 4 + 0] = static_cast<std::uint8_t>(px >> 16);
        rgba_[i * 4 + 1] = static_cast<std::uint8_t>(px >> 8);
        rgba_[i * 4 + 2] = static_cast<std::uint8_t>(px);
        rgba_[i * 4 + 3] = 0xFF;
    }
    blixo_present(rgba_.data(), w, h, 0, 0, w, h);
}

void WebBackend::wait_frame() {
    present();
    blixo_wait_frame(kFrameMostMs);
    last_yield_ = clock_.real();
}

void WebBackend::sleep_until(backend::Millis t) {
    clock_.sleep_to(t);
    present();
    const bool by_frames = clock_.left() < kFrameSleeps;
    bool slept = false;
    for (;;) {
        // Deliberate: a hidden tab holds the game where it is (its clock
        // stands still too), and it goes on from there when shown.
        if (blixo_hidden() != 0) {
            blixo_wait_shown();
            slept = true;
            continue;
        }
        const host::RealTime left = clock_.left();
        if (left <= left.zero()) break;
        if (by_frames) {
            wait_frame();
        } else {
            blixo_wait_ms(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            last_yield_ = clock_.real();
        }
        slept = true;
    }
    if (!slept && clock_.real() - last_yield_ > kMaxBusy) {
        // Behind, or between the network's own waits for the stream: the
        // browser gets the thread for a moment, not for a frame.
        blixo_wait_ms(0);
        last_yield_ = clock_.real();
    }
}

// One event of the page, controllers' movements turned into what they press.
bool WebBackend::page_event(backend::Event& ev) {
    std::int32_t e[4] = {};
    while (from_pads_.empty()) {
        if (blixo_next_event(e) == 0) return false;
        switch (e[0]) {
            case kKeyDown:
                ev = backend::key_down(static_cast<std::uint8_t>(e[1] & 0x7F), static_cast<char>(e[3] & 0xFF), e[2] != 0);
                return true;
            case kKeyUp:
                ev = backend::key_up(static_cast<std::uint8_t>(e[1] & 0x7F));
                return true;
            case kFocusLost:
                pads_.forget_held();
                ev = backend::focus_lost();
                return true;
            case kPadAdded: pads_.connected(e[1]); break;
            case kPadRemoved: pads_.disconnected(e[1]); break;
            case kPadButton:
                if (e[2] >= 0 && e[2] <= static_cast<int>(host::Pads::Button::Other))
                    pads_.button(e[1], static_cast<host::Pads::Button>(e[2]), e[3] != 0);
                break;
            case kLeave:
                pads_.forget_held();
                ev = backend::quit_event();
                return true;
            case kPadStick:
                pads_.stick(e[1], std::clamp(e[2], -32768, 32767), std::clamp(e[3], -32768, 32767));
                break;
            default: break;
        }
    }
    ev = from_pads_.front();
    from_pads_.pop_front();
    return true;
}

bool WebBackend::poll_event(backend::Event& ev) { return page_event(ev); }

backend::Event WebBackend::wait_event() {
    backend::Event ev;
    if (poll_event(ev)) return ev;
    present();
    clock_.wait_begins();
    // Sleeps in the browser until page.js has an event; no polling.
    do {
        blixo_wait_input();
    } while (!poll_event(ev));
    clock_.event_taken();
    last_yield_ = clock_.real();
    return ev;
}

void WebBackend::sound(int hz) { blixo_sound(std::max(hz, 0)); }

// Held for a frame of the page (the browser paints while the program
// sleeps), the program's time standing still: the ticks after it keep their pace.
void WebBackend::show_now(const backend::Screen& screen) {
    show(screen);
    const host::RealTime start = clock_.real();
    // The first frame paints it, the next one comes after it was on the display.
    wait_frame();
    wait_frame();
    clock_.hold(last_yield_ - start);
}

void WebBackend::show_game_over(bool shown) {
    if (shown) present();
    blixo_game_over(shown ? 1 : 0);
}

void WebBackend::wait_for_key_press() {
    for (;;) {
        const backend::Event ev = wait_event();
        // Start on a controller is Enter, and starts it too; a recording
        // chosen meanwhile ends the wait as well.
        if ((ev.type == backend::EventType::KeyDown && !ev.repeat) || ev.type == backend::EventType::Quit) return;
    }
}

}  // namespace web
