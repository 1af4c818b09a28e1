// The desktop backend's pieces that need no window: where the picture goes
// in the window and how it is scaled there, what changed between two
// pictures, the 4:3 screenshot, the screenshot's name and what --stats makes
// of a run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "screenshot.h"
#include "stats.h"
#include "view.h"

namespace {

using namespace std::chrono_literals;

TEST(Letterbox, CentresThePictureAsLargeAsFits) {
    struct Case {
        int w, h;
        bool pixel_perfect;
        int pic_w, pic_h;
        sdl::Rect want;
    };
    const Case cases[] = {
        {960, 720, false, 320, 200, {0, 0, 960, 720}},       // 4:3 fills a 4:3 window
        {1920, 1080, false, 320, 200, {240, 0, 1440, 1080}},  // wide: bars left and right
        {800, 1000, false, 640, 400, {0, 200, 800, 600}},     // tall: bars above and below
        {321, 240, false, 320, 200, {0, 0, 320, 240}},        // rounded to the nearest pixel
        {1024, 768, true, 320, 200, {32, 84, 960, 600}},      // square pixels, three times
        {1024, 768, true, 640, 400, {192, 184, 640, 400}},    // the text screen, once
        {300, 200, true, 320, 200, {0, 6, 300, 188}},         // not even once: 16:10 as fits
        {1024, 768, true, 0, 0, {0, 0, 1024, 768}},           // no picture yet: 4:3
    };
    for (const Case& c : cases) {
        const sdl::Rect r = sdl::Letterbox(c.w, c.h, c.pixel_perfect, c.pic_w, c.pic_h);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.pixel_perfect ? " pixel-perfect" : "");
        EXPECT_EQ(r.x, c.want.x) << what;
        EXPECT_EQ(r.y, c.want.y) << what;
        EXPECT_EQ(r.w, c.want.w) << what;
        EXPECT_EQ(r.h, c.want.h) << what;
    }
}

// A picture of w x h with every pixel its own colour.
std::vector<std::uint32_t> Numbered(int w, int h) {
    std::vector<std::uint32_t> pic(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<std::uint32_t>(i + 1);
    return pic;
}

// The whole view, scaled into a window of win_w x win_h that is black around it.
std::vector<std::uint32_t> Scaled(const sdl::Scaler& sc, const std::vector<std::uint32_t>& pic, int win_w, int win_h) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(win_w * win_h), 0);
    const sdl::Rect& v = sc.view();
    sc.scale(pic.data(), v, out.data() + v.y * win_w + v.x, static_cast<std::size_t>(win_w));
    return out;
}

TEST(Scaler, EachPixelUnderItsCentreAndChangesExactlyInTheirWindowBox) {
    struct Case {
        int win_w, win_h;
        sdl::Rect view;
        int pic_w, pic_h;
    };
    const Case cases[] = {
        {960, 720, {0, 0, 960, 720}, 320, 200},     // 4:3: 3 wide, 3.6 high
        {1024, 768, {32, 84, 960, 600}, 320, 200},  // square pixels, three times, letterboxed
        {1024, 768, {0, 0, 1024, 768}, 640, 400},   // the text screen, 1.6 x 1.92
        {200, 150, {0, 0, 200, 150}, 320, 200},     // smaller than the picture
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.view.w) + "x" + std::to_string(c.view.h);
        const sdl::Scaler sc(c.view, c.pic_w, c.pic_h);
        const auto pic = Numbered(c.pic_w, c.pic_h);
        const auto before = Scaled(sc, pic, c.win_w, c.win_h);
        // Where a picture pixel's centre falls, the window shows that pixel
        // (when the view is smaller, only those with a window pixel of their own).
        if (c.view.w >= c.pic_w) {
            for (int y = 0; y < c.pic_h; y += 7)
                for (int x = 0; x < c.pic_w; x += 5) {
                    const int wx = c.view.x + (2 * x + 1) * c.view.w / (2 * c.pic_w);
                    const int wy = c.view.y + (2 * y + 1) * c.view.h / (2 * c.pic_h);
                    ASSERT_EQ(before[static_cast<std::size_t>(wy * c.win_w + wx)], pic[static_cast<std::size_t>(y * c.pic_w + x)])
                        << what << " pixel " << x << "," << y;
                }
        }
        EXPECT_EQ(before[0], c.view.x > 0 ? 0u : pic[0]) << what;
        // A box of the picture changed: the window changes in its window box, all of it.
        for (const sdl::Rect box : {sdl::Rect{0, 0, 1, 1}, sdl::Rect{17, 33, 5, 2}, sdl::Rect{c.pic_w - 3, c.pic_h - 1, 3, 1}}) {
            auto changed = pic;
            for (int y = box.y; y < box.y + box.h; ++y)
                for (int x = box.x; x < box.x + box.w; ++x) changed[static_cast<std::size_t>(y * c.pic_w + x)] = 0xFFFFFFFF;
            const auto after = Scaled(sc, changed, c.win_w, c.win_h);
            const sdl::Rect wb = sc.window_box(box);
            for (int y = 0; y < c.win_h; ++y)
                for (int x = 0; x < c.win_w; ++x) {
                    const bool inside = x >= wb.x && x < wb.x + wb.w && y >= wb.y && y < wb.y + wb.h;
                    const auto i = static_cast<std::size_t>(y * c.win_w + x);
                    ASSERT_EQ(after[i] != before[i], inside)
                        << what << " box " << box.x << "," << box.y << " at window " << x << "," << y;
                }
        }
    }
}

