// One game: set-up, ticks, steering and speed, power moves, the result.
#include <gtest/gtest.h>

#include "harness.h"
#include "scan.h"

namespace {

void Hold(int k, int role, bool on = true) { tasti[static_cast<std::size_t>(dtas[k][role])] = on ? 1 : 0; }

// A game set up by hand: defaults, the arena drawn, nothing held.
struct Arena : Direct {
    Arena() {
        interpar();
        Initvar();
        Tast_On();
        GameSetup();
    }
    ~Arena() { Tast_Off(); }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    static void Place(int k, int x, int y, int dir) {
        dati[k][sx] = static_cast<int16>(x);
        dati[k][sy] = static_cast<int16>(y);
        dati[k][sdir] = static_cast<int16>(dir);
    }
    static void Only(int k) {
        for (int j = 1; j <= 3; ++j) boom[j] = j != k;
        live = 1;
    }
};

bool FrameWhole() {
    for (int x = 0; x < 320; ++x)
        if (GetPixel(x, 0) != 3 || GetPixel(x, 199) != 3) return false;
    for (int y = 0; y < 200; ++y)
        if (GetPixel(0, y) != 3 || GetPixel(319, y) != 3) return false;
    return true;
}

TEST(GameSetup, FrameAndStartPixels) {
    Arena a;
    EXPECT_TRUE(FrameWhole());
    EXPECT_EQ(GetPixel(106, 99), 1u);
    EXPECT_EQ(GetPixel(212, 99), 2u);
    EXPECT_EQ(GetPixel(159, 99), 0u);  // two players: no third rider
    EXPECT_EQ(LitPixels(), 2 * 320 + 2 * 198 + 2);
    EXPECT_EQ(live, 2);
    EXPECT_FALSE(boom[1]);
    EXPECT_FALSE(boom[2]);
    EXPECT_TRUE(boom[3]);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(dati[k][sy], 99);
        EXPECT_EQ(dati[k][sdir], 1);
        EXPECT_EQ(dati[k][sspeed], 10);
    }
    player = 3;
    GameSetup();
    EXPECT_EQ(GetPixel(159, 99), 3u);
    EXPECT_EQ(live, 3);
}

TEST(GameSetup, DotsGrowWithTheGamesPlayed) {
    for (int games : {0, 1, 2, 3, 5, 9}) {
        Arena a;
        dots = 2;
        total = static_cast<int16>(games);
        SetFixedSeed(77);
        Randomize();
        GameSetup();
        // The same draws again, in the set-up's order: column, then row, per dot.
        SetFixedSeed(77);
        Randomize();
        std::vector<std::tuple<int, int, int>> expected;
        for (int k = 1; k <= 3; ++k)
            for (int d = 0; d < games / 2; ++d) {
                const int col = static_cast<int>(Random() * 320.0);
                const int row = static_cast<int>(Random() * 200.0);
                expected.emplace_back(col, row, k);
            }
        EXPECT_EQ(expected.size(), static_cast<std::size_t>(3 * (games / 2)));
        // Each dot has its colour unless a later dot or start pixel took its place.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto [x, y, k] = expected[i];
            bool covered = (x == 106 && y == 99 && k <= 1) || (x == 212 && y == 99 && k <= 2);
            for (std::size_t j = i + 1; j < expected.size(); ++j)
                covered |= std::get<0>(expected[j]) == x && std::get<1>(expected[j]) == y;
            if (!covered) {
                EXPECT_EQ(GetPixel(x, y), static_cast<unsigned>(k)) << games << " games, dot " << i;
            }
        }
        // Nothing else is lit beside the frame and the two start pixels.
        int extra = 0;
        for (int y = 1; y < 199; ++y)
            for (int x = 1; x < 319; ++x)
                if (GetPixel(x, y) != 0 && !(y == 99 && (x == 106 || x == 212))) ++extra;
        EXPECT_LE(extra, 3 * (games / 2));
        if (games >= 2) {
            EXPECT_GT(extra, 0);
        } else {
            EXPECT_EQ(extra, 0);
        }
    }
}

TEST(GameLoop, RidersLeaveTrailsUpward) {
    Arena a;
    for (int t = 0; t < 5; ++t) GameTick();
    for (int y = 94; y <= 99; ++y) {
        EXPECT_EQ(GetPixel(106, y), 1u) << y;
        EXPECT_EQ(GetPixel(212, y), 2u) << y;
    }
    EXPECT_EQ(GetPixel(106, 93), 0u);
    EXPECT_EQ(dati[1][sy], 94);
    EXPECT_EQ(a.backend->now(), 50u);  // five ticks of del = 10 ms
}

