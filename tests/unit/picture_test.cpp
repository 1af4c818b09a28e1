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

}  // namespace
