// The computer pilot's levels: boxed-in positions and the move each level
// must or must not make there, the speed key held and let go in both speed
// modes and both speed-key modes, the option's text, and a level's run
// replayed from its recording.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filming.h"
#include "harness.h"
#include "scan.h"

namespace {

// A game set up, player 1 the computer's at a level, player 2 far away.
struct Level : Direct {
    explicit Level(int level) {
        interpar();
        Initvar();
        Tast_On();
        GameSetup();
        name[1] = title1;
        plev = {0, static_cast<int16>(level), 0, 0};
        p = 1;
    }
    ~Level() {
        plev = {};
        Tast_Off();
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
};

void Lit(std::initializer_list<std::pair<int, int>> pixels) {
    for (auto [x, y] : pixels) PutPixel(x, y, 2);
}
void Wall(int x1, int y1, int x2, int y2) {
    SetColor(2);
    Line(x1, y1, x2, y2);
}

// Player 1 at (60, 60) heading Up, come from below (its trail under it).
void Place(int16 charges, int16 cooldown) {
    dati[1][sx] = 60;
    dati[1][sy] = 60;
    dati[1][sdir] = 1;
    dati[1][scharges] = charges;
    dati[1][scooldown] = cooldown;
    Wall(60, 61, 60, 70);
}

struct Boxed {
    const char* what;
    void (*draw)();
    int16 charges, cooldown;
    std::vector<int> levels;
    // What must come of the step.
    bool crashes;
    int dir;       // heading after it, 0: any
    int x, y;      // position after it, 0: any
    int spent;     // charges spent
};

TEST(Levels, BoxedInPositions) {
    const Boxed cases[] = {
        {"the last free heading", [] { Lit({{60, 59}, {59, 60}}); }, 0, 0, {1, 2, 3}, false, 2, 61, 60, 0},
        {"the last free heading, the charge cooling down", [] { Lit({{60, 59}, {59, 60}}); }, 3, 10, {1, 2, 3}, false, 2, 61, 60, 0},
        {"the last free heading is behind it (a jump's landing left it free)",
         [] {
             Lit({{60, 59}, {59, 60}, {61, 60}});
             PutPixel(60, 61, 0);
         },
         0, 0, {1, 2, 3}, false, 3, 60, 61, 0},
        // Ahead, left and right lit, the pixel ahead and to the right free:
        // a side jump (or a beam, which opens the same room) gets it out.
        {"a way out by a power move, a diagonal free", [] { Lit({{60, 59}, {59, 60}, {61, 60}, {59, 59}}); }, 1, 0, {1, 2, 3}, false,
         1, 0, 0, 1},
        // Every pixel around lit, a trail ahead with open ground behind it:
        // only the beam gets it out.
        {"a beam through the wall ahead",
         [] {
             Wall(40, 59, 80, 59);
             Lit({{59, 60}, {61, 60}});
         },
         1, 0, {1, 2, 3}, false, 1, 60, 59, 1},
        {"boxed in, no charge: the rules leave no way out", [] { Lit({{60, 59}, {59, 60}, {61, 60}}); }, 0, 0, {1, 2, 3}, true, 0, 0, 0, 0},
        // A wall ahead; to the left a closed pocket of 20 pixels, to the
        // right the open arena: the pocket is left for another rider.
        {"a dead end left for another rider",
         [] {
             Wall(30, 59, 90, 59);
             Wall(49, 59, 49, 62);
             Wall(49, 62, 59, 62);
         },
         0, 0, {2, 3}, false, 2, 61, 60, 0},
        {"a dead end beside the open arena: a beginner takes either, and lives",
         [] {
             Wall(30, 59, 90, 59);
             Wall(49, 59, 49, 62);
             Wall(49, 62, 59, 62);
         },
         0, 0, {1}, false, 0, 0, 60, 0},
    };
    for (const auto& c : cases) {
        for (int level : c.levels) {
            for (int16 keys = 1; keys <= 2; ++keys) {
                SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level) + (keys == 1 ? ", Button" : ", Arrows"));
                Level a(level);
                butt = keys;
                Place(c.charges, c.cooldown);
                c.draw();
                Step();
                EXPECT_EQ(boom[1], c.crashes);
                if (c.dir != 0) {
                    EXPECT_EQ(dati[1][sdir], c.dir);
                }
                if (c.x != 0) {
                    EXPECT_EQ(dati[1][sx], c.x);
                }
                if (c.y != 0) {
                    EXPECT_EQ(dati[1][sy], c.y);
                }
                EXPECT_EQ(c.charges - dati[1][scharges], c.spent);
                for (bool held : phold[1]) EXPECT_FALSE(held) << "a level's keys outlast its step";
            }
        }
    }
}

