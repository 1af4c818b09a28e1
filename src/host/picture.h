// A copy of what a Screen points at, so that a host can tell whether the
// screen changed and show (or save) the picture later.
#pragma once

#include <cstdint>
#include <vector>

#include "backend.h"

namespace host {

struct Picture {
    bool graphics = false;
    std::vector<std::uint8_t> pixels;  // graphics only
    std::vector<char> text;            // text only, with the cursor
    int cursor_col = 0;
    int cursor_row = 0;

    void take(const backend::Screen& s);
    // Whether s shows the same as this copy; never for an empty copy.
    bool same(const backend::Screen& s) const;
    // Nothing taken yet.
    bool empty() const { return pixels.empty() && text.empty(); }
    // A Screen that points into this copy.
    backend::Screen screen() const;
};

}  // namespace host
