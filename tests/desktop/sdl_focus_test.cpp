// The window's focus taken away by another X client while the game sleeps
// in ticks: the game hears of it soon, though nothing more comes from the
// server and SDL is asked for its events only when there can be some.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "sdl_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

SDL_Window* GameWindow() {
    for (Uint32 id = 1; id < 16; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (w != nullptr && std::strcmp(SDL_GetWindowTitle(w), "BLIXO") == 0) return w;
    }
    return nullptr;
}

TEST(SdlFocus, FocusLostComesThroughSoonWhileTheGameTicks) {
    std::string error;
    sdl::Options options;
    options.scale = 1;
    options.mute = true;
    std::unique_ptr<backend::Backend> b = sdl::Open(options, error);
    ASSERT_NE(b, nullptr) << error;
    SDL_Window* w = GameWindow();
    ASSERT_NE(w, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(w, &info)) << SDL_GetError();
    if (info.subsystem != SDL_SYSWM_X11) GTEST_SKIP() << "not on an X server";
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const auto focus_to = [other](::Window to) {
        XSetInputFocus(other, to, RevertToNone, CurrentTime);
        XSync(other, False);
    };
    // Ticks of 10 ms until the window's own flags say it has the focus,
    // or a focus lost comes; at most 2 s.
    const auto tick_until = [&b](auto done) {
        const auto t0 = Clock::now();
        bool lost = false;
        while (!done(lost) && MsSince(t0) < 2000) {
            b->sleep_until(b->now() + 10);
            backend::Event ev;
            while (b->poll_event(ev)) lost = lost || ev.type == backend::EventType::FocusLost;
        }
        return lost;
    };
    focus_to(info.info.x11.window);
    tick_until([w](bool) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0; });
    ASSERT_NE(SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS, 0u) << "the window never had the focus";

    const auto t0 = Clock::now();
    focus_to(DefaultRootWindow(other));
    const bool lost = tick_until([](bool l) { return l; });
    const double ms = MsSince(t0);
    XCloseDisplay(other);
    ASSERT_TRUE(lost) << "no focus lost within 2 s";
    // Some SDL versions tell a focus change 200 ms after the server's
    // report; the ticks after it bring nothing more from the server.
    EXPECT_LT(ms, 400.0) << "ms from the focus change to the game";
}

}  // namespace
