// Where the picture goes in the window, and the 4:3 view of a screenshot.
// Plain arithmetic: no window needed.
#pragma once

#include <cstdint>
#include <vector>

namespace sdl {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// The picture in a window of w x h, centred: 4:3 as large as fits, or with
// square pixels at the largest whole multiple of its pic_w x pic_h (as large
// as fits when not even one does).
Rect Letterbox(int w, int h, bool pixel_perfect, int pic_w, int pic_h);

// The screen (320 x 200 or 640 x 400, both 16:10) as the 4:3 monitor showed
// it: every pixel 5 wide and 6 high.
std::vector<std::uint32_t> FourThirds(const std::vector<std::uint32_t>& rgb, int w, int h);

}  // namespace sdl
