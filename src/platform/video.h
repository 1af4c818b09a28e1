// The display adapter's memory, which both screens write and the backend
// shows: the graphics pixels, the text cells with their cursor, and which of
// the two is on the screen.
#pragma once

#include <array>
#include <cstdint>

#include "backend.h"

using PixelStore = std::array<std::uint8_t, backend::ScreenWidth * backend::ScreenHeight>;
using TextStore = std::array<char, backend::TextCols * backend::TextRows>;

struct Video {
    PixelStore pixels{};  // colour indices 0..3, row by row
    TextStore text = Blank();
    std::uint8_t col = 1;  // the text cursor, 1-based
    std::uint8_t row = 1;
    bool graphics = false;  // the graphics screen is shown, not the text

    static constexpr TextStore Blank() {
        TextStore t{};
        t.fill(' ');
        return t;
    }
};

// The adapter's memory, a part of the platform's state (parts.h).
extern Video& video;

// What the backend is given to show.
backend::Screen ShownScreen();

