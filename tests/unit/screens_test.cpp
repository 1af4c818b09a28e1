// The menu and its commands, name entry, key redefinition, the pilot.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "scan.h"

namespace {

const std::string kToMenu = "wait " + std::to_string(kTitleAt + 100) + "\npress Enter\nrelease Enter\nwait 100\n";

// A key held for a moment, as fingers do.
std::string Tap(const std::string& key) { return "press " + key + "\nwait 20\nrelease " + key + "\nwait 20\n"; }

// Characters typed quickly, then a pause.
std::string Type(const std::string& text) { return "type " + text + "\nwait 50\n"; }

// Tones of the run after the title screen, as (hz, ms after the previous) pairs.
std::vector<int> MenuTones(const RunResult& r) {
    std::vector<int> hz;
    for (const auto& [ms, f] : r.backend->sounds())
        if (ms > static_cast<unsigned>(kTitleAt) && f != 0) hz.push_back(f);
    return hz;
}

int CountColour(const RunResult& r, const std::string& dump, int colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) n += r.Pixel(dump, x, y) == colour;
    return n;
}

TEST(Menu, ShowsTheDefaults) {
    const auto r = RunScript(kToMenu + "dump menu\nclose\n");
    for (int inset : {0, 2, 4}) EXPECT_EQ(r.Pixel("menu", inset, 100), 1) << inset;
    // Names and counts in the players' colours, GAMES in white.
    EXPECT_GT(CountColour(r, "menu", 1, 10, 10, 120, 25), 10);
    EXPECT_GT(CountColour(r, "menu", 2, 10, 30, 120, 45), 10);
    EXPECT_GT(CountColour(r, "menu", 3, 10, 50, 120, 65), 10);
    EXPECT_GT(CountColour(r, "menu", 3, 10, 80, 120, 95), 10);
    EXPECT_GT(CountColour(r, "menu", 1, 250, 10, 300, 25), 3);  // "0"
    // Help lines by colour, values on their lines.
    EXPECT_GT(CountColour(r, "menu", 1, 300, 110, 315, 118), 3);  // "2" players
    EXPECT_GT(CountColour(r, "menu", 1, 260, 140, 315, 148), 5);  // "Fixed"
    EXPECT_GT(CountColour(r, "menu", 2, 260, 150, 315, 158), 5);  // "Button"
    EXPECT_GT(CountColour(r, "menu", 3, 260, 160, 315, 168), 5);  // "Off"
    EXPECT_GT(CountColour(r, "menu", 1, 260, 170, 315, 178), 3);  // "0" charges
    EXPECT_GT(CountColour(r, "menu", 2, 10, 180, 240, 188), 30);  // "Press R ..."
}

TEST(Menu, EachCommandChangesItsValueWithItsTone) {
    const auto r = RunScript(kToMenu + "dump before\n" + Tap("P") + Tap("A") + Tap("B") + Tap("D") + "dump after\n" +
                             Tap("A") + Tap("B") + Tap("D") + Tap("P") + "dump back\nclose\n");
    EXPECT_EQ(MenuTones(r), (std::vector<int>{600, 600, 600, 600, 300, 300, 300, 400}));
    // Each tone lasts 10 ms.
    const auto& s = r.backend->sounds();
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i].first > static_cast<unsigned>(kTitleAt) && s[i].second != 0) {
            EXPECT_EQ(s[i + 1].first - s[i].first, 10u);
        }
    // The values are redrawn in place: "3" for "2", "Turbo" for "Fixed" ...
    EXPECT_TRUE(r.Dump("before") != r.Dump("after"));
    EXPECT_TRUE(r.Dump("before") == r.Dump("back"));  // and erased exactly on the way back
    EXPECT_EQ(player, 2);
}

