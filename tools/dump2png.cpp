// Build-time tool: a part of a screen dump (the headless backend's 200 rows
// of 320 digits) as a PNG in the game's colours, each pixel a square of
// SCALE. The desktop icons are made this way from a game the program plays.
//
//   dump2png DUMP X Y W H SCALE OUT.png [COLOURS]
//
// COLOURS: the number of different colours the part must show at least, so
// a game that went differently fails the build instead of making a blank icon.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "pngfile.h"
#include "screen_rgb.h"

namespace {

using backend::ScreenHeight;
using backend::ScreenWidth;

int Fail(const std::string& what) {
    std::fprintf(stderr, "dump2png: %s\n", what.c_str());
    return 1;
}

bool Number(std::string_view text, int& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) return Fail("usage: dump2png DUMP X Y W H SCALE OUT.png [COLOURS]");
    int x0 = 0, y0 = 0, w = 0, h = 0, scale = 0, colours = 1;
    if (!Number(argv[2], x0) || !Number(argv[3], y0) || !Number(argv[4], w) || !Number(argv[5], h) ||
        !Number(argv[6], scale) || (argc == 9 && !Number(argv[8], colours)))
        return Fail("bad number");
    if (x0 < 0 || y0 < 0 || w < 1 || h < 1 || x0 + w > ScreenWidth || y0 + h > ScreenHeight || scale < 1 || scale > 64)
        return Fail("the part must lie on the 320 x 200 screen, the scale 1..64");

    std::ifstream in(argv[1]);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    if (rows.size() != static_cast<std::size_t>(ScreenHeight)) return Fail(std::string(argv[1]) + ": not a graphics dump");

    std::vector<std::uint32_t> rgb(static_cast<std::size_t>(w * scale) * static_cast<std::size_t>(h * scale));
    std::set<int> seen;
    for (int y = 0; y < h; ++y) {
        const std::string& row = rows[static_cast<std::size_t>(y0 + y)];
        if (row.size() != static_cast<std::size_t>(ScreenWidth)) return Fail(std::string(argv[1]) + ": not a graphics dump");
        for (int x = 0; x < w; ++x) {
            const int c = row[static_cast<std::size_t>(x0 + x)] - '0';
            if (c < 0 || c > 3) return Fail(std::string(argv[1]) + ": not a graphics dump");
            seen.insert(c);
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    rgb[static_cast<std::size_t>((y * scale + dy) * w * scale + x * scale + dx)] =
                        Palette[static_cast<std::size_t>(c)];
                }
            }
        }
    }
    if (static_cast<int>(seen.size()) < colours)
        return Fail(std::string(argv[1]) + ": the part shows " + std::to_string(seen.size()) + " colours, not " +
                    std::to_string(colours));
    if (!WritePng(argv[7], rgb.data(), w * scale, h * scale)) return Fail(std::string("cannot write ") + argv[7]);
    return 0;
}
