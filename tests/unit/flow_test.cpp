// The run from start to end, through the headless backend.
#include <gtest/gtest.h>

#include "harness.h"
#include "keyboard.h"
#include "keymap.h"
#include "scan.h"

namespace {

// Keys straight into the keyboard chain, as the interrupt would give them.
void Stroke(std::uint8_t code, bool shift = false) {
    GetKeyVector()({code, true, false, UsLayoutChar(code, shift)});
    GetKeyVector()({code, false, false, 0});
}

TEST(Emptybuffer, TakesEverythingAndKeepsTheLast) {
    Direct run;
    answ = '?';
    Emptybuffer();
    EXPECT_EQ(answ, '?');  // nothing waiting: unchanged
    Stroke(0x1E);
    Stroke(0x30);
    Stroke(0x2E);
    Emptybuffer();
    EXPECT_EQ(answ, 'c');
    EXPECT_FALSE(KeyPressed());
    Stroke(0x48);  // Up arrow: 0 then 72
    Emptybuffer();
    EXPECT_EQ(answ, 72);
}

TEST(Waitkey, ReturnsAtOnceWhenACharacterWaits) {
    Direct run;
    Stroke(0x39);
    Waitkey();
    EXPECT_EQ(answ, ' ');
    EXPECT_EQ(run.backend->now(), 0u);
}

// Past the credit line, the sparkle and into the title screen.
const std::string kToTitle = "wait " + std::to_string(kTitleAt + 100) + "\n";
const std::string kPassTitle = kToTitle + "press Enter\nrelease Enter\nwait 100\n";

TEST(Flow, CreditLineTypedLetterByLetter) {
    const auto r = RunScript(
        "wait 3749\ndump a\n"   // 25 letters of the bottom line
        "wait 2\ndump b\n"      // and the first of the maker's line
        "wait 2998\ndump c\n"   // 6749: 20 letters of it
        "wait 1\ndump d\n"      // 6750: the last one still to come
        "wait 1\ndump e\n"      // 6751: all of it
        "close\n");
    EXPECT_EQ(r.exit_code, 0);
    const std::string bottom = std::string(55, ' ') + std::string(cright);
    EXPECT_EQ(r.TextRow("a", 24), bottom);
    EXPECT_EQ(r.TextRow("a", 5), std::string(80, ' '));
    EXPECT_EQ(r.TextRow("b", 5).substr(5, 1), "Z");
    EXPECT_EQ(r.TextRow("c", 5), "     " + std::string(titolo.substr(0, 20)) + std::string(55, ' '));
    EXPECT_EQ(r.TextRow("d", 5).substr(5, 21), std::string(titolo.substr(0, 20)) + " ");
    EXPECT_EQ(r.TextRow("e", 5).substr(5, 21), std::string(titolo));
    EXPECT_EQ(r.TextRow("e", 24), bottom);
    for (int row : {1, 2, 3, 4, 6, 23, 25}) EXPECT_EQ(r.TextRow("e", row), std::string(80, ' ')) << row;
}

TEST(Flow, SparkleAndTitleScreen) {
    const auto r = RunScript(
        "wait 6901\ndump x0\n"  // the sparkle's first step
        "wait 135\ndump x3\n"   // its fourth
        + kToTitle + "dump title\nclose\n");
    EXPECT_EQ(r.Pixel("x0", 159, 99), 1);
    EXPECT_EQ(r.Pixel("x3", 156, 96), 1);
    EXPECT_EQ(r.Pixel("x3", 162, 102), 1);
    EXPECT_EQ(r.Pixel("x3", 160, 99), 0);
    // The sparkle's tones: 2000..2005 up, 3050..3000 down, then silence.
    std::vector<int> tones;
    for (const auto& [ms, hz] : r.backend->sounds())
        if (ms < static_cast<unsigned>(kTitleAt) + 1) tones.push_back(hz);
    EXPECT_EQ(tones, (std::vector<int>{2000, 2001, 2002, 2003, 2004, 2005, 3050, 3040, 3030, 3020, 3010, 3000, 0}));
    EXPECT_EQ(r.backend->sounds().front().first, 6900u);
    EXPECT_EQ(r.backend->sounds()[12].first, static_cast<unsigned>(kTitleAt));
    // Title: three white frames, the title word in cyan in the top half,
    // the version, "by" and the maker in magenta below it.
    for (int inset : {0, 2, 4}) {
        EXPECT_EQ(r.Pixel("title", inset, 100), 3);
        EXPECT_EQ(r.Pixel("title", 319 - inset, 100), 3);
        EXPECT_EQ(r.Pixel("title", 160, inset), 3);
    }
    int cyan = 0, magenta = 0, cyan_low = 0;
    for (int y = 6; y < 194; ++y)
        for (int x = 6; x < 314; ++x) {
            const int v = r.Pixel("title", x, y);
            cyan += v == 1;
            magenta += v == 2;
            cyan_low += v == 1 && y >= 100;
        }
    EXPECT_GT(cyan, 100);
    EXPECT_EQ(cyan_low, 0);
    EXPECT_GT(magenta, 50);
}

TEST(Flow, ShiftAloneDoesNotLeaveTheTitle) {
    const auto r = RunScript(kToTitle + "press LShift\nwait 100\nrelease LShift\nwait 100\npress Ctrl\nrelease Ctrl\n"
                                        "press Alt\nrelease Alt\nwait 100\ndump still\n"
                                        "press A\nrelease A\nwait 100\ndump menu\nclose\n");
    EXPECT_EQ(r.Pixel("still", 0, 0), 3);  // the title's white frame
    EXPECT_EQ(r.Pixel("menu", 0, 0), 1);   // the menu's cyan frame
}

// Both riders ride straight up and hit the top frame in the same tick.
TEST(Flow, SameTickCrashHasNoWinnerButCounts) {
    const auto r = RunScript(kPassTitle +
                             "press Space\nrelease Space\nwait 100\n"  // Space: no command, the game starts
                             "dump setup\n"
                             "press Enter\nrelease Enter\n"
                             "wait 985\ndump before\n"
                             "wait 100\ndump over\n"
                             "press Enter\nrelease Enter\nwait 50\ndump winner\n"
                             "press Enter\nrelease Enter\nwait 50\ndump menu\nclose\n");
    EXPECT_EQ(r.Pixel("setup", 106, 99), 1);
    EXPECT_EQ(r.Pixel("setup", 212, 99), 2);
    EXPECT_EQ(r.Pixel("before", 106, 1), 1);  // 98 ticks: at the top, still riding
    EXPECT_EQ(r.Pixel("before", 212, 1), 2);
    EXPECT_EQ(r.Pixel("over", 106, 1), 1);    // the pixel below the crash keeps its colour
    EXPECT_EQ(r.Pixel("over", 106, 2), 0);    // cut by the explosion's first ring
    for (int x = 0; x < 320; ++x) EXPECT_EQ(r.Pixel("over", x, 0), 3) << x;  // the frame redrawn
    EXPECT_EQ(total, 1);
    EXPECT_EQ(dati[1][swins], 0);
    EXPECT_EQ(dati[2][swins], 0);
    // "No One" in white, nothing in the players' colours.
    int white = 0, other = 0;
    for (int y = 95; y < 130; ++y)
        for (int x = 6; x < 314; ++x) {
            white += r.Pixel("winner", x, y) == 3;
            other += r.Pixel("winner", x, y) == 1 || r.Pixel("winner", x, y) == 2;
        }
    EXPECT_GT(white, 20);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(r.Pixel("menu", 0, 0), 1);
}

TEST(Flow, EscHeldAtTheWinnerScreenEndsTheRun) {
    // Player 1 turns right at once and survives player 2's crash.
    const std::string game = kPassTitle + "press Space\nrelease Space\nwait 100\npress Enter\nrelease Enter\n"
                                          "press D\nwait 30\nrelease D\nwait 1100\n"
                                          "press Enter\nrelease Enter\nwait 50\ndump winner\n";
    {
        const auto r = RunScript(game + "press Esc\nwait 2000\n");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(dati[1][swins], 1);
        EXPECT_EQ(total, 1);
        int cyan = 0;
        for (int y = 95; y < 130; ++y)
            for (int x = 6; x < 314; ++x) cyan += r.Pixel("winner", x, y) == 1;
        EXPECT_GT(cyan, 20);  // "ALFA" in player 1's colour
        // The closing sparkle, then the text screen again.
        const auto& s = r.backend->sounds();
        ASSERT_GE(s.size(), 13u);
        EXPECT_EQ(s[s.size() - 13].second, 2000);
        EXPECT_EQ(s.back().second, 0);
        EXPECT_FALSE(InGraphics());
    }
    {
        // Any other key goes on to the menu; a key pressed while Esc is held ends too.
        const auto r = RunScript(game + "press X\nrelease X\nwait 100\ndump menu\n"
                                        "press Space\nrelease Space\nwait 100\npress Enter\nrelease Enter\nwait 1200\n"
                                        "press Enter\nrelease Enter\nwait 100\n"
                                        "press Esc\nwait 10\npress Q\nwait 3000\n");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.Pixel("menu", 0, 0), 1);
        EXPECT_EQ(total, 2);
    }
}