TEST(GameLoop, LowerNumberedRiderTakesTheSharedPixelFirst) {
    Arena a;
    Arena::Place(1, 100, 50, 2);  // heading right onto (101, 50)
    Arena::Place(2, 102, 50, 4);  // heading left onto (101, 50)
    GameTick();
    EXPECT_EQ(GetPixel(101, 50), 1u);  // the pixel crashed into keeps its colour
    EXPECT_FALSE(boom[1]);
    EXPECT_TRUE(boom[2]);
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(FrameWhole());
}

TEST(GameLoop, CrashAtSpeed40KeepsSteppingUnseen) {
    Arena a;
    Arena::Only(1);
    live = 2;  // a second rider that stays out of the way
    boom[2] = false;
    Arena::Place(2, 250, 150, 1);
    dati[1][sspeed] = 40;
    Hold(1, rSpeed);  // keeps the speed at 40
    PutPixel(106, 98, 3);
    GameTick();
    EXPECT_TRUE(boom[1]);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(dati[1][sy], 95);  // all four steps made
    for (int y = 94; y <= 98; ++y) EXPECT_NE(GetPixel(106, y), 1u) << y;
    EXPECT_EQ(GetPixel(106, 99), 1u);  // the start pixel stays
    EXPECT_EQ(GetPixel(106, 98), 3u);  // the pixel hit is not drawn over
}

TEST(GameLoop, ExplosionCutsTrailsButTheFrameIsRedrawn) {
    Arena a;
    SetColor(2);
    Line(40, 3, 80, 3);
    Explo(60, 1, 5, 1);
    Recscreen(0, 3);
    EXPECT_TRUE(FrameWhole());
    EXPECT_EQ(GetPixel(40, 3), 2u);  // beyond the largest ring
    int cut = 0;
    for (int x = 50; x <= 70; ++x) cut += GetPixel(x, 3) == 0;
    EXPECT_GT(cut, 0);
    EXPECT_EQ(GetColor(), 3);
}

// What a window is asked to hold on the display at once.
class HeldScreens final : public backend::Forwarding {
public:
    using Forwarding::Forwarding;
    void show_now(const backend::Screen& s) override {
        held.emplace_back(s.pixels, s.pixels + ScreenWidth * ScreenHeight);
        Forwarding::show_now(s);
    }
    std::vector<std::vector<std::uint8_t>> held;
};

template <typename Pixels>
int InBox(const Pixels& screen, int x0, int y0, int x1, int y1, int colour) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += screen[static_cast<std::size_t>(y * ScreenWidth + x)] == colour;
    return n;
}

// The rings are drawn and erased in one moment of the program: the screen
// with all five rings goes to the display at once, and program time stays.
TEST(GameLoop, TheExplosionsRingsAreShownAtOnceThenErased) {
    Arena a;
    HeldScreens film(*a.backend);
    backend::install(&film);
    const backend::Millis before = film.now();
    Explo(60, 150, 5, 2);
    backend::install(a.backend.get());
    ASSERT_EQ(film.held.size(), 1u);
    // Five rings of radius 2 to 10: more than fifty pixels, out to the largest.
    EXPECT_GT(InBox(film.held[0], 50, 140, 70, 160, 2), 50);
    EXPECT_GT(InBox(film.held[0], 69, 145, 70, 155, 2), 0);
    EXPECT_EQ(film.held[0][150 * ScreenWidth + 60], 0) << "the centre";
    EXPECT_EQ(InBox(Pixels(), 50, 140, 70, 160, 2), 0) << "erased again";
    EXPECT_EQ(film.now(), before);
}

TEST(Steering, ButtonModeTurnsAndSpeeds) {
    Arena a;
    Arena::Only(1);
    live = 2;
    p = 1;
    Hold(1, rRight);
    Hold(1, rDown);  // Right is tested first
    steer();
    EXPECT_EQ(dati[1][sdir], 2);
    EXPECT_EQ(dati[1][sspeed], 10);
    Hold(1, rSpeed);
    steer();
    EXPECT_EQ(dati[1][sspeed], 40);
    Hold(1, rSpeed, false);
    steer();
    EXPECT_EQ(dati[1][sspeed], 10);
}