TEST(Changes, ABoxForEachRunOfChangesInABandOfRows) {
    constexpr int w = 20;
    constexpr int h = 20;  // bands of 8: rows 0-7, 8-15, 16-19
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> pixels;  // x, y changed
        std::vector<sdl::Rect> want;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one pixel", {{3, 4}}, {{3, 4, 1, 1}}},
        {"two close in a band: one box", {{6, 1}, {2, 6}}, {{2, 1, 5, 6}}},
        {"two far apart in a band: a box each, as high as its own", {{15, 1}, {2, 6}}, {{2, 6, 1, 1}, {15, 1, 1, 1}}},
        {"a run of columns, each changed in another row", {{4, 0}, {5, 3}, {6, 7}, {12, 2}}, {{4, 0, 9, 8}}},
        {"three bands", {{0, 0}, {19, 9}, {5, 19}}, {{0, 0, 1, 1}, {19, 9, 1, 1}, {5, 19, 1, 1}}},
        {"the corners of the last, short band", {{0, 16}, {19, 19}}, {{0, 16, 1, 1}, {19, 19, 1, 1}}},
        {"a whole row", {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}, {11, 3},
                         {12, 3}, {13, 3}, {14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3}, {19, 3}}, {{0, 3, 20, 1}}},
    };
    const auto before = Numbered(w, h);
    // The same pictures in palette digits, a byte a pixel (a changed one
    // goes from 1 to 2, the others stay 1 or 3).
    std::vector<std::uint8_t> digits_before(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) digits_before[i] = static_cast<std::uint8_t>(1 + 2 * (i % 2));
    for (const Case& c : cases) {
        auto after = before;
        auto digits_after = digits_before;
        for (const auto& [x, y] : c.pixels) {
            after[static_cast<std::size_t>(y * w + x)] = 0;
            digits_after[static_cast<std::size_t>(y * w + x)] = 2;
        }
        for (const bool digits : {false, true}) {
            const auto boxes = digits ? sdl::Changes(digits_before.data(), digits_after.data(), w, h)
                                      : sdl::Changes(before.data(), after.data(), w, h);
            const std::string what = std::string(c.what) + (digits ? ", in digits" : ", in colours");
            ASSERT_EQ(boxes.size(), c.want.size()) << what;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                EXPECT_EQ(boxes[i].x, c.want[i].x) << what;
                EXPECT_EQ(boxes[i].y, c.want[i].y) << what;
                EXPECT_EQ(boxes[i].w, c.want[i].w) << what;
                EXPECT_EQ(boxes[i].h, c.want[i].h) << what;
            }
        }
    }
    // Only the rows marked are looked at: the others are known to be the same.
    auto digits_after = digits_before;
    for (const auto& [x, y] : {std::pair{3, 4}, std::pair{10, 9}, std::pair{5, 19}})
        digits_after[static_cast<std::size_t>(y * w + x)] = 2;
    host::Rows rows;
    rows.set(4).set(19).set(12);
    const auto boxes = sdl::Changes(digits_before.data(), digits_after.data(), w, h, 8, &rows);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].y, 4);
    EXPECT_EQ(boxes[0].x, 3);
    EXPECT_EQ(boxes[1].y, 19);
    EXPECT_EQ(boxes[1].x, 5);
}

