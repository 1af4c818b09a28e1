/*
 * Binds video to the platform's state and counts the writes to each pixel row.
 */
#include "video.h"

#include "parts.h"

Video& video = parts.video;
RowWrites row_writes{};

void AllRowsWritten() {
    for (std::uint32_t& n : row_writes) ++n;
}

backend::Screen ShownScreen() {
    backend::Screen s;
    s.graphics = video.graphics;
    // Points into the live memory, so later writes show through.
    s.pixels = video.pixels.data();
    s.text = video.text.data();
    s.cursor_col = video.col;
    s.cursor_row = video.row;
    s.row_writes = row_writes.data();
    return s;
}
