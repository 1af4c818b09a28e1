// The game's screen as colours, for hosts that show or save pictures.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "backend.h"

// CGA palette 1, high intensity, as 0xRRGGBB.
constexpr std::array<std::uint32_t, 4> Palette = {0x000000, 0x55FFFF, 0xFF55FF, 0xFFFFFF};

// Graphics: 320 x 200 through the palette; text: 640 x 400 (80 x 25 cells
// of 8 x 16). Each pixel 0xRRGGBB.
void RenderRGB(const backend::Screen& screen, std::vector<std::uint32_t>& out, int& width, int& height);

// The console's 8 x 16 bitmap font, 256 glyphs in the PC's character order.
const std::uint8_t* ConsoleGlyph(unsigned char c);
