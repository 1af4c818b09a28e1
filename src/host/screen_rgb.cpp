/*
 * Turns a screen into 0xRRGGBB pixels, by palette lookup for graphics and by drawing font glyphs
 * for text. RenderRGB picks the way from the screen's kind and reports the size with the pixels.
 * That size differs between the two kinds, so callers must take width and height anew with each
 * picture.
 */
#include "screen_rgb.h"

#include <cstddef>

#include "console_font.h"

namespace {

using backend::ScreenHeight;
using backend::ScreenWidth;
using backend::TextCols;
using backend::TextRows;

constexpr int kCellW = 8;
constexpr int kCellH = 16;
constexpr std::uint32_t kTextInk = 0xAAAAAA;  // light grey on black
constexpr std::uint32_t kTextPaper = 0x000000;

void RenderGraphics(const std::uint8_t* pixels, std::vector<std::uint32_t>& out) {
    out.resize(static_cast<std::size_t>(ScreenWidth) * ScreenHeight);
    // The mask keeps the index inside the four palette entries: a pixel of 5 shows as colour 1.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Palette[pixels[i] & 3];
}

void RenderText(const backend::Screen& screen, std::vector<std::uint32_t>& out) {
    const int w = TextCols * kCellW;
    // Fills everything with paper first, so the glyph loop has just the ink to set.
    out.assign(static_cast<std::size_t>(w) * TextRows * kCellH, kTextPaper);
    for (int r = 0; r < TextRows; ++r) {
        for (int c = 0; c < TextCols; ++c) {
            // Characters from 128 up could be negative as plain char and would index before the
            // font table.
            const auto ch = static_cast<unsigned char>(screen.text[r * TextCols + c]);
            const std::uint8_t* glyph = ConsoleGlyph(ch);
            // Top left pixel of the cell: row 1, column 2 starts at 1 * 16 * 640 + 2 * 8 = 10256.
            std::uint32_t* cell = &out[static_cast<std::size_t>(r * kCellH * w + c * kCellW)];
            for (int y = 0; y < kCellH; ++y) {
                for (int x = 0; x < kCellW; ++x) {
                    // The highest bit of a glyph byte is the leftmost pixel.
                    if (glyph[y] & (0x80 >> x)) cell[y * w + x] = kTextInk;
                }
            }
        }
    }
    // The BIOS cursor: the two bottom scan lines of its cell, always shown.
    const int cc = screen.cursor_col - 1;
    // Cursor positions count from 1; one outside the screen, such as 0, draws no cursor.
    const int cr = screen.cursor_row - 1;
    if (cc >= 0 && cc < TextCols && cr >= 0 && cr < TextRows) {
        for (int y = kCellH - 2; y < kCellH; ++y) {
            for (int x = 0; x < kCellW; ++x) out[static_cast<std::size_t>((cr * kCellH + y) * w + cc * kCellW + x)] = kTextInk;
        }
    }
}

}  // namespace

void RenderRGB(const backend::Screen& screen, std::vector<std::uint32_t>& out, int& width, int& height) {
    if (screen.graphics && screen.pixels != nullptr) {
        RenderGraphics(screen.pixels, out);
        width = ScreenWidth;
        height = ScreenHeight;
    } else if (!screen.graphics && screen.text != nullptr) {
        RenderText(screen, out);
        width = TextCols * kCellW;
        height = TextRows * kCellH;
    } else {
        // Nothing to show yet.
        out.clear();
        width = height = 0;
    }
}

const std::uint8_t* ConsoleGlyph(unsigned char c) { return consolefont::kGlyphs[c]; }
