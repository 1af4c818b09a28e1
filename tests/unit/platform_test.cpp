// The platform layer: conversions, drawing, the text screen, the keyboard.
#include <gtest/gtest.h>

#include "harness.h"
#include "keyboard.h"
#include "keymap.h"
#include "state.h"

namespace {

// `value` is checked for refused texts too: they must give 0. `ok` stands for an error position of
// 0.
struct ValCase {
    const char* text;
    std::int32_t value;
    bool ok;
};

// Hex digits fill all 32 bits, so $FFFFFFFF reads as -1, but $100000000 needs a 33rd bit and is
// refused. Decimals must fit the signed range: -2147483648 reads, 2147483648 does not. Blanks are
// taken in front, not behind.
TEST(Val, AcceptsDecimalHexSignsAndBlanks) {
    const ValCase cases[] = {
        {"25", 25, true},          {"+25", 25, true},          {"$19", 25, true},   {"  25", 25, true},
        {"-1", -1, true},          {"-0", 0, true},            {"$ff", 255, true},  {"$FF", 255, true},
        {"-$10", -16, true},       {"2147483647", 2147483647, true},
        {"-2147483648", INT32_MIN, true},                      {"$FFFFFFFF", -1, true},
        {"", 0, false},            {"abc", 0, false},          {"12x", 0, false},   {"25 ", 0, false},
        {"+", 0, false},           {"$", 0, false},            {"2147483648", 0, false},
        {"$100000000", 0, false},  {"1.5", 0, false},
    };
    for (const auto& c : cases) {
        // Both start at 99, so a Val that left either one untouched would fail the checks: a
        // refused text must set the value to 0, a good one the code to 0.
        std::int32_t v = 99;
        std::int16_t code = 99;
        Val(c.text, v, code);
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        EXPECT_EQ(code == 0, c.ok) << '"' << c.text << '"';
    }
}

// Positions count from 1, which leaves 0 free to mean that the whole text was read.
TEST(Val, ErrorPositionIsTheFirstBadCharacter) {
    std::int32_t v;
    std::int16_t code;
    Val("12x", v, code);
    EXPECT_EQ(code, 3);
    Val("abc", v, code);
    EXPECT_EQ(code, 1);
}

// The number is cut to 16 bits: 70000 - 65536 = 4464, and $FFFF becomes -1. A result of 0 gives
// the default of 10, whether it was typed, came from a text Val refuses, or was left by the cut,
// as with 65536. Negative delays stay as they are.
TEST(Interpar, TickDelayFromTheFirstParameter) {
    const struct {
        std::vector<std::string> params;
        int16 del;
    } cases[] = {
        {{}, 10},        {{"0"}, 10},   {{"-0"}, 10},      {{"abc"}, 10},  {{"12x"}, 10},
        {{"25"}, 25},    {{"+25"}, 25}, {{"$19"}, 25},     {{"-1"}, -1},   {{"70000"}, 4464},
        {{"65536"}, 10}, {{"1", "50"}, 1}, {{"99999999999"}, 10}, {{"$FFFF"}, -1},
    };
    for (const auto& c : cases) {
        SetParams(c.params);
        // A value no case expects, so that a delay left unset shows up.
        del = 1234;
        interpar();
        EXPECT_EQ(del, c.del) << (c.params.empty() ? "(none)" : c.params[0]);
    }
    // The parameters outlast the test; empty them for whatever runs next in this process.
    SetParams({});
}

TEST(Initvar, Defaults) {
    Initvar();
    EXPECT_EQ(name[1], "ALFA");
    EXPECT_EQ(name[2], "BETA");
    EXPECT_EQ(name[3], "GAMMA");
    EXPECT_EQ(player, 2);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(butt, 1);
    EXPECT_EQ(dots, 1);
    EXPECT_EQ(chrg, 0);
    // Scan codes in role order: up, right, down, left, speed, power. Player 1 has W, D, X, A, left
    // Shift and Ctrl. The roles count from 1 in `dtas`, hence the r - 1 below.
    const std::array<int16, 6> p1 = {0x11, 0x20, 0x2D, 0x1E, 0x2A, 0x1D};
    const std::array<int16, 6> p2 = {0x48, 0x4D, 0x50, 0x4B, 0x52, 0x53};
    const std::array<int16, 6> p3 = {0x17, 0x26, 0x33, 0x24, 0x39, 0x53};
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(dtas[1][r], p1[r - 1]);
        EXPECT_EQ(dtas[2][r], p2[r - 1]);
        EXPECT_EQ(dtas[3][r], p3[r - 1]);
    }
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(dati[k][swins], 0);
}

