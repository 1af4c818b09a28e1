/*
 * Writes characters into the cells of video and moves the cursor kept beside them. The cursor
 * stays within the screen, which Write relies on when it turns row and column into a cell index.
 */
#include "textscreen.h"

#include <algorithm>

namespace {

void ScrollUp() {
    // The ranges overlap; a forward copy is right because the target starts before the source.
    std::copy(video.text.begin() + TextCols, video.text.end(), video.text.begin());
    std::fill(video.text.end() - TextCols, video.text.end(), ' ');
}

}  // namespace

const TextStore& TextScreen() { return video.text; }
int WhereX() { return video.col; }
int WhereY() { return video.row; }

void ClrScr() {
    video.text.fill(' ');
    video.col = video.row = 1;
}

void GotoXY(int x, int y) {
    if (x < 1 || x > TextCols || y < 1 || y > TextRows) return;
    video.col = static_cast<std::uint8_t>(x);
    video.row = static_cast<std::uint8_t>(y);
}

void Write(char c) {
    auto& col = video.col;
    auto& row = video.row;
    if (c == '\r') {
        col = 1;
        return;
    }
    if (c == '\n') {
        // Only the row changes; the column waits for a '\r'.
        if (row == TextRows) ScrollUp(); else ++row;
        return;
    }
    video.text[static_cast<std::size_t>((row - 1) * TextCols + (col - 1))] = c;
    if (col < TextCols) {
        ++col;
    } else if (row < TextRows) {
        col = 1;
        ++row;
    }
    // Deliberate: the very last cell keeps the cursor there instead of scrolling.
}

void Write(std::string_view s) {
    for (char c : s) Write(c);
}
