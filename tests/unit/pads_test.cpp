// Game controllers as players: which player each one plays for, and the
// key roles its d-pad, stick and buttons press and let go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pads.h"

namespace {

using B = host::Pads::Button;

// Turns what the pads send into short texts: a pad event becomes "p2 r6 down", a key event "key
// down 28 13". The callback writes to `out`, which is declared before `pads` so that it is built
// first and outlives it.
struct PadsTest : ::testing::Test {
    std::vector<std::string> out;
    host::Pads pads{[this](const backend::Event& e) {
        if (e.type == backend::EventType::Pad) {
            out.push_back("p" + std::to_string(e.player) + " r" + std::to_string(e.role) + (e.down ? " down" : " up"));
        } else {
            // Whatever is neither a pad event nor a key press is written as "key up"; the
            // character goes out as a number, since Enter's is a control character.
            out.push_back(std::string(e.type == backend::EventType::KeyDown ? "key down " : "key up ") +
                          std::to_string(e.code) + " " + std::to_string(static_cast<int>(e.ch)));
        }
    }};
    // Hands over the texts and empties the list, so each check sees just the events since the
    // check before.
    std::vector<std::string> Take() { return std::exchange(out, {}); }
};

TEST_F(PadsTest, PlayersInConnectionOrderAndTheLowestFreeForANewOne) {
    for (int id : {7, 3, 12, 5}) pads.connected(id);
    EXPECT_EQ(pads.player_of(7), 1);
    EXPECT_EQ(pads.player_of(3), 2);
    EXPECT_EQ(pads.player_of(12), 3);
    EXPECT_EQ(pads.player_of(5), 0) << "three players at most";
    // Pressed and let go while still waiting, so this controller holds nothing when it takes over
    // player 2 below.
    pads.button(5, B::Up, true);
    EXPECT_TRUE(Take().empty()) << "a waiting controller plays for nobody";
    pads.button(5, B::Up, false);

    // Player 2's controller unplugged while it holds Right and Power: both
    // let go, and the waiting one takes player 2.
    pads.button(3, B::Right, true);
    pads.button(3, B::B, true);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p2 r2 down", "p2 r6 down"}));
    pads.disconnected(3);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p2 r2 up", "p2 r6 up"}));
    EXPECT_EQ(pads.player_of(5), 2);
    // Nobody waits now, so player 1 stays free until 9 connects; 12 keeps player 3 and does not
    // move down.
    pads.disconnected(7);
    pads.connected(9);
    EXPECT_EQ(pads.player_of(9), 1);
    pads.button(9, B::Left, true);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p1 r4 down"}));
    pads.disconnected(42);  // unknown: nothing
    pads.button(42, B::Up, true);
    EXPECT_TRUE(Take().empty());
}

TEST_F(PadsTest, DpadStickAndButtonsPressTheRoles) {
    pads.connected(1);
    pads.button(1, B::Up, true);
    pads.button(1, B::A, true);
    // `Other` has no role: nothing appears for it between "p1 r5 down" and "p1 r5 up".
    pads.button(1, B::Other, true);
    pads.button(1, B::A, false);
    pads.button(1, B::Up, false);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p1 r1 down", "p1 r5 down", "p1 r5 up", "p1 r1 up"}));

    // The stick and the d-pad on the same direction: one press, one release
    // when both have let go.
    pads.stick(1, 30000, 0);
    pads.button(1, B::Right, true);
    pads.stick(1, 0, 0);
    // The stick is back at the centre, but the d-pad still holds role 2, so no release has come
    // yet.
    EXPECT_EQ(Take(), (std::vector<std::string>{"p1 r2 down"}));
    pads.button(1, B::Right, false);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p1 r2 up"}));

    // Start is the Enter key, with its character.
    pads.button(1, B::Start, true);
    pads.button(1, B::Start, false);
    EXPECT_EQ(Take(), (std::vector<std::string>{"key down 28 13", "key up 28 0"}));
}

// Pressing takes more than holding: from rest 12000 gives nothing and 14000 presses, while a held
// direction survives 11000 and ends at 9000. A stick trembling near one limit therefore doesn't
// press and release over and over.
TEST_F(PadsTest, StickHasADeadZoneHysteresisAndOneDirection) {
    struct Case {
        int current, x, y, want;
        const char* what;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "centre"},
        {0, 12000, 0, 0, "inside the dead zone"},
        {0, 14000, 0, 2, "out to the right"},
        {0, -14000, 3000, 4, "left"},
        {0, 2000, -20000, 1, "up (y grows downwards)"},
        {0, 2000, 32767, 3, "down"},
        {0, -32768, -32768, 4, "the exact diagonal: the horizontal axis"},
        {2, 11000, 0, 2, "coming back, not yet released"},
        {2, 9000, 0, 0, "released inside the smaller circle"},
        {2, 20000, 21000, 2, "a diagonal keeps the direction it had"},
        {2, 15000, 20000, 3, "until the other axis clearly leads"},
        {2, -20000, 0, 4, "straight across"},
        {3, 9000, -9500, 0, "small: released"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::Pads::StickRole(c.current, c.x, c.y), c.want) << c.what;

    pads.connected(4);
    pads.stick(4, 20000, 1000);
    // Going from right to up lets go of role 2 before it presses role 1, so the two are not held
    // together.
    pads.stick(4, 1000, -20000);
    pads.stick(4, 5000, -5000);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p1 r2 down", "p1 r2 up", "p1 r1 down", "p1 r1 up"}));
}

TEST_F(PadsTest, AfterAFocusLossHeldButtonsComeAgainWithTheNextMovement) {
    pads.connected(1);
    pads.button(1, B::Down, true);
    pads.stick(1, -20000, 0);
    Take();
    pads.forget_held();  // the platform has let go of the keys
    pads.button(1, B::Down, false);
    EXPECT_TRUE(Take().empty());
    // Still left, as before the loss: the press comes again only because the held state was
    // forgotten.
    pads.stick(1, -21000, 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"p1 r4 down"}));
}

}  // namespace