TEST(Menu, ValuesAfterTheCommands) {
    const auto r = RunScript(kToMenu + Tap("P") + Tap("A") + Tap("B") + Tap("D") + "close\n");
    EXPECT_EQ(player, 3);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(butt, 2);
    EXPECT_EQ(dots, 2);
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Menu, ChargesWrapFromTenToZero) {
    std::string s = kToMenu + "dump zero\n";
    for (int i = 0; i < 11; ++i) s += Tap("S");
    const auto r = RunScript(s + "dump again\nclose\n");
    EXPECT_EQ(MenuTones(r), (std::vector<int>{200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 100}));
    EXPECT_EQ(chrg, 0);
    EXPECT_TRUE(r.Dump("zero") == r.Dump("again"));
}

TEST(Menu, LowerCaseAndTwoPartKeysAndOnlyTheLastCharacter) {
    {
        const auto r = RunScript(kToMenu + "type p\nwait 50\nclose\n");
        EXPECT_EQ(player, 3);
    }
    {
        // Down arrow is 0 then 80, "P"; Delete 83 "S".
        const auto r = RunScript(kToMenu + Tap("Down") + Tap("Delete") + "close\n");
        EXPECT_EQ(player, 3);
        EXPECT_EQ(chrg, 1);
    }
    {
        // The first ends the menu's wait; the others come during its
        // confirmation tone, before the menu reads again: only the last counts.
        const auto r = RunScript(kToMenu + "type pps\nwait 50\nclose\n");
        EXPECT_EQ(player, 3);
        EXPECT_EQ(chrg, 1);
    }
    {
        // Up arrow (72, "H") is no command: a game starts.
        const auto r = RunScript(kToMenu + Tap("Up") + "dump game\nclose\n");
        EXPECT_EQ(r.Pixel("game", 106, 99), 1);
    }
}

TEST(Menu, ClearResetsWinsAndGamesOnly) {
    // One game won by player 1 (it turns right, player 2 hits the top).
    const std::string game = "type x\nwait 100\npress Enter\nrelease Enter\npress D\nwait 30\nrelease D\nwait 1100\n"
                             "type x\nwait 50\ntype x\nwait 100\n";
    const auto r = RunScript(kToMenu + Tap("S") + game + "dump won\n" + Tap("C") + "dump cleared\nclose\n");
    EXPECT_EQ(dati[1][swins], 0);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(chrg, 1);
    EXPECT_EQ(name[1], "ALFA");
    const auto tones = MenuTones(r);
    ASSERT_GE(tones.size(), 3u);
    EXPECT_EQ(std::vector<int>(tones.end() - 3, tones.end()), (std::vector<int>{100, 200, 300}));
    // "1" became "0" at (250, 10) in cyan, and GAMES' "1" a "0" in white.
    EXPECT_TRUE(r.Dump("won") != r.Dump("cleared"));
    const auto r0 = RunScript(kToMenu + Tap("S") + "dump fresh\nclose\n");
    EXPECT_TRUE(r0.Dump("fresh") == r.Dump("cleared"));
}

TEST(NameEntry, TypedCorrectedAndEnded) {
    const auto r = RunScript(kToMenu + Type("n") + Type("Bob") + Tap("Backspace") + Type("x") + Tap("Enter") +
                             Tap("Enter") +                      // player 2: nothing, the computer
                             Type("ABCDEFGHIJKLM") + Tap("Enter") +  // player 3: ten letters kept
                             "dump names\nclose\n");
    EXPECT_EQ(name[1], "Box");
    EXPECT_EQ(name[2], "BLIXO");
    EXPECT_EQ(name[3], "ABCDEFGHIJ");
    EXPECT_GT(CountColour(r, "names", 2, 10, 30, 240, 45), 10);
    EXPECT_EQ(CountColour(r, "names", 1, 10, 30, 240, 45), 0);
}

TEST(NameEntry, AcceptedCharactersOnly) {
    // Punctuation is dropped, arrows add their scan code letter, Backspace on
    // an empty name keeps it empty.
    const auto r = RunScript(kToMenu + Type("n") + Tap("Backspace") + Type("a.-,!1 z") + Tap("Left") +
                             Tap("Enter") + Tap("Enter") + Tap("Enter") + "close\n");
    EXPECT_EQ(name[1], "a1 zK");
    EXPECT_EQ(name[2], "BLIXO");
    EXPECT_EQ(name[3], "BLIXO");
}

