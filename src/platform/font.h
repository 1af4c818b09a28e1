// The four stroked fonts, built into the program from the Hershey font data.
#pragma once

#include <string_view>

namespace strokefont {

using LineFn = void (*)(int x1, int y1, int x2, int y2);

// Checks and loads the built-in data of a font (1 Triplex, 2 Small,
// 3 SansSerif, 4 Gothic). False when the data is missing or damaged.
bool Load(int font);

// Width and height in pixels of a text at a size (1..10).
unsigned Width(int font, int size, std::string_view s);
unsigned Height(int font, int size);

// Draws the text with its top-left corner at (x, y), stroke by stroke.
void Draw(int font, int size, int x, int y, std::string_view s, LineFn line);

}  // namespace strokefont
