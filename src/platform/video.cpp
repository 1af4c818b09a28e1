#include "video.h"

#include "parts.h"

Video& video = parts.video;

backend::Screen ShownScreen() {
    backend::Screen s;
    s.graphics = video.graphics;
    s.pixels = video.pixels.data();
    s.text = video.text.data();
    s.cursor_col = video.col;
    s.cursor_row = video.row;
    return s;
}