TEST(NameEntry, AnEmptyNameRedrawsTheTitleWord) {
    const auto r = RunScript(kToMenu + Type("n") + Tap("Enter") + Type("BETA") + Tap("Enter") + Type("GAMMA") +
                             Tap("Enter") + "dump after\nclose\n");
    const auto r2 = RunScript(kToMenu + "dump before\nclose\n");
    EXPECT_EQ(name[1], "ALFA");  // the second run starts afresh
    // The first player's row shows something else than ALFA, in cyan.
    EXPECT_GT(CountColour(r, "after", 1, 10, 10, 240, 25), 10);
    EXPECT_TRUE(r.Dump("after") != r2.Dump("before"));
}

// Every key of the eighteen, pressed and held a moment.
std::string Keys(const std::vector<std::string>& keys) {
    std::string s;
    for (const auto& k : keys) s += Tap(k);
    return s;
}

TEST(Redefine, StoresTheScanCodesAndTheNewKeysSteer) {
    const std::vector<std::string> keys = {"T", "H", "B", "F", "G", "Y",   "1", "2", "3",
                                           "4", "5", "6", "7", "8", "9", "0", "Minus", "Tab"};
    const auto r = RunScript(kToMenu + "type r\nwait 50\ndump screen\n" + Keys(keys) + "dump menu\n" +
                             "type x\nwait 100\n" + "press Enter\nrelease Enter\npress H\nwait 35\nrelease H\nwait 100\n"
                             "dump game\nclose\n");
    const std::array<int16, 6> p1 = {0x14, 0x23, 0x30, 0x21, 0x22, 0x15};
    const std::array<int16, 6> p2 = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const std::array<int16, 6> p3 = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0F};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(dtas[1][k + 1], p1[static_cast<std::size_t>(k)]);
        EXPECT_EQ(dtas[2][k + 1], p2[static_cast<std::size_t>(k)]);
        EXPECT_EQ(dtas[3][k + 1], p3[static_cast<std::size_t>(k)]);
    }
    // The redefinition screen: cyan frames, the role names and "Press" in cyan.
    EXPECT_EQ(r.Pixel("screen", 0, 0), 1);
    EXPECT_GT(CountColour(r, "screen", 1, 10, 28, 70, 180), 50);
    EXPECT_GT(CountColour(r, "screen", 1, 80, 28, 150, 40), 10);
    // The tones: 300 Hz for player 1, 600 for 2, 900 for 3, six each.
    std::vector<int> want(6, 300);
    want.insert(want.end(), 6, 600);
    want.insert(want.end(), 6, 900);
    EXPECT_EQ(MenuTones(r), want);
    // Back to the whole menu, then player 1 turns right with H.
    EXPECT_EQ(r.Pixel("menu", 0, 0), 1);
    EXPECT_EQ(r.Pixel("game", 107, 99), 1);
    EXPECT_EQ(r.Pixel("game", 109, 99), 1);
    EXPECT_EQ(r.Pixel("game", 106, 98), 0);
}

TEST(Redefine, TwoHeldKeysGiveTheHigherCode) {
    // Left Shift (42) held while A (30) is pressed: both are found, 42 stays.
    std::vector<std::string> rest(17, "Q");
    const auto r = RunScript(kToMenu + "type r\nwait 50\npress LShift\nwait 10\npress A\nwait 20\nrelease A\nrelease LShift\n" +
                             Keys(rest) + "close\n");
    EXPECT_EQ(dtas[1][1], 42);
    EXPECT_EQ(dtas[1][2], 0x10);
    // Two tones for the first role.
    const auto tones = MenuTones(r);
    EXPECT_EQ(std::count(tones.begin(), tones.end(), 300), 7);
}

