#include "web_backend.h"

#include <emscripten.h>

#include <algorithm>
#include <chrono>

#include "screen_rgb.h"

// The page side lives in page.js (linked in front of the program); these are
// the calls into it.
EM_JS(void, blixo_present, (const std::uint8_t* rgba, int width, int height), {
    BlixoPage.present(rgba, width, height);
});
EM_JS(int, blixo_next_event, (), { return BlixoPage.nextEvent(); });
EM_ASYNC_JS(void, blixo_wait_input, (), { await BlixoPage.input(); });
EM_JS(void, blixo_sound, (int hz), { BlixoPage.sound(hz); });
EM_JS(void, blixo_game_over, (int shown), { BlixoPage.gameOver(shown !== 0); });

namespace web {

namespace {

// The longest stretch the program may run without the browser getting the
// thread, when it is behind and has no reason to sleep.
constexpr host::RealTime kMaxBusy = std::chrono::milliseconds(16);

// Unpacks what page.js packs: type in bits 0-1, code 2-8, repeat 9, ch 10-17.
bool Unpack(int packed, backend::Event& ev) {
    if (packed < 0) return false;
    const auto bits = static_cast<unsigned>(packed);
    const auto code = static_cast<std::uint8_t>((bits >> 2) & 0x7Fu);
    switch (bits & 3u) {
        case 0: ev = backend::key_down(code, static_cast<char>((bits >> 10) & 0xFFu), ((bits >> 9) & 1u) != 0); break;
        case 1: ev = backend::key_up(code); break;
        default: ev = backend::focus_lost(); break;
    }
    return true;
}

}  // namespace

WebBackend::WebBackend() : last_yield_(clock_.real()) {}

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
    blixo_present(rgba_.data(), w, h);
}

void WebBackend::yield_now() {
    emscripten_sleep(0);
    last_yield_ = clock_.real();
}

void WebBackend::sleep_until(backend::Millis t) {
    clock_.sleep_to(t);
    present();
    bool slept = false;
    for (;;) {
        const host::RealTime left = clock_.left();
        if (left <= left.zero()) break;
        emscripten_sleep(static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        last_yield_ = clock_.real();
        slept = true;
    }
    if (!slept && clock_.real() - last_yield_ > kMaxBusy) yield_now();
}

bool WebBackend::poll_event(backend::Event& ev) { return Unpack(blixo_next_event(), ev); }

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

void WebBackend::show_game_over(bool shown) {
    if (shown) present();
    blixo_game_over(shown ? 1 : 0);
}

void WebBackend::wait_for_key_press() {
    for (;;) {
        const backend::Event ev = wait_event();
        if (ev.type == backend::EventType::KeyDown && !ev.repeat) return;
    }
}

}  // namespace web
