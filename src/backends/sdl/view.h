// Where the picture goes in the window, how it is scaled there, what changed
// between two pictures, and the 4:3 view of a screenshot. Plain arithmetic:
// no window needed.
#pragma once

#include <cstdint>
#include <vector>

#include "picture.h"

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

// Nearest-neighbour scaling of a pic_w x pic_h picture into the box view of
// the window: each window pixel shows the picture pixel under its centre.
class Scaler {
public:
    Scaler() = default;
    Scaler(const Rect& view, int pic_w, int pic_h);

    const Rect& view() const { return view_; }
    // The window pixels that show the picture pixels of box (picture
    // coordinates in, window coordinates out).
    Rect window_box(const Rect& box) const;
    // The window pixels of win (inside the view) from pic (0xRRGGBB), into
    // out, which holds win's first pixel, its rows pitch pixels apart.
    void scale(const std::uint32_t* pic, const Rect& win, std::uint32_t* out, std::size_t pitch) const;

private:
    Rect view_;
    int pic_w_ = 0;
    std::vector<int> src_x_, src_y_;      // for each column and row of the view: the picture's
    std::vector<int> first_x_, first_y_;  // for each picture column and row, and one past: the view's first
};

// Where after differs from before, two w x h pictures: in each band of band
// rows, a box for each run of changed columns (changes a few pixels apart
// share one), as high as the changes in its columns.
std::vector<Rect> Changes(const std::uint32_t* before, const std::uint32_t* after, int w, int h, int band = 8);
// The same for two pictures in palette digits, a byte a pixel; only the
// rows marked in rows are looked at, where it is given (h at most the
// screen's rows).
std::vector<Rect> Changes(const std::uint8_t* before, const std::uint8_t* after, int w, int h, int band = 8,
                          const host::Rows* rows = nullptr);
// The same into boxes, whose room stays from one picture to the next.
void Changes(const std::uint8_t* before, const std::uint8_t* after, int w, int h, const host::Rows& rows,
             std::vector<Rect>& boxes);

// The screen (320 x 200 or 640 x 400, both 16:10) as the 4:3 monitor showed
// it: every pixel 5 wide and 6 high.
std::vector<std::uint32_t> FourThirds(const std::vector<std::uint32_t>& rgb, int w, int h);

}  // namespace sdl