TEST(Redefine, TappedAndHeldKeysAreTakenEachForOneRole) {
    // "type" presses and lets go at once: the wait for its character ends
    // at the press, so the scan finds the key held. A key held a moment is
    // taken once, its release comes at the next role's wait. The script
    // running out ends the run.
    const auto r = RunScript(kToMenu + Type("r") + "type q\nwait 500\n" + Tap("W") + "type z\n");
    EXPECT_EQ(dtas[1][1], 0x10);
    EXPECT_EQ(dtas[1][2], 0x11);
    EXPECT_EQ(dtas[1][3], 0x2C);
    EXPECT_EQ(dtas[1][4], 0);  // still waiting when the script ran out
    EXPECT_EQ(r.exit_code, 0);
}

// The computer pilot, step by step.
struct Piloted : Direct {
    Piloted() {
        interpar();
        Initvar();
        Tast_On();
        GameSetup();
        name[1] = title1;
        p = 1;
    }
    ~Piloted() { Tast_Off(); }
    Piloted(const Piloted&) = delete;
    Piloted& operator=(const Piloted&) = delete;
};

TEST(Pilot, TurnsAwayFromTheFrameWhereAPersonWouldCrash) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        Piloted a;
        SetFixedSeed(seed);
        Randomize();
        dati[1][sx] = 1;
        dati[1][sy] = 1;
        dati[1][sdir] = 1;
        PutPixel(1, 2, 1);  // its own trail behind it
        Step();
        EXPECT_FALSE(boom[1]) << seed;
        EXPECT_EQ(dati[1][sdir], 2) << seed;  // Right: the one free heading
        EXPECT_EQ(dati[1][sx], 2);
    }
    // A person's rider in the same place crashes.
    Piloted a;
    name[1] = "Blixo";  // another letter case is no pilot
    dati[1][sx] = 1;
    dati[1][sy] = 1;
    dati[1][sdir] = 1;
    Step();
    EXPECT_TRUE(boom[1]);
}

TEST(Pilot, OneRandomNumberPerDecisionOverTheFreeHeadings) {
    std::set<int> chosen;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        Piloted a;
        dati[1][sx] = 100;
        dati[1][sy] = 50;
        dati[1][sdir] = 1;
        PutPixel(100, 49, 2);  // blocked ahead
        PutPixel(100, 51, 1);  // its trail
        SetFixedSeed(seed);
        Randomize();
        const double first = Random();
        SetFixedSeed(seed);
        Randomize();
        pilot();
        // Right (2) for r below 0.5, Left (4) from 0.5 on: the free headings in order.
        EXPECT_EQ(dati[1][sdir], first < 0.5 ? 2 : 4) << seed;
        chosen.insert(dati[1][sdir]);
        EXPECT_EQ(csel, "24");
        // Exactly one draw was made.
        const double next = Random();
        SetFixedSeed(seed);
        Randomize();
        Random();
        EXPECT_EQ(next, Random());
    }
    EXPECT_EQ(chosen, (std::set<int>{2, 4}));
}

TEST(Pilot, KeepsTheHeadingWhenFreeAndWhenNothingIsFree) {
    Piloted a;
    dati[1][sx] = 50;
    dati[1][sy] = 50;
    dati[1][sdir] = 2;
    pilot();
    EXPECT_EQ(dati[1][sdir], 2);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{51, 50}, {49, 50}, {50, 49}, {50, 51}}) PutPixel(x, y, 3);
    pilot();
    EXPECT_EQ(dati[1][sdir], 2);
    EXPECT_TRUE(csel.empty());
    Step();
    EXPECT_TRUE(boom[1]);
}

TEST(Pilot, AllComputerPlayersPlayAWholeGame) {
    // Three players, all named by an empty entry; the game ends on its own.
    const auto r = RunScript(kToMenu + Tap("P") + "type n\nwait 50\n" + Tap("Enter") + Tap("Enter") + Tap("Enter") +
                             "type x\nwait 100\npress Enter\nrelease Enter\nwait 600000\ntype x\nwait 100\ndump winner\nclose\n");
    EXPECT_EQ(total, 1);
    EXPECT_EQ(r.Pixel("winner", 2, 2), 3);  // the winner screen was reached
    int winners = 0;
    for (int k = 1; k <= 3; ++k) winners += dati[k][swins];
    EXPECT_LE(winners, 1);
}

}  // namespace
