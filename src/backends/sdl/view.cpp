#include "view.h"

#include <algorithm>

namespace sdl {

Rect Letterbox(int w, int h, bool pixel_perfect, int pic_w, int pic_h) {
    Rect r;
    long aw = 4;
    long ah = 3;
    if (pixel_perfect && pic_w > 0 && pic_h > 0) {
        const int k = std::min(w / pic_w, h / pic_h);
        aw = pic_w;
        ah = pic_h;
        if (k >= 1) {
            r.w = pic_w * k;
            r.h = pic_h * k;
            r.x = (w - r.w) / 2;
            r.y = (h - r.h) / 2;
            return r;
        }
    }
    if (static_cast<long>(w) * ah >= static_cast<long>(h) * aw) {
        r.h = h;
        r.w = static_cast<int>((static_cast<long>(h) * aw + ah / 2) / ah);
    } else {
        r.w = w;
        r.h = static_cast<int>((static_cast<long>(w) * ah + aw / 2) / aw);
    }
    r.w = std::min(r.w, w);
    r.h = std::min(r.h, h);
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

std::vector<std::uint32_t> FourThirds(const std::vector<std::uint32_t>& rgb, int w, int h) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * 5 * static_cast<std::size_t>(h) * 6);
    std::size_t at = 0;
    for (int y = 0; y < h * 6; ++y) {
        const std::uint32_t* row = rgb.data() + static_cast<std::size_t>(y / 6) * static_cast<std::size_t>(w);
        for (int x = 0; x < w * 5; ++x) out[at++] = row[x / 5];
    }
    return out;
}

}  // namespace sdl
