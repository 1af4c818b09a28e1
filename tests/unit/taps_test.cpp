// A key pressed and released at one program moment (in a script, a
// recording, or a window whose program stalled a moment): the wait for its
// character ends at the press, so whatever reads the held keys right after
// still finds it held.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "scan.h"

namespace {

const std::string kEnter = "press Enter\nrelease Enter\n";
const std::string kToMenu = "wait " + std::to_string(kTitleAt + 100) + "\n" + kEnter + "wait 100\n";
// To the winner screen of one game: player 1 turns right and wins.
const std::string kToWinner = kToMenu + "type d\nwait 50\ntype x\nwait 50\n" + kEnter +
                              "press D\nwait 30\nrelease D\nwait 1100\ntype x\nwait 50\n";

TEST(Taps, EscTappedAtTheWinnerScreenEndsTheRun) {
    // Had Esc counted as let go, the run would go on to the menu and the
    // next game's dump would be taken.
    const auto r = RunScript(kToWinner + "dump winner\npress Esc\nrelease Esc\nwait 2000\ndump later\ntype x\nwait 500\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dati[1][swins], 1);
    EXPECT_FALSE(r.Dump("winner").empty());
    EXPECT_TRUE(r.Dump("later").empty()) << "the run went on after Esc";
    EXPECT_FALSE(InGraphics()) << "the run did not end through its closing";
}

TEST(Taps, AnyOtherKeyTappedThereGoesOnToTheMenu) {
    const auto r = RunScript(kToWinner + "type q\nwait 2000\ndump menu\n");
    EXPECT_EQ(r.Pixel("menu", 0, 0), 1) << "not the menu's frame";
}

TEST(Taps, EnterTappedEndsAName) {
    // Names typed at once, each ended by a tapped Enter; an empty third
    // name hands the player to the computer.
    RunScript(kToMenu + "type n\nwait 50\ntype Ab1\n" + kEnter + "wait 20\ntype cd\n" + kEnter + kEnter + "wait 50\nclose\n");
    EXPECT_EQ(name[1].view(), "Ab1");
    EXPECT_EQ(name[2].view(), "cd");
    EXPECT_EQ(name[3].view(), "BLIXO");
}

}  // namespace
