// The display adapter's memory, which both screens write and the backend
// shows: the graphics pixels, the text cells with their cursor, and which of
// the two is on the screen.
#pragma once

#include <array>
#include <cstddef>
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

// How often each row of the graphics pixels was written: each write moves
// its row's count on, a reset or load of the platform all of them, and
// none ever goes back. A host that keeps a copy of the picture looks at
// the rows whose count moved alone, so every writer of video.pixels moves
// the counts of the rows it writes. Not part of the run: neither a save
// nor a digest sees it.
using RowWrites = std::array<std::uint32_t, backend::ScreenHeight>;
extern RowWrites row_writes;
inline void RowWritten(int y) { ++row_writes[static_cast<std::size_t>(y)]; }
void AllRowsWritten();

// What the backend is given to show.
backend::Screen ShownScreen();