// Text beyond the capacity is cut off, a character appended to a full string is dropped, and
// taking the last one off an empty string does nothing.
TEST(PString, KeepsTheLeadingCharactersThatFit) {
    PString<10> s{"ABCDEFGHIJKLMNOP"};
    EXPECT_EQ(s, "ABCDEFGHIJ");
    s.append('Z');
    EXPECT_EQ(s, "ABCDEFGHIJ");
    s.drop_last();
    EXPECT_EQ(s, "ABCDEFGHI");
    s.clear();
    s.drop_last();
    EXPECT_TRUE(s.empty());
}

TEST(Graph, LinesDrawBothEndsAndClip) {
    Direct run;
    SetColor(2);
    MoveTo(10, 10);
    LineRel(5, 0);
    for (int x = 10; x <= 15; ++x) EXPECT_EQ(GetPixel(x, 10), 2u) << x;
    EXPECT_EQ(GetPixel(9, 10), 0u);
    EXPECT_EQ(GetPixel(16, 10), 0u);
    EXPECT_EQ(GetX(), 15);
    EXPECT_EQ(LitPixels(), 6);
    // A line of 101 pixels running off the left edge keeps only its visible part.
    ClearDevice();
    SetColor(1);
    // From x = 20 to x = -80: the pixels 0 to 20 are visible, 21 of them. The pen itself isn't
    // clipped and ends at -80, so a following relative line starts from there.
    MoveTo(20, 50);
    LineRel(-100, 0);
    EXPECT_EQ(LitPixels(), 21);
    EXPECT_EQ(GetX(), -80);
    // A single point.
    ClearDevice();
    MoveTo(5, 5);
    LineRel(0, 0);
    EXPECT_EQ(LitPixels(), 1);
}

TEST(Graph, RectangleIsAnOutlineWithCorners) {
    Direct run;
    SetColor(3);
    Rectangle(0, 0, 319, 199);
    // The corners belong to the horizontal sides, which leaves 200 - 2 = 198 pixels for each
    // vertical one.
    EXPECT_EQ(LitPixels(), 2 * 320 + 2 * 198);
    EXPECT_EQ(GetPixel(0, 0), 3u);
    EXPECT_EQ(GetPixel(319, 199), 3u);
    EXPECT_EQ(GetPixel(1, 1), 0u);
}

// A caller that takes any pixel other than 0 as an obstacle meets one at the screen's edge.
// Without a check of x, (320, 5) would fall on the first pixel of row 6, which is dark here.
TEST(Graph, ReadsOffTheScreenAreLitAndWritesAreDropped) {
    Direct run;
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {320, 5}, {5, -1}, {5, 200}, {-30000, 30000}})
        EXPECT_NE(GetPixel(x, y), 0u) << x << "," << y;
    PutPixel(-1, -1, 3);
    PutPixel(320, 200, 3);
    EXPECT_EQ(LitPixels(), 0);
}

TEST(Graph, CircleLooksRoundOnTheWidePicture) {
    Direct run;
    SetColor(1);
    Circle(100, 100, 10);
    // Horizontal radius 10, vertical 10 * 5/6 (the pixels are 1.2 times taller).
    EXPECT_EQ(GetPixel(110, 100), 1u);
    // The vertical radius is 10 * 5/6 = 8.33, drawn as 8: rows 92 and 108 are lit, row 91 is not.
    EXPECT_EQ(GetPixel(90, 100), 1u);
    EXPECT_EQ(GetPixel(100, 92), 1u);
    EXPECT_EQ(GetPixel(100, 108), 1u);
    EXPECT_EQ(GetPixel(100, 100), 0u);
    EXPECT_EQ(GetPixel(100, 91), 0u);
    // Symmetric about both axes, and a closed outline: every row between
    // the top and the bottom has exactly two pixels at the edges.
    for (int y = 93; y <= 107; ++y) {
        int n = 0;
        for (int x = 85; x <= 115; ++x) {
            EXPECT_EQ(GetPixel(x, y), GetPixel(200 - x, y));
            EXPECT_EQ(GetPixel(x, y), GetPixel(x, 200 - y));
            n += GetPixel(x, y) != 0;
        }
        EXPECT_GE(n, 2) << y;
    }
    // Drawn again in colour 0 it leaves nothing.
    SetColor(0);
    // This works only if the same circle covers exactly the same pixels each time, whatever its
    // colour.
    Circle(100, 100, 10);
    EXPECT_EQ(LitPixels(), 0);
    // Near the edge only the visible part is drawn.
    SetColor(2);
    Circle(0, 0, 6);
    EXPECT_GT(LitPixels(), 0);
}