TEST(Flow, EscInTheMenuStartsAGame) {
    const auto r = RunScript(kPassTitle + "press Esc\nrelease Esc\nwait 100\ndump game\nclose\n");
    EXPECT_EQ(r.Pixel("game", 106, 99), 1);
    EXPECT_EQ(r.Pixel("game", 0, 0), 3);
}

TEST(Flow, AKeyStillHeldFromTheGamePassesTheWinnerScreen) {
    // Player 1 holds D (right) through the game; its repeats end both waits
    // around the winner screen, and the menu follows.
    std::string script = kPassTitle + "press Space\nrelease Space\nwait 100\npress Enter\nrelease Enter\n";
    for (int t = 0; t < 60; ++t) script += "press D\nwait 33\n";
    const auto r = RunScript(script + "dump menu\nclose\n");
    EXPECT_EQ(r.Pixel("menu", 0, 0), 1);  // the menu's cyan frame
    EXPECT_EQ(total, 1);
    EXPECT_EQ(dati[1][swins], 1);
}

TEST(Flow, ClosingTheWindowEndsAtOnceWithCodeZero) {
    for (const char* when : {"wait 100\n", "wait 7000\n", "wait 8000\n"}) {
        const auto r = RunScript(std::string(when) + "close\n");
        EXPECT_EQ(r.exit_code, 0) << when;
        EXPECT_EQ(r.backend->sounds().empty() ? 0 : r.backend->sounds().back().second, 0) << when;
    }
}

