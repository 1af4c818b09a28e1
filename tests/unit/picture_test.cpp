// The copy of the screen last shown: what counts as a change of the picture
// for the hosts that skip pictures that did not change.
#include <gtest/gtest.h>

#include <array>

#include "picture.h"

namespace {

struct Stores {
    std::array<std::uint8_t, backend::ScreenWidth * backend::ScreenHeight> pixels{};
    std::array<char, backend::TextCols * backend::TextRows> text{};
    backend::Screen screen(bool graphics, int col = 1, int row = 1) const {
        backend::Screen s;
        s.graphics = graphics;
        s.pixels = pixels.data();
        s.text = text.data();
        s.cursor_col = col;
        s.cursor_row = row;
        return s;
    }
};

TEST(Picture, ChangesAreWhatTheScreenShows) {
    Stores st;
    st.text.fill(' ');
    host::Picture pic;
    EXPECT_TRUE(pic.empty());
    EXPECT_FALSE(pic.same(st.screen(false))) << "nothing shown yet: any screen is new";

    pic.take(st.screen(false, 5, 7));
    EXPECT_TRUE(pic.same(st.screen(false, 5, 7)));
    EXPECT_FALSE(pic.same(st.screen(false, 6, 7))) << "the text cursor moved";
    EXPECT_FALSE(pic.same(st.screen(true))) << "the mode changed";
    st.text.back() = 'x';
    EXPECT_FALSE(pic.same(st.screen(false, 5, 7))) << "the last cell changed";

    pic.take(st.screen(true, 5, 7));
    EXPECT_TRUE(pic.same(st.screen(true, 9, 9))) << "graphics have no cursor";
    st.pixels.back() = 3;
    EXPECT_FALSE(pic.same(st.screen(true))) << "the last pixel changed";

    // The copy stands on its own: what it shows is what was taken.
    const backend::Screen copy = pic.screen();
    EXPECT_TRUE(copy.graphics);
    EXPECT_NE(copy.pixels, st.pixels.data());
    EXPECT_EQ(copy.pixels[st.pixels.size() - 1], 0);
    EXPECT_EQ(copy.text, nullptr);
}

// Followed row by row, as the window follows the screen: only the rows
// that changed are taken and marked, and only they are compared and copied
// into the picture on screen.
TEST(Picture, RowByRowWhatChangedIsTakenAndMarked) {
    Stores st;
    st.text.fill(' ');
    host::Picture latest;
    host::Rows rows;
    EXPECT_TRUE(latest.update(st.screen(true), rows));
    EXPECT_TRUE(rows.all()) << "a first picture is new in every row";
    const host::Picture shown = latest;

    rows.reset();
    EXPECT_FALSE(latest.update(st.screen(true), rows));
    EXPECT_TRUE(rows.none());

    st.pixels[7 * backend::ScreenWidth + 319] = 2;
    st.pixels[150 * backend::ScreenWidth] = 1;
    EXPECT_TRUE(latest.update(st.screen(true), rows));
    EXPECT_EQ(rows.count(), 2u);
    EXPECT_TRUE(rows.test(7) && rows.test(150));
    EXPECT_TRUE(latest.same(st.screen(true)));

    host::Picture on_screen = shown;
    EXPECT_FALSE(on_screen.same_rows(latest, rows));
    on_screen.take_rows(latest, rows);
    EXPECT_TRUE(on_screen.same(st.screen(true)));
    EXPECT_TRUE(on_screen.same_rows(latest, rows));

    // A row not marked is neither compared nor taken.
    host::Picture stale = shown;
    host::Rows one;
    one.set(7);
    stale.take_rows(latest, one);
    EXPECT_TRUE(stale.same_rows(latest, one));
    EXPECT_FALSE(stale.same(st.screen(true))) << "row 150 stays as it was";

    // Back to the picture before: the same rows again.
    st.pixels[7 * backend::ScreenWidth + 319] = 0;
    st.pixels[150 * backend::ScreenWidth] = 0;
    rows.reset();
    EXPECT_TRUE(latest.update(st.screen(true), rows));
    EXPECT_EQ(rows.count(), 2u);
    EXPECT_TRUE(shown.same_rows(latest, rows));

    // A text screen, and graphics after it, change as a whole.
    rows.reset();
    EXPECT_TRUE(latest.update(st.screen(false), rows));
    EXPECT_TRUE(rows.all());
    EXPECT_FALSE(shown.same_rows(latest, rows));
    rows.reset();
    EXPECT_TRUE(latest.update(st.screen(true), rows));
    EXPECT_TRUE(rows.all());
    EXPECT_TRUE(shown.same_rows(latest, rows));
}

// A screen that counts its rows' writes: only the rows whose count moved
// are read, and a row written with what it showed already is no change.
TEST(Picture, OnlyRowsWrittenAreRead) {
    Stores st;
    std::array<std::uint32_t, backend::ScreenHeight> writes{};
    const auto counted = [&] {
        backend::Screen s = st.screen(true);
        s.row_writes = writes.data();
        return s;
    };
    host::Picture latest;
    host::Rows rows;
    EXPECT_TRUE(latest.update(counted(), rows));
    rows.reset();

    st.pixels[3 * backend::ScreenWidth + 5] = 1;  // no count moved: not looked at
    ++writes[9];                                  // written, but with what it showed
    EXPECT_FALSE(latest.update(counted(), rows));
    EXPECT_TRUE(rows.none());
    EXPECT_FALSE(latest.same(st.screen(true)));

    ++writes[3];
    EXPECT_TRUE(latest.update(counted(), rows));
    EXPECT_EQ(rows.count(), 1u);
    EXPECT_TRUE(rows.test(3));
    EXPECT_TRUE(latest.same(st.screen(true)));

    // Without counts every row is read again.
    st.pixels[199 * backend::ScreenWidth] = 2;
    rows.reset();
    EXPECT_TRUE(latest.update(st.screen(true), rows));
    EXPECT_EQ(rows.count(), 1u);
    EXPECT_TRUE(rows.test(199));
    // Counts seen for the first time after that: every row is read once more.
    st.pixels[100 * backend::ScreenWidth] = 3;
    rows.reset();
    EXPECT_TRUE(latest.update(counted(), rows));
    EXPECT_TRUE(rows.test(100));
    EXPECT_TRUE(latest.same(st.screen(true)));
}

}  // namespace
