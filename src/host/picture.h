// A copy of what a Screen points at, so that a host can tell whether the
// screen changed and show (or save) the picture later.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "backend.h"

namespace host {

// Rows of the graphics picture (a text screen changes as one).
using Rows = std::bitset<backend::ScreenHeight>;

struct Picture {
    bool graphics = false;
    std::vector<std::uint8_t> pixels;  // graphics only
    std::vector<char> text;            // text only, with the cursor
    int cursor_col = 0;
    int cursor_row = 0;
    // The screen's row counts when its rows were last compared with these
    // (graphics whose screen has them only).
    std::array<std::uint32_t, backend::ScreenHeight> row_writes{};
    bool row_writes_known = false;

    void take(const backend::Screen& s);
    // Whether s shows the same as this copy; never for an empty copy.
    bool same(const backend::Screen& s) const;
    // Takes what of s differs from this copy, graphics row by row, and
    // marks the rows that did in rows (all of them where it took a text
    // screen, a change of kind or a first picture). Whether any differed.
    // Where s counts its rows' writes, only the rows written since the
    // last update are compared.
    bool update(const backend::Screen& s, Rows& rows);
    // Whether the rows marked show the same here and in other (all of
    // them, where either is text); never for an empty copy.
    bool same_rows(const Picture& other, const Rows& rows) const;
    // Takes the rows marked from other (all of it, where either is text).
    void take_rows(const Picture& other, const Rows& rows);
    // Nothing taken yet.
    bool empty() const { return pixels.empty() && text.empty(); }
    // A Screen that points into this copy.
    backend::Screen screen() const;
};

}  // namespace host
