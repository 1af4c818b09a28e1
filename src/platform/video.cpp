#include "video.h"

Video video;

backend::Screen ShownScreen() {
    backend::Screen s;
    s.graphics = video.graphics;
    s.pixels = video.pixels.data();
    s.text = video.text.data();
    s.cursor_col = video.col;
    s.cursor_row = video.row;
    return s;
}

void ResetVideo() { video = Video{}; }