TEST(Flow, TickDelayFromTheCommandLine) {
    // With a delay of 25 ms the riders need 25 ms a pixel.
    const auto r = RunScript(kPassTitle + "press Space\nrelease Space\nwait 100\npress Enter\nrelease Enter\n"
                                          "wait 249\ndump t\nclose\n",
                             {"25"});
    EXPECT_EQ(r.Pixel("t", 106, 90), 1);
    EXPECT_EQ(r.Pixel("t", 106, 89), 0);
}

}  // namespace

namespace {

// Draws the texts where the centring rule puts them: x = 159 - width div 2.
void DrawCentred(int font, int size, int colour, int y, std::string_view s) {
    SetTextStyle(font, HorizDir, size);
    SetColor(colour);
    OutTextXY(159 - static_cast<int>(TextWidth(s) / 2), y, s);
}

TEST(Centring, WinnerAndTitleScreensFollowTheRule) {
    Direct run;
    Initvar();
    name[2] = "MMMMMMMMMM";
    boom = {true, true, false, true};
    WinnerTable();
    const PixelStore winner = Pixels();
    EXPECT_EQ(dati[2][swins], 1);
    ClearDevice();
    DrawCentred(SmallFont, 9, 3, 39, title5);
    DrawCentred(SmallFont, 9, 2, 99, "MMMMMMMMMM");
    DrawCentred(SmallFont, 5, 3, 159, title7);
    EXPECT_TRUE(Pixels() == winner);

    ClearDevice();
    Presentation();
    const PixelStore titles = Pixels();
    EXPECT_EQ(GetColor(), 2);
    ClearDevice();
    Recscreen(2, 3);
    DrawCentred(SansSerifFont, 9, 1, 5, title1);
    DrawCentred(TriplexFont, 4, 2, 129, title2);
    DrawCentred(TriplexFont, 4, 2, 159, title3);
    DrawCentred(SmallFont, 4, 2, 109, title4);
    EXPECT_TRUE(Pixels() == titles);
}

}  // namespace