// A character in column 80 moves the cursor to the next row, except in the last row: there it
// stays at (80, 25). The 'A' in the top left corner would be gone had the screen scrolled.
TEST(TextScreen, WrapsFromColumn80AndDoesNotScrollAtTheEnd) {
    Direct run;
    ClrScr();
    GotoXY(80, 24);
    Write('X');
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 25);
    GotoXY(1, 1);
    Write('A');
    GotoXY(80, 25);
    Write('Z');
    EXPECT_EQ(TextScreen()[0], 'A');  // nothing scrolled
    // A cell's index is (row - 1) * 80 + column - 1, so (80, 24) is 23 * 80 + 79.
    EXPECT_EQ(TextScreen()[23 * 80 + 79], 'X');
    EXPECT_EQ(TextScreen()[24 * 80 + 79], 'Z');
    EXPECT_EQ(WhereX(), 80);
    EXPECT_EQ(WhereY(), 25);
}

// Feeds keys straight to the keyboard chain, as the interrupt would.
void Key(std::uint8_t code, bool down, bool shift = false) {
    // A release carries no character. `shift` only picks the character; the Shift key's own press
    // has to be fed separately.
    GetKeyVector()({code, down, false, down ? UsLayoutChar(code, shift) : static_cast<char>(0)});
}

// Five of the keys leave seven characters, as Alt+X and the arrow give two each. Ctrl+S arrives
// with a plain 's', so the chain must remember that Ctrl is down to make it 19.
TEST(Keyboard, CharactersByTheBiosRules) {
    Direct run;
    Key(0x2A, true);             // Shift alone: nothing
    Key(0x1E, true, true);       // Shift+A
    Key(0x1E, false);
    Key(0x2A, false);
    Key(0x1D, true);             // Ctrl alone: nothing
    Key(0x1F, true);             // Ctrl+S: 19
    Key(0x1F, false);
    Key(0x1D, false);
    Key(0x38, true);             // Alt+X: 0 and the scan code
    Key(0x2D, true);
    Key(0x2D, false);
    Key(0x38, false);
    Key(0x48, true);             // Up arrow: 0 and 72
    Key(0x48, false);
    Key(0x3A, true);             // Caps Lock: nothing
    Key(0x1C, true);             // Enter: 13
    const std::vector<int> want = {'A', 19, 0, 0x2D, 0, 72, 13};
    std::vector<int> got;
    while (BiosHasChar()) got.push_back(static_cast<unsigned char>(BiosReadChar()));
    EXPECT_EQ(got, want);
}

TEST(Keyboard, BufferHoldsFifteenAndDropsMore) {
    Direct run;
    // Codes 0x10 to 0x19 are the row from Q to P, gone through twice. The first 15 strokes stay,
    // ten and then five, and the later ones are lost.
    for (int i = 0; i < 20; ++i) Key(0x10 + static_cast<std::uint8_t>(i % 10), true);
    int n = 0;
    std::string got;
    while (BiosHasChar()) {
        got += BiosReadChar();
        ++n;
    }
    EXPECT_EQ(n, 15);
    EXPECT_EQ(got, "qwertyuiopqwert");
}

// The limit counts strokes, not characters: of 16 arrows 15 are kept, which makes 30 reads, a 0
// and then the scan code 80 for each.
TEST(Keyboard, TwoPartKeyTakesOnePlace) {
    Direct run;
    for (int i = 0; i < 16; ++i) Key(0x50, true);  // Down arrow, repeated
    int n = 0;
    while (BiosHasChar()) {
        EXPECT_EQ(BiosReadChar(), 0);
        EXPECT_EQ(BiosReadChar(), 80);
        ++n;
    }
    EXPECT_EQ(n, 15);
}

// Names come before numbers: "0" is the digit key, 0x0B, not code 0. Other numbers, decimal or
// hex, are the code itself, and 128 is already too high.
TEST(KeyNames, ByNameAndByCode) {
    EXPECT_EQ(KeyByName("A"), 0x1E);
    EXPECT_EQ(KeyByName("a"), 0x1E);
    EXPECT_EQ(KeyByName("0"), 0x0B);
    EXPECT_EQ(KeyByName("Esc"), 0x01);
    EXPECT_EQ(KeyByName("F10"), 0x44);
    EXPECT_EQ(KeyByName("PgDn"), 0x51);
    EXPECT_EQ(KeyByName("Comma"), 0x33);
    EXPECT_EQ(KeyByName("42"), 42);
    EXPECT_EQ(KeyByName("0x53"), 0x53);
    EXPECT_EQ(KeyByName("128"), std::nullopt);
    EXPECT_EQ(KeyByName("Bogus"), std::nullopt);
}

}  // namespace
