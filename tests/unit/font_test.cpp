// The stroked fonts, the screens' text layout, the console font and the
// frames handed to the backends.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <string>
#include <tuple>
#include <vector>

#include "font.h"
#include "harness.h"
#include "screen_rgb.h"
#include "state.h"

namespace {

constexpr int kFonts[] = {TriplexFont, SmallFont, SansSerifFont, GothicFont};

// Every line a text asks for, and the box around them: a line's pixels lie
// inside the box of its two ends.
using Segment = std::tuple<int, int, int, int>;
std::vector<Segment> segments;
void Record(int x1, int y1, int x2, int y2) { segments.emplace_back(x1, y1, x2, y2); }

struct Ink {
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    std::size_t lines = 0;
};

std::vector<Segment> LinesOf(int font, int size, int x, int y, std::string_view s) {
    segments.clear();
    strokefont::Draw(font, size, x, y, s, Record);
    return segments;
}

Ink InkOf(int font, int size, int x, int y, std::string_view s) {
    Ink ink;
    for (const auto& [x1, y1, x2, y2] : LinesOf(font, size, x, y, s)) {
        ink.x0 = std::min({ink.x0, x1, x2});
        ink.x1 = std::max({ink.x1, x1, x2});
        ink.y0 = std::min({ink.y0, y1, y2});
        ink.y1 = std::max({ink.y1, y1, y2});
        ++ink.lines;
    }
    return ink;
}

int W(int font, int size, std::string_view s) { return static_cast<int>(strokefont::Width(font, size, s)); }

std::string Printable() {
    std::string s;
    for (int c = 32; c <= 126; ++c) s += static_cast<char>(c);
    return s;
}

std::string Alphanumerics() {
    std::string s;
    for (char c = '0'; c <= '9'; ++c) s += c;
    for (char c = 'A'; c <= 'Z'; ++c) s += c;
    for (char c = 'a'; c <= 'z'; ++c) s += c;
    return s;
}

TEST(StrokeFont, EveryFontLoadsWithAllPrintableGlyphs) {
    for (int f : kFonts) {
        EXPECT_TRUE(strokefont::Load(f)) << f;
        EXPECT_EQ(RegisterFont(static_cast<FontId>(f)), f);
        EXPECT_GT(W(f, 4, " "), 0) << "font " << f << ": a blank takes room";
        EXPECT_EQ(InkOf(f, 4, 50, 50, " ").lines, 0u) << "font " << f;
        for (int c = 33; c <= 126; ++c) {
            const std::string s(1, static_cast<char>(c));
            EXPECT_GT(W(f, 4, s), 0) << "font " << f << " char " << c;
            EXPECT_GT(InkOf(f, 4, 50, 50, s).lines, 0u) << "font " << f << " char " << c;
        }
    }
    for (int f : {0, 5, -1}) {
        EXPECT_FALSE(strokefont::Load(f)) << f;
        EXPECT_EQ(W(f, 4, "ABC"), 0);
        EXPECT_EQ(strokefont::Height(f, 4), 0u);
        EXPECT_EQ(InkOf(f, 4, 50, 50, "ABC").lines, 0u);
    }
}

// The top-left corner is where the text is put: no letter or digit above it
// or left of it, nothing right of its width, capitals standing on the row
// Height - 1 below it.
TEST(StrokeFont, LettersStayInTheirBox) {
    for (int f : kFonts) {
        for (int size = 1; size <= 10; ++size) {
            const int h = static_cast<int>(strokefont::Height(f, size));
            for (char c : Alphanumerics()) {
                const std::string s(1, c);
                const Ink ink = InkOf(f, size, 40, 30, s);
                EXPECT_GE(ink.y0, 30) << "font " << f << " size " << size << " '" << c << "'";
                EXPECT_GE(ink.x0, 40) << "font " << f << " size " << size << " '" << c << "'";
                EXPECT_LE(ink.x1, 40 + W(f, size, s)) << "font " << f << " size " << size << " '" << c << "'";
            }
            for (char c : std::string("EFHIKLMNTXZ")) {
                EXPECT_EQ(InkOf(f, size, 40, 30, std::string(1, c)).y1, 30 + h - 1)
                    << "font " << f << " size " << size << " '" << c << "'";
            }
        }
    }
}

TEST(StrokeFont, WidthIsTheSumOfTheCharacters) {
    const std::string all = Printable();
    for (int f : kFonts) {
        for (int size = 1; size <= 10; ++size) {
            SetTextStyle(f, HorizDir, size);
            unsigned sum = 0;
            for (char c : all) sum += TextWidth(std::string_view(&c, 1));
            EXPECT_EQ(TextWidth(all), sum) << "font " << f << " size " << size;
            EXPECT_EQ(TextWidth(""), 0u);
            // Characters without a glyph take no room.
            EXPECT_EQ(TextWidth("A\tB\x01\x7f\x80\xff"), TextWidth("AB"));
            if (size > 1) {
                EXPECT_GE(strokefont::Width(f, size, all), strokefont::Width(f, size - 1, all)) << f << " " << size;
                EXPECT_GE(strokefont::Height(f, size), strokefont::Height(f, size - 1)) << f << " " << size;
            }
        }
        EXPECT_GT(strokefont::Width(f, 10, all), 3 * strokefont::Width(f, 1, all)) << f;
    }
}

// A text draws its characters one after another, each at the pen moved on by
// the widths of the ones before it: what Width says is what Draw does.
TEST(StrokeFont, DrawAdvancesByTheWidths) {
    for (int f : kFonts) {
        for (int size : {1, 4, 5, 7, 9, 10}) {
            const std::string text = "Wi1 .Mj";
            std::vector<Segment> pieces;
            int pen = 17;
            for (char c : text) {
                const std::string one(1, c);
                const auto part = LinesOf(f, size, pen, 23, one);
                pieces.insert(pieces.end(), part.begin(), part.end());
                pen += W(f, size, one);
            }
            EXPECT_EQ(LinesOf(f, size, 17, 23, text), pieces) << "font " << f << " size " << size;
        }
    }
}

// The runs of inked columns of a text, left to right: glyphs that touch or
// share a column make one run.
int InkRuns(int font, int size, std::string_view s) {
    std::vector<bool> inked(1000, false);
    for (const auto& [x1, y1, x2, y2] : LinesOf(font, size, 100, 50, s)) {
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x) inked[static_cast<std::size_t>(x)] = true;
    }
    int runs = 0;
    for (std::size_t x = 1; x < inked.size(); ++x) runs += inked[x] && !inked[x - 1];
    return runs;
}

