// Turns what is on the screen into colours, for backends that show pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "backend.h"

// Graphics: 320 x 200; text: 640 x 400 (80 x 25 cells of 8 x 16). Each
// pixel 0xRRGGBB.
void RenderRGB(const backend::Screen& screen, std::vector<std::uint32_t>& out, int& width, int& height);

// The console's 8 x 16 bitmap font, 256 glyphs in the PC's character order.
const std::uint8_t* ConsoleGlyph(unsigned char c);
