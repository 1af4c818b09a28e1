#include "picture.h"

#include <cstring>

namespace host {

namespace {

constexpr std::size_t kPixels = static_cast<std::size_t>(backend::ScreenWidth) * backend::ScreenHeight;
constexpr std::size_t kCells = static_cast<std::size_t>(backend::TextCols) * backend::TextRows;

}  // namespace

void Picture::take(const backend::Screen& s) {
    graphics = s.graphics;
    if (graphics) {
        pixels.assign(s.pixels, s.pixels + kPixels);
        text.clear();
        cursor_col = cursor_row = 0;
    } else {
        text.assign(s.text, s.text + kCells);
        pixels.clear();
        cursor_col = s.cursor_col;
        cursor_row = s.cursor_row;
    }
}

bool Picture::same(const backend::Screen& s) const {
    if (s.graphics != graphics) return false;
    if (graphics) return !pixels.empty() && std::memcmp(pixels.data(), s.pixels, pixels.size()) == 0;
    return !text.empty() && s.cursor_col == cursor_col && s.cursor_row == cursor_row &&
           std::memcmp(text.data(), s.text, text.size()) == 0;
}

backend::Screen Picture::screen() const {
    backend::Screen s;
    s.graphics = graphics;
    s.pixels = pixels.empty() ? nullptr : pixels.data();
    s.text = text.empty() ? nullptr : text.data();
    s.cursor_col = cursor_col;
    s.cursor_row = cursor_row;
    return s;
}

}  // namespace host