// A period, comma or colon between two glyphs stands apart from both, with a
// blank column either side, at the sizes the screens use ("V 4.0" must not
// read "V 40").
TEST(StrokeFont, PunctuationKeepsClearOfItsNeighbours) {
    struct Case {
        int font;
        int size;
        const char* text;
        int runs;
    } cases[] = {
        {SmallFont, 4, "4.0", 3},    {SmallFont, 4, "V 4.0", 4}, {SmallFont, 5, "4.0", 3},
        {SmallFont, 5, "1,0", 3},    {SmallFont, 4, "1:0", 3},   {SmallFont, 7, "O.K.", 4},
        {SmallFont, 5, "O.K.", 4},   {SmallFont, 4, "O.K.", 4},  {TriplexFont, 4, "4.0", 3},
        {SmallFont, 9, "0.0", 3},    {SmallFont, 4, "0..0", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(InkRuns(c.font, c.size, c.text), c.runs) << c.font << " " << c.size << " \"" << c.text << '"';
}

// Text is erased by drawing it again in colour 0: that takes exactly its
// pixels, at any size, also where it runs off the screen.
TEST(StrokeFont, DrawingAgainInBlackErasesIt) {
    Direct run;
    const std::string all = Printable();
    for (int f : kFonts) {
        for (int size = 1; size <= 10; ++size) {
            SetTextStyle(f, HorizDir, size);
            const int half = static_cast<int>(TextHeight("A")) / 2;
            for (auto [x, y] : {std::pair{10, 20}, std::pair{-37, 199 - half}, std::pair{250, -half}}) {
                ClearDevice();
                SetColor(2);
                OutTextXY(x, y, all);
                EXPECT_GT(LitPixels(), 0) << "font " << f << " size " << size;
                SetColor(0);
                OutTextXY(x, y, all);
                EXPECT_EQ(LitPixels(), 0) << "font " << f << " size " << size << " at " << x << "," << y;
            }
        }
    }
    // The menu's way of changing a number in place.
    ClearDevice();
    SetTextStyle(SmallFont, HorizDir, 7);
    SetColor(1);
    OutTextXY(250, 10, "9");
    SetColor(0);
    OutTextXY(250, 10, "9");
    SetColor(1);
    OutTextXY(250, 10, "10");
    SetColor(0);
    OutTextXY(250, 10, "10");
    EXPECT_EQ(LitPixels(), 0);
}

// The screens' layout. Each case: a text at a place and the box its ink and
// its width must keep to (right: x + width must stay below it).
struct Placed {
    const char* where;
    int font;
    int size;
    std::string text;
    int x;
    int y;
    int right;   // x + width < right
    int bottom;  // ink below this row would touch the next thing down
};

void ExpectFits(const Placed& p) {
    const int w = W(p.font, p.size, p.text);
    const Ink ink = InkOf(p.font, p.size, p.x, p.y, p.text);
    EXPECT_LT(p.x + w, p.right) << p.where << ": \"" << p.text << "\" is " << w << " wide";
    EXPECT_GE(ink.y0, p.y) << p.where << ": \"" << p.text << '"';
    EXPECT_LT(ink.y1, p.bottom) << p.where << ": \"" << p.text << '"';
}

int Centred(int font, int size, std::string_view s) {
    SetTextStyle(font, HorizDir, size);
    return CentredX(s);
}

TEST(Layout, Menu) {
    EXPECT_LE(strokefont::Height(SmallFont, 5), 9u);
    EXPECT_LE(strokefont::Height(SmallFont, 7), 16u);
    std::vector<Placed> cases;
    // Help lines every 10 rows from 110, the values at 260 and 300.
    for (int k = 1; k <= 8; ++k) cases.push_back({"help", SmallFont, 5, std::string(title[static_cast<std::size_t>(k)]), 10, 100 + 10 * k, 250, 110 + 10 * k});
    for (const char* v : {"Fixed", "Turbo", "Button", "Arrows", "Off", "On", "10"})
        cases.push_back({"value", SmallFont, 5, v, 260, 150, 318, 160});
    cases.push_back({"players", SmallFont, 5, "3", 300, 110, 318, 120});
    // Names and win counts in rows 20 apart, the games count at 80.
    for (const char* name : {"MMMMMMMMMM", "WWWWWWWWWW", "gjpqyQJgjp", "ALFA"}) {
        for (int y : {10, 30, 50}) cases.push_back({"name", SmallFont, 7, name, 10, y, 250, y + 20});
    }
    cases.push_back({"games", SmallFont, 7, "GAMES", 10, 80, 250, 110});
    for (int y : {10, 30, 50}) cases.push_back({"wins", SmallFont, 7, "32767", 250, y, 315, y + 20});
    cases.push_back({"total", SmallFont, 7, "32767", 250, 80, 315, 110});
    for (const auto& p : cases) ExpectFits(p);
}

TEST(Layout, KeyScreen) {
    std::vector<Placed> cases;
    for (int r = 1; r <= 6; ++r)
        cases.push_back({"role", SmallFont, 7, std::string(ntast[static_cast<std::size_t>(r)]), 10, 28 * r, 80, 28 * r + 28});
    for (int k = 1; k <= 3; ++k) {
        const int right = k < 3 ? 80 * (k + 1) : 318;
        for (int r = 1; r <= 6; ++r) {
            cases.push_back({"press", SmallFont, 7, "Press", 80 * k, 28 * r, right, 28 * r + 28});
            cases.push_back({"ok", SmallFont, 7, "O.K.", 80 * k, 28 * r, right, 28 * r + 28});
        }
        // Deliberate: a ten-letter name runs into the next column; five fit.
        for (const char* name : {"ALFA", "GAMMA", "MMMMM", "WWWWW", "gjpqy"})
            cases.push_back({"name", SmallFont, 7, name, 80 * k, 5, right, 28});
    }
    for (const auto& p : cases) ExpectFits(p);
}

TEST(Layout, WinnerScreen) {
    std::vector<Placed> cases;
    auto centred = [&](int size, std::string text, int y, int bottom) {
        cases.push_back({"winner", SmallFont, size, text, Centred(SmallFont, size, text), y, 318, bottom});
    };
    centred(9, std::string(title5), 39, 99);
    for (const char* name : {"MMMMMMMMMM", "WWWWWWWWWW", "gjpqyQJgjp", "No One"}) centred(9, name, 99, 159);
    centred(5, std::string(title7), 159, 197);
    for (const auto& p : cases) {
        ExpectFits(p);
        EXPECT_GE(p.x, 1) << p.text;
    }
}

TEST(Layout, TitleScreen) {
    // Inside the frame of four rectangles: rows and columns 7..312.
    const std::vector<Placed> cases = {
        {"title", SansSerifFont, 9, std::string(title1), Centred(SansSerifFont, 9, title1), 5, 313, 100},
        {"version", SmallFont, 4, std::string(title4), Centred(SmallFont, 4, title4), 109, 313, 129},
        {"by", TriplexFont, 4, std::string(title2), Centred(TriplexFont, 4, title2), 129, 313, 159},
        {"maker", TriplexFont, 4, std::string(title3), Centred(TriplexFont, 4, title3), 159, 313, 193},
    };
    for (const auto& p : cases) {
        ExpectFits(p);
        EXPECT_GE(p.x, 7) << p.text;
    }
    EXPECT_LT(W(SansSerifFont, 9, title1), 300);
}

TEST(ConsoleFont, GlyphsInThePcOrder) {
    auto lit = [](unsigned char c) {
        int n = 0;
        for (int r = 0; r < 16; ++r) n += std::popcount(ConsoleGlyph(c)[r]);
        return n;
    };
    auto same = [](unsigned char a, unsigned char b) { return std::equal(ConsoleGlyph(a), ConsoleGlyph(a) + 16, ConsoleGlyph(b)); };
    EXPECT_GT(lit('A'), 10);
    EXPECT_EQ(lit(' '), 0);
    EXPECT_EQ(lit(0), 0);
    for (int c = 33; c <= 126; ++c) EXPECT_GT(lit(static_cast<unsigned char>(c)), 0) << c;
    EXPECT_FALSE(same('A', 'B'));
    EXPECT_FALSE(same('l', '1'));
    // Box drawing and blocks where the PC has them: a full block, a rule
    // across the middle, one down the middle.
    EXPECT_EQ(lit(0xDB), 8 * 16);
    EXPECT_EQ(lit(0xC4), 8);
    EXPECT_EQ(lit(0xB3), 2 * 16);
    EXPECT_FALSE(same(0x82, 'e'));  // e acute
    EXPECT_TRUE(same(0xE0, '?'));   // alpha: not in this font
}

TEST(Frame, GraphicsThroughThePalette) {
    std::vector<std::uint8_t> pixels(ScreenWidth * ScreenHeight, 0);
    pixels[0] = 1;
    pixels[1] = 2;
    pixels[ScreenWidth * ScreenHeight - 1] = 3;
    backend::Screen s;
    s.graphics = true;
    s.pixels = pixels.data();
    std::vector<std::uint32_t> out;
    int w = 0, h = 0;
    RenderRGB(s, out, w, h);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 200);
    ASSERT_EQ(out.size(), 320u * 200u);
    EXPECT_EQ(out[0], 0x55FFFFu);
    EXPECT_EQ(out[1], 0xFF55FFu);
    EXPECT_EQ(out[2], 0x000000u);
    EXPECT_EQ(out.back(), 0xFFFFFFu);
}

TEST(Frame, TextCellsAndTheCursor) {
    std::vector<char> text(TextCols * TextRows, ' ');
    text[0] = 'A';
    text[TextCols * 24 + 79] = '\xDB';  // bottom right: a full block
    backend::Screen s;
    s.graphics = false;
    s.text = text.data();
    s.cursor_col = 3;
    s.cursor_row = 2;
    std::vector<std::uint32_t> out;
    int w = 0, h = 0;
    RenderRGB(s, out, w, h);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 400);
    ASSERT_EQ(out.size(), 640u * 400u);
    auto at = [&](int x, int y) { return out[static_cast<std::size_t>(y * 640 + x)]; };
    const std::uint8_t* a = ConsoleGlyph('A');
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x, y), (a[y] & (0x80 >> x)) ? 0xAAAAAAu : 0u) << x << "," << y;
    }
    EXPECT_EQ(at(639, 399), 0xAAAAAAu);
    EXPECT_EQ(at(632, 384), 0xAAAAAAu);
    // The cursor: the two bottom lines of cell (3, 2), and nothing else lit.
    int lit = 0;
    for (auto px : out) lit += px != 0;
    int glyph_lit = 0;
    for (int y = 0; y < 16; ++y) glyph_lit += std::popcount(a[y]);
    for (int x = 16; x < 24; ++x) {
        EXPECT_EQ(at(x, 16 + 13), 0u);
        EXPECT_EQ(at(x, 16 + 14), 0xAAAAAAu);
        EXPECT_EQ(at(x, 16 + 15), 0xAAAAAAu);
    }
    EXPECT_EQ(lit, glyph_lit + 8 * 16 + 16);

    s.text = nullptr;
    RenderRGB(s, out, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

}  // namespace