TEST(Steering, ArrowsModeTurnsThenSpeedsOnTheHeadingsKey) {
    Arena a;
    butt = 2;
    p = 1;
    dati[1][sdir] = 3;  // Down
    dati[1][sspeed] = 40;
    Hold(1, rRight);
    Hold(1, rDown);
    steer();  // Right is found first: a turn, speed 10
    EXPECT_EQ(dati[1][sdir], 2);
    EXPECT_EQ(dati[1][sspeed], 10);
    steer();  // now Right is the heading: speed up
    EXPECT_EQ(dati[1][sspeed], 40);
    Hold(1, rSpeed);  // the Speed key is not read in this mode
    Hold(1, rRight, false);
    Hold(1, rDown, false);
    steer();
    EXPECT_EQ(dati[1][sspeed], 10);
    EXPECT_EQ(dati[1][sdir], 2);
    mode = 2;  // Turbo: +1 per step on the heading's key
    Hold(1, rRight);
    steer();
    steer();
    EXPECT_EQ(dati[1][sspeed], 12);
}

TEST(Steering, TurboSpeedsByTheTick) {
    Arena a;
    Arena::Only(1);
    live = 2;  // keep the game going
    mode = 2;
    Arena::Place(1, 2, 20, 2);  // a long way to the right
    Hold(1, rSpeed);
    Hold(1, rRight);
    const std::map<int, std::pair<int, int>> table = {
        {1, {10, 11}}, {10, {19, 20}}, {11, {20, 22}}, {16, {30, 33}}, {20, {42, 46}}, {30, {103, 113}}, {40, {259, 284}},
    };
    for (int tick = 1; tick <= 40; ++tick) {
        const int before = dati[1][sspeed];
        GameTick();
        auto it = table.find(tick);
        if (it != table.end()) {
            EXPECT_EQ(before, it->second.first) << "tick " << tick;
            EXPECT_EQ(dati[1][sspeed], it->second.second) << "tick " << tick;
        }
    }
    EXPECT_FALSE(boom[1]);
    EXPECT_EQ(dati[1][sx], 2 + 284 - 10);
}

TEST(Steering, TurboStopsAtTheTopOfSixteenBits) {
    Arena a;
    mode = 2;
    p = 1;
    dati[1][sspeed] = 32766;
    speedup();
    speedup();
    EXPECT_EQ(dati[1][sspeed], 32767);
}

TEST(Steering, PowerFreezesHeadingAndSpeed) {
    Arena a;
    p = 1;
    dati[1][sspeed] = 40;
    Hold(1, rPower);
    Hold(1, rRight);
    steer();  // no charges: nothing at all happens
    EXPECT_EQ(dati[1][sdir], 1);
    EXPECT_EQ(dati[1][sspeed], 40);
    Hold(1, rRight, false);
    steer();
    EXPECT_EQ(dati[1][sspeed], 40);
}

TEST(Steering, ReversingCrashesIntoOwnTrail) {
    Arena a;
    GameTick();
    Hold(1, rDown);
    GameTick();
    EXPECT_TRUE(boom[1]);
}

// Power move by heading and key: 1 beam, 2 jump right, 3 barrier, 4 jump left.
TEST(PowerMoves, RelativeMoveTable) {
    const int table[4][4] = {
        {1, 2, 3, 4},
        {4, 1, 2, 3},
        {3, 4, 1, 2},
        {2, 3, 4, 1},
    };
    for (int heading = 1; heading <= 4; ++heading) {
        for (int key = 1; key <= 4; ++key) {
            Arena a;
            p = 1;
            chrg = 1;
            dati[1][scharges] = 1;
            Arena::Place(1, 160, 100, heading);
            const int dx = m[1][heading];
            const int dy = m[2][heading];
            const int rx = -dy, ry = dx;  // the rider's right
            // Something to erase ahead of the rider.
            SetColor(2);
            Line(160 + dx, 100 + dy, 160 + 30 * dx, 100 + 30 * dy);
            trick(static_cast<int16>(key));
            const int move = table[heading - 1][key - 1];
            SCOPED_TRACE("heading " + std::to_string(heading) + " key " + std::to_string(key));
            EXPECT_EQ(dati[1][scharges], 0);
            EXPECT_EQ(dati[1][scooldown], 50);
            const int ahead = GetPixel(160 + dx, 100 + dy) != 0;
            switch (move) {
                case 1:
                    EXPECT_EQ(ahead, 0);
                    EXPECT_EQ(dati[1][sx], 160);
                    break;
                case 2:
                    EXPECT_EQ(dati[1][sx], 160 + rx);
                    EXPECT_EQ(dati[1][sy], 100 + ry);
                    EXPECT_EQ(ahead, 1);
                    break;
                case 3:
                    EXPECT_EQ(GetPixel(160 + 20 * rx, 100 + 20 * ry), 1u);
                    EXPECT_EQ(GetPixel(160 - 20 * rx, 100 - 20 * ry), 1u);
                    EXPECT_EQ(dati[1][sx], 160);
                    EXPECT_EQ(ahead, 1);
                    break;
                case 4:
                    EXPECT_EQ(dati[1][sx], 160 - rx);
                    EXPECT_EQ(dati[1][sy], 100 - ry);
                    EXPECT_EQ(ahead, 1);
                    break;
            }
        }
    }
}

