// The key-state table: presses and releases by scan code, through the same
// chain as the character buffer.
#include <gtest/gtest.h>

#include <deque>

#include "harness.h"
#include "keyboard.h"
#include "scan.h"

namespace {

// A backend that hands out a fixed list of events, then reports a closed window.
class ListBackend final : public backend::Backend {
public:
    std::deque<backend::Event> events;
    void show(const backend::Screen&) override {}
    backend::Millis now() override { return 0; }
    void sleep_until(backend::Millis) override {}
    bool poll_event(backend::Event& ev) override {
        if (events.empty()) return false;
        ev = events.front();
        events.pop_front();
        return true;
    }
    backend::Event wait_event() override {
        backend::Event ev;
        return poll_event(ev) ? ev : backend::quit_event();
    }
    void sound(int) override {}
};

struct Scanner : ::testing::Test {
    ListBackend list;
    void SetUp() override {
        ResetForRun();
        backend::install(&list);
    }
    void TearDown() override {
        Tast_Off();
        backend::install(nullptr);
    }
};

TEST_F(Scanner, FollowsPressesAndReleasesAndFeedsTheBuffer) {
    Tast_On();
    list.events = {backend::key_down(0x11, 'w'), backend::key_down(0x2A, 0)};
    PumpEvents();
    EXPECT_EQ(tasti[0x11], 1);
    EXPECT_EQ(tasti[0x2A], 1);
    EXPECT_EQ(ReadKey(), 'w');  // the BIOS still gets every key
    EXPECT_FALSE(KeyPressed());
    list.events = {backend::key_up(0x11)};
    PumpEvents();
    EXPECT_EQ(tasti[0x11], 0);
    EXPECT_EQ(tasti[0x2A], 1);
}

TEST_F(Scanner, FocusLostReleasesEveryKey) {
    Tast_On();
    list.events = {backend::key_down(0x48, 0), backend::key_down(0x1D, 0),
                   backend::focus_lost()};
    PumpEvents();
    for (std::size_t k = 0; k < tasti.size(); ++k) EXPECT_EQ(tasti[k], 0) << k;
    // Ctrl no longer counts as held for the characters either.
    Emptybuffer();  // Up's two-part code
    list.events = {backend::key_down(0x1E, 'a')};
    EXPECT_EQ(ReadKey(), 'a');
}

TEST_F(Scanner, KeysHeldBeforeTastOnReadReleasedUntilTheyComeAgain) {
    list.events = {backend::key_down(0x20, 'd')};
    PumpEvents();
    Tast_On();
    EXPECT_EQ(tasti[0x20], 0);
    backend::Event repeat = backend::key_down(0x20, 'd');
    repeat.repeat = true;
    list.events = {repeat};
    PumpEvents();
    EXPECT_EQ(tasti[0x20], 1);
    // Off again: the table no longer changes, the buffer still fills.
    Tast_Off();
    list.events = {backend::key_up(0x20)};
    PumpEvents();
    EXPECT_EQ(tasti[0x20], 1);
}

TEST_F(Scanner, ClosingTheWindowEndsTheWaitWithCodeZero) {
    list.events = {};
    try {
        ReadKey();
        FAIL() << "the wait went on after the window closed";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.code, 0);
    }
}

TEST(Abort, WritesTheItemAndTheErrorAndEndsWithCodeOne) {
    Direct run;
    (void)RegisterFont(static_cast<FontId>(99));  // leaves an error to report
    testing::internal::CaptureStdout();
    int code = -1;
    try {
        Abort("Small");
    } catch (const ProgramEnd& end) {
        code = end.code;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "Small: " + std::string(GraphErrorMsg(grInvalidFont)) + "\n");
}

}  // namespace