// A level holds its speed key where it races another rider for the ground
// and lets go of it once it has a room of its own, in both speed modes and
// both speed-key modes: the speed is what steer makes of the keys.
TEST(Levels, HoldAndLetGoOfTheSpeedKey) {
    for (int16 speed_mode = 1; speed_mode <= 2; ++speed_mode) {
        for (int16 keys = 1; keys <= 2; ++keys) {
            SCOPED_TRACE(std::string(speed_mode == 1 ? "Fixed" : "Turbo") + (keys == 1 ? ", Button" : ", Arrows"));
            {
                Level a(3);
                mode = speed_mode;
                butt = keys;
                dati[2][sx] = 116;  // close by, on open ground
                PutPixel(116, 99, 2);
                Wall(105, 92, 105, 100);  // a short way out between walls: straight on
                Wall(107, 92, 107, 100);
                PutPixel(106, 100, 1);
                Step();
                EXPECT_EQ(dati[1][sspeed], speed_mode == 1 ? 40 : 11);
                EXPECT_EQ(dati[1][sdir], 1);
                Step();
                EXPECT_EQ(dati[1][sspeed], speed_mode == 1 ? 40 : 12);
            }
            {
                // Shut in a box of its own, far from the other: slow, to last.
                Level a(3);
                mode = speed_mode;
                butt = keys;
                SetColor(1);
                Rectangle(80, 60, 130, 110);
                dati[1][sspeed] = 40;
                Step();
                EXPECT_EQ(dati[1][sspeed], 10);
                EXPECT_FALSE(boom[1]);
            }
        }
    }
}

TEST(Levels, TheOptionsText) {
    const struct {
        std::string_view text;
        bool reads;
        std::array<int16, 4> levels;
        std::string_view shortest;
    } cases[] = {
        {"", true, {0, 0, 0, 0}, ""},
        {"classic", true, {0, 0, 0, 0}, ""},
        {"classic,classic,classic", true, {0, 0, 0, 0}, ""},
        {"3", true, {0, 3, 3, 3}, "3"},
        {"3,classic", true, {0, 3, 0, 0}, "3,classic"},
        {"1,2,3", true, {0, 1, 2, 3}, "1,2,3"},
        {"2,2,2", true, {0, 2, 2, 2}, "2"},
        {"classic,1", true, {0, 0, 1, 1}, "classic,1"},
        {"4", false, {}, ""},
        {"0", false, {}, ""},
        {"3,", false, {}, ""},
        {",3", false, {}, ""},
        {"1,2,3,1", false, {}, ""},
        {"Classic", false, {}, ""},
        {"3 ", false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto levels = ReadPilots(c.text);
        ASSERT_EQ(levels.has_value(), c.reads);
        if (!levels) continue;
        EXPECT_EQ(*levels, c.levels);
        EXPECT_EQ(PilotsText(*levels), c.shortest);
        EXPECT_EQ(ReadPilots(PilotsText(*levels)), levels);
    }
}

// Three riders, all the computer's, with dots, charges, "Turbo" and
// "Arrows": the menu's commands, names left empty, a game.
std::string ThreeComputers() {
    const std::string tap = "wait 20\n";
    std::string s = "wait " + std::to_string(kTitleAt + 100) + "\npress Enter\nrelease Enter\nwait 100\n";
    s += "type p\n" + tap + "type a\n" + tap + "type b\n" + tap + "type d\n" + tap;
    for (int k = 0; k < 5; ++k) s += "type s\n" + tap;
    s += "type n\nwait 50\n";
    for (int k = 0; k < 3; ++k) s += "press Enter\nwait 20\nrelease Enter\nwait 20\n";
    s += "type x\nwait 100\ntype x\nwait 900000\ntype x\nwait 100\ntype x\nwait 100\n";
    return s + "close\n";
}

TEST(Levels, ARunOfLevelsReplaysFromItsRecording) {
    std::vector<headless::Command> commands;
    std::string error;
    ASSERT_TRUE(headless::ParseScript(ThreeComputers(), commands, error)) << error;
    Outcome runs[2];
    for (int k = 0; k < 2; ++k) {
        headless::HeadlessBackend h(commands);
        h.keep_dumps_in_memory(true);
        std::ostringstream recording;
        runs[k] = RunOn(h, {}, 5, &recording, k == 0 ? "3,1,2" : "");
        ASSERT_EQ(runs[k].code, 0);
        EXPECT_EQ(total, 1) << "the game played to its end";
        const std::string text = recording.str();
        EXPECT_EQ(text.substr(0, text.find('\n')), k == 0 ? "# args: --seed=5 --pilot=3,1,2" : "# args: --seed=5");
        ExpectSameRun(runs[k], Replay(text));
    }
    plev = {};
    // The levels steer: the same keys without them make another run.
    EXPECT_NE(runs[0].film.frames, runs[1].film.frames);
}

}  // namespace
