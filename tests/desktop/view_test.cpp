// The desktop backend's pieces that need no window: where the picture goes
// in the window, the 4:3 screenshot, the screenshot's name and what --stats
// makes of a run.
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

TEST_F(Stats, TicksAreTheMostFrequentSleepAndKeysWaitForTheNextPicture) {
    // Menu sleeps of 55 ms, then ticks of 10 ms, one of them 2 ms late; a
    // wait for a key between them starts no period.
    Tick(55, 0, 55);
    Tick(55, 56, 110);
    stats.key_wait();
    Tick(10, 500, 510);
    for (int i = 1; i <= 3; ++i) Tick(10, 510.0 + 10 * (i - 1) + 1, 510.0 + 10 * i);
    Tick(10, 541, 552);
    Tick(10, 553, 560);
    stats.key(At(555));
    stats.key(At(557));
    stats.frame(At(561));
    stats.frame(At(570));  // no key since the last picture
    EXPECT_EQ(Printed(),
              "blixo stats: frames shown 2\n"
              "blixo stats: ticks 5 of 10 ms, period mean 10.000 ms, p99 12.000 ms\n"
              "blixo stats: work between ticks mean 1.000 ms, p99 1.000 ms\n"
              "blixo stats: key to screen 2 keys, mean 5.000 ms, p99 6.000 ms\n");
}

}  // namespace
