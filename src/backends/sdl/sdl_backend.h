// The desktop backend: a window, the keyboard and the speaker through SDL2.
#pragma once

#include <memory>
#include <string>

#include "backend.h"

namespace sdl {

struct Options {
    int scale = 3;            // window size: 320 x 240 times scale (a 4:3 picture)
    bool fullscreen = false;
    // At the end, to stderr: frames shown, ticks and their period, and the
    // time from a key to the next picture on the screen.
    bool stats = false;
};

// Opens the window and the audio; nullptr and a one-line reason in error
// when there is no display. No audio device only means silence.
std::unique_ptr<backend::Backend> Open(const Options& options, std::string& error);

}  // namespace sdl
