/*
 * Keeps a private copy of a screen and finds out which graphics rows changed. take() copies
 * everything, while update() copies the differing rows and falls back on same() and take() for
 * text, a change of kind or a first picture. same_rows() and take_rows() do the like between two
 * copies, limited to marked rows. Of pixels and text, the one not in use is kept empty, and
 * empty() and the size checks rely on that.
 */
#include "picture.h"

#include <cstring>

namespace host {

namespace {

constexpr std::size_t kPixels = static_cast<std::size_t>(backend::ScreenWidth) * backend::ScreenHeight;
constexpr std::size_t kCells = static_cast<std::size_t>(backend::TextCols) * backend::TextRows;

void NoteWrites(Picture& p, const backend::Screen& s) {
    p.row_writes_known = s.row_writes != nullptr;
    // The screen's counters must number one for each row of the picture, as the whole array is
    // copied.
    if (p.row_writes_known) std::memcpy(p.row_writes.data(), s.row_writes, sizeof p.row_writes);
}

}  // namespace

void Picture::take(const backend::Screen& s) {
    graphics = s.graphics;
    // Counts from an earlier graphics screen must not outlive a text screen; NoteWrites sets this
    // again for graphics.
    row_writes_known = false;
    if (graphics) {
        pixels.assign(s.pixels, s.pixels + kPixels);
        text.clear();
        cursor_col = cursor_row = 0;
        NoteWrites(*this, s);
    } else {
        text.assign(s.text, s.text + kCells);
        pixels.clear();
        cursor_col = s.cursor_col;
        cursor_row = s.cursor_row;
    }
}

bool Picture::same(const backend::Screen& s) const {
    if (s.graphics != graphics) return false;
    if (graphics) return !pixels.empty() && std::memcmp(pixels.data(), s.pixels, pixels.size()) == 0;
    return !text.empty() && s.cursor_col == cursor_col && s.cursor_row == cursor_row &&
           std::memcmp(text.data(), s.text, text.size()) == 0;
}

namespace {

constexpr std::size_t kWidth = backend::ScreenWidth;

bool BothGraphics(const Picture& a, const Picture& b) {
    return a.graphics && b.graphics && a.pixels.size() == kPixels && b.pixels.size() == kPixels;
}

}  // namespace

// Bits in rows are set here but not cleared, so marks add up over several calls until the caller
// resets them.
bool Picture::update(const backend::Screen& s, Rows& rows) {
    if (!s.graphics || !graphics || pixels.size() != kPixels) {
        if (same(s)) return false;
        take(s);
        rows.set();
        return true;
    }
    // Row by row: in a running game most looks find a row or two new, and
    // where the screen counts its writes, the rows not written are not read.
    const bool counted = row_writes_known && s.row_writes != nullptr;
    bool any = false;
    for (std::size_t y = 0; y < backend::ScreenHeight; ++y) {
        // An equal count means the row was not written since the last look. A changed count proves
        // nothing yet, as the same pixels may have been written again, so the row is still
        // compared.
        if (counted && s.row_writes[y] == row_writes[y]) continue;
        std::uint8_t* mine = pixels.data() + y * kWidth;
        const std::uint8_t* theirs = s.pixels + y * kWidth;
        if (std::memcmp(mine, theirs, kWidth) == 0) continue;
        std::memcpy(mine, theirs, kWidth);
        rows.set(y);
        any = true;
    }
    // Needed even when no row differed: counts may have moved on without a visible change. A
    // screen without counts also turns row_writes_known off here, so old counts are not used
    // later.
    NoteWrites(*this, s);
    return any;
}

bool Picture::same_rows(const Picture& other, const Rows& rows) const {
    if (empty() || other.empty()) return false;
    // With text on either side the marks mean nothing, so the whole pictures are compared;
    // different kinds come out as not the same.
    if (!BothGraphics(*this, other)) return other.same(screen());
    for (std::size_t y = 0; y < backend::ScreenHeight; ++y) {
        if (rows.test(y) && std::memcmp(pixels.data() + y * kWidth, other.pixels.data() + y * kWidth, kWidth) != 0)
            return false;
    }
    return true;
}

void Picture::take_rows(const Picture& other, const Rows& rows) {
    if (!BothGraphics(*this, other)) {
        *this = other;
        return;
    }
    for (std::size_t y = 0; y < backend::ScreenHeight; ++y) {
        if (rows.test(y)) std::memcpy(pixels.data() + y * kWidth, other.pixels.data() + y * kWidth, kWidth);
    }
}

// The pointers lead into this copy's own vectors, so the result must not be used after the copy is
// changed or destroyed.
backend::Screen Picture::screen() const {
    backend::Screen s;
    s.graphics = graphics;
    s.pixels = pixels.empty() ? nullptr : pixels.data();
    s.text = text.empty() ? nullptr : text.data();
    s.cursor_col = cursor_col;
    s.cursor_row = cursor_row;
    return s;
}

}  // namespace host
