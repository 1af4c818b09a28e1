#include "font.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "stroke_fonts.h"

namespace strokefont {
namespace {

using data::Glyph;
using data::kFirstChar;
using data::kLastChar;
using data::kPenUp;

constexpr int kFonts = 4;
constexpr std::size_t kGlyphs = kLastChar - kFirstChar + 1;

// Pixels per font unit across: size * num / den. The Hershey capitals are 21
// units tall. Down, a pixel of the 4:3 picture is 1.2 times as tall as wide,
// so the scale there is five sixths of that.
struct Scale {
    int num;
    int den;
};
constexpr std::array<Scale, kFonts + 1> kScale = {{
    {0, 1},
    {1, 4},   // Triplex: size 4 is one pixel per unit
    {3, 40},  // Small: made for small text, size 5 fits a 10-pixel line
    {1, 3},   // SansSerif: size 9 gives a title across most of the screen
    {1, 4},   // Gothic
}};

// Rounds a / b (b > 0) to the nearest integer, halves up, whatever the sign,
// so a text drawn twice at the same place covers the same pixels.
int RoundDiv(long long a, long long b) {
    long long n = 2 * a + b;
    long long d = 2 * b;
    long long q = n / d;
    if (n % d != 0 && n < 0) --q;
    return static_cast<int>(q);
}

int ClampSize(int size) { return size < 1 ? 1 : (size > 10 ? 10 : size); }

struct Metrics {
    long long num;  // across: units * num / den pixels
    long long den;
    int Across(int units) const { return RoundDiv(units * num, den); }
    int Down(int units) const { return RoundDiv(units * num * 5, den * 6); }
};

Metrics MetricsOf(int font, int size) {
    const Scale s = kScale[static_cast<std::size_t>(font)];
    return {static_cast<long long>(ClampSize(size)) * s.num, s.den};
}

bool Check(const data::Font& f) {
    if (f.glyphs == nullptr || f.xy == nullptr || f.glyph_count != kGlyphs) return false;
    if (f.top > f.baseline || f.baseline > f.bottom) return false;
    std::size_t next = 0;
    for (std::size_t i = 0; i < f.glyph_count; ++i) {
        const Glyph& g = f.glyphs[i];
        if (g.first != next || g.count + 1 != g.declared) return false;
        next += g.count;
        if (next > f.vertex_count) return false;
        if (g.right < g.left) return false;
        bool strokes = false;
        for (std::size_t v = g.first; v < next; ++v) {
            const int x = f.xy[2 * v];
            const int y = f.xy[2 * v + 1];
            if (x == kPenUp) continue;
            if (x < g.left || x > g.right || y < -64 || y > 64) return false;
            strokes = true;
        }
        // Every printable character but the space leaves a mark.
        if (strokes != (i != 0)) return false;
    }
    return next == f.vertex_count;
}

const data::Font* FontOf(int font) {
    static std::array<std::int8_t, kFonts + 1> checked{};  // 0 unknown, 1 good, -1 bad
    if (font < 1 || font > kFonts || static_cast<std::size_t>(font) > data::kStrokeFontCount) return nullptr;
    const data::Font& f = data::kStrokeFonts[font - 1];
    std::int8_t& state = checked[static_cast<std::size_t>(font)];
    if (state == 0) state = Check(f) ? 1 : -1;
    return state > 0 ? &f : nullptr;
}

const Glyph* GlyphOf(const data::Font& f, char ch) {
    const int c = static_cast<unsigned char>(ch);
    if (c < kFirstChar || c > kLastChar) return nullptr;
    return &f.glyphs[c - kFirstChar];
}

bool IsMark(char ch) {
    const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    return ch > ' ' && !alnum;
}

// Where a glyph's strokes start from the pen, and how far the pen moves on.
struct Place {
    int shift = 0;
    int advance = 0;
};

// At the small sizes a mark as narrow as a period rounds onto the next
// glyph's first column ("4.0" read "40"): a punctuation mark keeps a column
// of its own before its ink and ends its room after it. Larger sizes have
// that room already.
Place PlaceOf(const data::Font& f, const Glyph& g, char ch, const Metrics& m) {
    Place place{0, m.Across(g.right - g.left)};
    if (!IsMark(ch)) return place;
    int lo = INT_MAX;
    int hi = INT_MIN;
    for (std::size_t v = g.first; v < static_cast<std::size_t>(g.first) + g.count; ++v) {
        const int vx = f.xy[2 * v];
        if (vx == kPenUp) continue;
        lo = std::min(lo, vx);
        hi = std::max(hi, vx);
    }
    if (lo > hi) return place;
    place.shift = std::max(0, 1 - m.Across(lo - g.left));
    place.advance = std::max(place.advance + place.shift, m.Across(hi - g.left) + place.shift + 1);
    return place;
}

}  // namespace

bool Load(int font) { return FontOf(font) != nullptr; }

// Characters outside 32..126 have no glyph: they take no room and draw nothing.
unsigned Width(int font, int size, std::string_view s) {
    const data::Font* f = FontOf(font);
    if (f == nullptr) return 0;
    const Metrics m = MetricsOf(font, size);
    unsigned w = 0;
    for (char ch : s) {
        if (const Glyph* g = GlyphOf(*f, ch)) w += static_cast<unsigned>(PlaceOf(*f, *g, ch, m).advance);
    }
    return w;
}

// The rows from the top of the text down to the baseline, where capitals end.
unsigned Height(int font, int size) {
    const data::Font* f = FontOf(font);
    if (f == nullptr) return 0;
    return static_cast<unsigned>(MetricsOf(font, size).Down(f->baseline - f->top) + 1);
}

void Draw(int font, int size, int x, int y, std::string_view s, LineFn line) {
    const data::Font* f = FontOf(font);
    if (f == nullptr || line == nullptr) return;
    const Metrics m = MetricsOf(font, size);
    int pen = x;
    for (char ch : s) {
        const Glyph* g = GlyphOf(*f, ch);
        if (g == nullptr) continue;
        const Place place = PlaceOf(*f, *g, ch, m);
        bool down = false;  // a point of the stroke is placed
        bool drawn = false; // and a line reaches it
        int px = 0;
        int py = 0;
        for (std::size_t v = g->first; v < static_cast<std::size_t>(g->first) + g->count; ++v) {
            const int vx = f->xy[2 * v];
            if (vx == kPenUp) {
                if (down && !drawn) line(px, py, px, py);
                down = drawn = false;
                continue;
            }
            const int nx = pen + place.shift + m.Across(vx - g->left);
            const int ny = y + m.Down(f->xy[2 * v + 1] - f->top);
            if (down) {
                line(px, py, nx, ny);
                drawn = true;
            }
            px = nx;
            py = ny;
            down = true;
        }
        if (down && !drawn) line(px, py, px, py);
        pen += place.advance;
    }
}

}  // namespace strokefont