TEST(FourThirds, EveryPixelFiveWideAndSixHigh) {
    const std::vector<std::uint32_t> rgb = {0x111111, 0x222222,  //
                                            0x333333, 0x444444};
    const auto out = sdl::FourThirds(rgb, 2, 2);
    ASSERT_EQ(out.size(), 10u * 12u);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(out[static_cast<std::size_t>(y * 10 + x)], rgb[static_cast<std::size_t>((y / 6) * 2 + x / 5)])
                << x << "," << y;
}

TEST(ShotName, LocalTimeToTheMillisecond) {
    const char* tz = std::getenv("TZ");
    const std::string saved = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const std::chrono::system_clock::time_point t{1798002132s + 45ms};
    EXPECT_EQ(sdl::ShotName(t), "blixo-20261223-050212-045");
    EXPECT_EQ(sdl::ShotName(t + 1s + 955ms), "blixo-20261223-050214-000");
    setenv("TZ", "BLX-2", 1);  // two hours east, in the POSIX form: no time zone files needed
    tzset();
    EXPECT_EQ(sdl::ShotName(t), "blixo-20261223-070212-045");
    if (tz != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// What a run's stats print, its moments given in ms.
class Stats : public ::testing::Test {
protected:
    static host::RealTime At(double ms) {
        return std::chrono::duration_cast<host::RealTime>(std::chrono::duration<double, std::milli>(ms));
    }
    void Tick(backend::Millis step, double begins, double ends) {
        stats.sleep_begins(step, At(begins));
        stats.sleep_ends(step, At(ends));
    }
    std::string Printed() {
        char buf[1024] = {};
        std::FILE* f = fmemopen(buf, sizeof buf - 1, "w");
        stats.print(f);
        std::fclose(f);
        return buf;
    }
    sdl::RunStats stats;
};

TEST_F(Stats, NothingHappened) {
    EXPECT_EQ(Printed(),
              "blixo stats: frames shown 0\n"
              "blixo stats: ticks 0\n"
              "blixo stats: key to screen: no keys\n");
}

TEST_F(Stats, TicksAreTheMostFrequentSleep) {
    // Menu sleeps of 55 ms, then ticks of 10 ms, one of them 2 ms late; a
    // wait for a key between them starts no period.
    Tick(55, 0, 55);
    Tick(55, 56, 110);
    stats.key_wait();
    Tick(10, 500, 510);
    for (int i = 1; i <= 3; ++i) Tick(10, 510.0 + 10 * (i - 1) + 1, 510.0 + 10 * i);
    Tick(10, 541, 552);
    Tick(10, 553, 560);
    EXPECT_EQ(Printed(),
              "blixo stats: frames shown 0\n"
              "blixo stats: ticks 5 of 10 ms, period mean 10.000 ms, p99 12.000 ms\n"
              "blixo stats: work between ticks mean 1.000 ms, p99 1.000 ms\n"
              "blixo stats: key to screen: no keys\n");
}

TEST_F(Stats, AKeyIsAnsweredByTheFirstNewPictureDrawnAfterTheGameHadIt) {
    stats.key(At(100));
    stats.frame(At(101), true);  // a picture from before the key reached the game
    stats.keys_handed();         // the end of the sleep
    stats.frame(At(104), false); // the same picture again (an exposed window)
    stats.key(At(105));          // comes in during the next sleep
    stats.picture_drawn();       // the tick's steps: the first key is in it
    stats.frame(At(112), true);
    stats.keys_handed();
    stats.picture_drawn();
    stats.picture_drawn();       // drawn twice before a present: the first counts no more
    stats.frame(At(125), true);
    stats.frame(At(140), true);  // nothing left to answer
    stats.present_cost(At(0.25));
    stats.present_cost(At(1.75));
    EXPECT_EQ(Printed(),
              "blixo stats: frames shown 5\n"
              "blixo stats: present of a new picture mean 1.000 ms, p99 1.750 ms\n"
              "blixo stats: ticks 0\n"
              "blixo stats: key to screen 2 keys, mean 16.000 ms, p95 20.000 ms, p99 20.000 ms\n");
}

}  // namespace