TEST(PowerMoves, BeamErases101PixelsAndNeverOpensTheFrame) {
    Arena a;
    p = 1;
    dati[1][scharges] = 2;
    Arena::Place(1, 150, 50, 2);  // heading right, 169 pixels to the frame
    SetColor(2);
    Line(151, 50, 318, 50);
    trick(2);
    for (int x = 151; x <= 251; ++x) EXPECT_EQ(GetPixel(x, 50), 0u) << x;
    EXPECT_EQ(GetPixel(252, 50), 2u);
    EXPECT_EQ(GetPixel(150, 50), 0u);  // the rider's own pixel is untouched (it was free)
    // Across the frame: erased, and drawn again at once.
    dati[1][scooldown] = 0;
    Arena::Place(1, 250, 50, 2);
    trick(2);
    EXPECT_TRUE(FrameWhole());
    EXPECT_EQ(GetPixel(318, 50), 0u);
}

TEST(PowerMoves, BarrierIs41PixelsAcrossTheTrack) {
    Arena a;
    p = 2;
    dati[2][scharges] = 1;
    Arena::Place(2, 100, 60, 1);
    trick(3);  // Down key while heading Up: the barrier
    int n = 0;
    for (int x = 70; x <= 130; ++x) n += GetPixel(x, 60) == 2;
    EXPECT_EQ(n, 41);
    EXPECT_EQ(GetPixel(80, 60), 2u);
    EXPECT_EQ(GetPixel(120, 60), 2u);
    EXPECT_EQ(GetPixel(79, 60), 0u);
    EXPECT_EQ(GetPixel(121, 60), 0u);
    EXPECT_EQ(GetColor(), 2);
}

TEST(PowerMoves, SideJumpOntoTheFrameThenCrashes) {
    Arena a;
    Arena::Only(1);
    live = 2;
    boom[2] = false;
    Arena::Place(2, 250, 150, 1);
    chrg = 1;
    dati[1][scharges] = 1;
    Arena::Place(1, 1, 100, 1);
    Hold(1, rPower);
    Hold(1, rLeft);  // jump left, onto the frame line x = 0
    p = 1;
    Step();
    EXPECT_EQ(dati[1][sx], 0);
    EXPECT_EQ(dati[1][sy], 99);
    EXPECT_TRUE(boom[1]);
    EXPECT_TRUE(FrameWhole());
}

TEST(PowerMoves, SideJumpOverATrailSurvives) {
    Arena a;
    chrg = 1;
    dati[1][scharges] = 1;
    Arena::Place(1, 100, 100, 1);
    PutPixel(101, 100, 2);  // lit landing pixel; the pixel after it is free
    Hold(1, rPower);
    Hold(1, rRight);
    p = 1;
    Step();
    EXPECT_FALSE(boom[1]);
    EXPECT_EQ(dati[1][sx], 101);
    EXPECT_EQ(dati[1][sy], 99);
    EXPECT_EQ(GetPixel(101, 99), 1u);
    EXPECT_EQ(GetPixel(101, 100), 2u);
}

TEST(PowerMoves, CooldownOf50Steps) {
    Arena a;
    Arena::Only(1);
    live = 2;
    chrg = 3;
    dati[1][scharges] = 3;
    Arena::Place(1, 20, 190, 2);
    // Heading right, Power with Up: a jump left (up) every time it can.
    Hold(1, rPower);
    Hold(1, rUp);
    std::vector<int> fired;
    for (int step = 1; step <= 120; ++step) {
        const int before = dati[1][scharges];
        p = 1;
        Step();
        if (dati[1][scharges] != before) fired.push_back(step);
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 51, 101}));
    EXPECT_EQ(dati[1][scharges], 0);
    EXPECT_FALSE(boom[1]);
}

}  // namespace
