#include "view.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

namespace {

// For each of n window pixels, the one of m picture pixels under its centre;
// and for each picture pixel (and one past the last), the first window pixel
// that shows it or a later one.
void Map(int n, int m, std::vector<int>& src, std::vector<int>& first) {
    src.resize(static_cast<std::size_t>(std::max(n, 0)));
    first.assign(static_cast<std::size_t>(m) + 1, std::max(n, 0));
    for (int d = n - 1; d >= 0; --d) {
        const int s = static_cast<int>((2L * d + 1) * m / (2L * n));
        src[static_cast<std::size_t>(d)] = s;
        first[static_cast<std::size_t>(s)] = d;  // downwards: the smallest stays
    }
    // A picture pixel no window pixel shows (a view smaller than the picture)
    // starts where the next one does.
    for (int k = m - 1; k >= 0; --k)
        first[static_cast<std::size_t>(k)] = std::min(first[static_cast<std::size_t>(k)], first[static_cast<std::size_t>(k) + 1]);
}

}  // namespace

Scaler::Scaler(const Rect& view, int pic_w, int pic_h) : view_(view), pic_w_(pic_w) {
    Map(view.w, pic_w, src_x_, first_x_);
    Map(view.h, pic_h, src_y_, first_y_);
}

Rect Scaler::window_box(const Rect& box) const {
    if (first_x_.empty() || first_y_.empty()) return {};
    const auto at = [](const std::vector<int>& first, int k) {
        return first[static_cast<std::size_t>(std::clamp(k, 0, static_cast<int>(first.size()) - 1))];
    };
    Rect r;
    r.x = view_.x + at(first_x_, box.x);
    r.y = view_.y + at(first_y_, box.y);
    r.w = view_.x + at(first_x_, box.x + box.w) - r.x;
    r.h = view_.y + at(first_y_, box.y + box.h) - r.y;
    return r;
}

void Scaler::scale(const std::uint32_t* pic, const Rect& win, std::uint32_t* out, std::size_t pitch) const {
    for (int y = win.y; y < win.y + win.h; ++y) {
        const std::uint32_t* row =
            pic + static_cast<std::size_t>(src_y_[static_cast<std::size_t>(y - view_.y)]) * static_cast<std::size_t>(pic_w_);
        std::uint32_t* to = out + static_cast<std::size_t>(y - win.y) * pitch;
        const int* from = src_x_.data() + (win.x - view_.x);
        for (int i = 0; i < win.w; ++i) to[i] = row[from[i]];
    }
}

namespace {

// Changes closer than this many pixels in a row go out in one box: the
// pixels between cost less than a request of their own.
constexpr int kJoinGap = 8;

template <typename Pixel>
void ChangedBoxes(const Pixel* before, const Pixel* after, int w, int h, int band, const host::Rows* rows,
                  std::vector<Rect>& boxes) {
    boxes.clear();
    const auto width = static_cast<std::size_t>(w);
    // For each column of the band being looked at: its first and last
    // changed row (first > last: none), kept between calls.
    thread_local std::vector<int> first;
    thread_local std::vector<int> last;
    constexpr int kNone = std::numeric_limits<int>::max();
    if (first.size() < width) {
        first.assign(width, kNone);
        last.assign(width, -1);
    }
    for (int y0 = 0; y0 < h; y0 += band) {
        const int y1 = std::min(h, y0 + band);
        int x0 = w;
        int x1 = 0;
        for (int y = y0; y < y1; ++y) {
            if (rows != nullptr && !rows->test(static_cast<std::size_t>(y))) continue;
            const Pixel* a = before + static_cast<std::size_t>(y) * width;
            const Pixel* b = after + static_cast<std::size_t>(y) * width;
            if (std::memcmp(a, b, width * sizeof *a) == 0) continue;
            int l = 0;
            while (a[l] == b[l]) ++l;
            int r = w;
            while (a[r - 1] == b[r - 1]) --r;
            for (int x = l; x < r; ++x) {
                if (a[x] == b[x]) continue;
                const auto i = static_cast<std::size_t>(x);
                first[i] = std::min(first[i], y);
                last[i] = y;
            }
            x0 = std::min(x0, l);
            x1 = std::max(x1, r);
        }
        // The band's changes in runs of columns, each box as high as its
        // columns' changes; the columns are left clear for the next band.
        Rect box{};
        int top = h;
        int bottom = -1;
        int end = -1;  // one past the run's last changed column
        const auto close = [&] {
            if (end < 0) return;
            box.w = end - box.x;
            box.y = top;
            box.h = bottom + 1 - top;
            boxes.push_back(box);
        };
        for (int x = x0; x < x1; ++x) {
            const auto i = static_cast<std::size_t>(x);
            if (first[i] > last[i]) continue;
            if (end < 0 || x - end >= kJoinGap) {
                close();
                box.x = x;
                top = h;
                bottom = -1;
            }
            top = std::min(top, first[i]);
            bottom = std::max(bottom, last[i]);
            end = x + 1;
            first[i] = kNone;
            last[i] = -1;
        }
        close();
    }
}

}  // namespace

std::vector<Rect> Changes(const std::uint32_t* before, const std::uint32_t* after, int w, int h, int band) {
    std::vector<Rect> boxes;
    ChangedBoxes(before, after, w, h, band, nullptr, boxes);
    return boxes;
}

std::vector<Rect> Changes(const std::uint8_t* before, const std::uint8_t* after, int w, int h, int band,
                          const host::Rows* rows) {
    std::vector<Rect> boxes;
    ChangedBoxes(before, after, w, h, band, rows, boxes);
    return boxes;
}

void Changes(const std::uint8_t* before, const std::uint8_t* after, int w, int h, const host::Rows& rows,
             std::vector<Rect>& boxes) {
    ChangedBoxes(before, after, w, h, 8, &rows, boxes);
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
