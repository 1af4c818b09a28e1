// The desktop backend: a window, the keyboard and the speaker through SDL2.
#pragma once

#include <memory>
#include <string>

#include "backend.h"
#include "settings.h"

namespace sdl {

// The window's and the sound's settings (mute: no sound device at all;
// Alt+Enter switches full screen at any time), and what only a run asks.
struct Options : host::Settings {
    // At the end, to stderr: frames shown, ticks and their period, and the
    // time from a key to the next picture on the screen.
    bool stats = false;
};

// The window as a backend, and what its host may tell it besides.
class Desktop : public backend::Backend {
public:
    // Words after the game's name in the title ("replay (paused)"); empty:
    // the name alone.
    virtual void set_caption(const std::string& words) = 0;
    // The window's settings as they stand now: full screen, volume and
    // mute change in the run (Alt+Enter, the keyboard's volume keys).
    virtual host::Settings settings() const = 0;
};

// Opens the window and the audio; nullptr and a one-line reason in error
// when there is no display. No audio device only means silence.
std::unique_ptr<Desktop> Open(const Options& options, std::string& error);

}  // namespace sdl
