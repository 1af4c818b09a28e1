// Recording a run as a headless script: the replay is the same run, picture
// for picture at the same program times, with the same tones. And the game
// controllers, which press a player's keys through the same chain.
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filming.h"
#include "harness.h"
#include "scan.h"
#include "system.h"

namespace {

using backend::EventType;

// Two games: player 1 turns right and wins, player 2 rides into the top;
// then three players with dots and charges, keys held and repeating, power
// moves, and the window closed in the middle of the game.
constexpr std::string_view kTwoGames = R"(
wait 7540
press Enter
release Enter
wait 100
type d
wait 50
type x
wait 50
press Enter
release Enter
press D
wait 30
release D
wait 1100
type x
wait 50
type p
wait 30
type s
wait 30
type x
wait 200
press Space
wait 30
press Space
wait 30
press Space
press L
wait 300
release L
press Ctrl
press W
wait 40
release W
release Ctrl
wait 333
release Space
press Up
wait 500
close
)";

TEST(Record, AHeadlessRunReplaysToTheSameRun) {
    std::vector<headless::Command> commands;
    std::string error;
    ASSERT_TRUE(headless::ParseScript(kTwoGames, commands, error)) << error;
    headless::HeadlessBackend h(std::move(commands));
    h.keep_dumps_in_memory(true);
    std::ostringstream recording;
    const Outcome original = RunOn(h, {"13"}, 7, &recording);
    ASSERT_EQ(original.code, 0);
    EXPECT_EQ(original.wins[1], 1);
    ASSERT_GT(original.film.frames.size(), 200u) << "the run ended early";

    const std::string text = recording.str();
    EXPECT_EQ(text.substr(0, text.find('\n')), "# args: --seed=7 13");
    EXPECT_NE(text.find("\npress 0x1C\n"), std::string::npos) << "Enter as its scan code";
    EXPECT_NE(text.find("\nrelease 0x20\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "close\n");
    ExpectSameRun(original, Replay(text));
}

// Runs that end as the script runs out, or close, just after keys the
// game still reacts to: the replay ends at the same place, after the same
// reactions. A recording of a run that ended in a wait for a key ends there
// without `close`.
TEST(Record, RunsEndingRightAfterKeysReplayToTheSameEnd) {
    const std::string menu = "wait " + std::to_string(kTitleAt + 100) + "\npress Enter\nrelease Enter\nwait 100\n";
    const struct {
        std::string script;
        bool close;  // the recording ends with close
    } cases[] = {
        // In the key redefinition, Q typed while its screen is drawn, so the
        // search waits for a key held; Shift comes: its tone, then the wait
        // for the next key finds the script at its end.
        {menu + "type r\nwait 5\ntype q\nwait 500\npress LShift\n", false},
        // The last letters of a name typed, and nothing more: they are drawn.
        {menu + "type n\nwait 50\ntype ab\n", false},
        // A menu command and a pause: the run ends at the end of the pause.
        {menu + "type p\nwait 3000\n", false},
        // The window closed in a game, with a key at the same moment.
        {menu + "type x\nwait 50\ntype x\nwait 500\npress D\nclose\n", true},
        {menu + "press Enter\nwait 40\nclose\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<headless::Command> commands;
        std::string error;
        ASSERT_TRUE(headless::ParseScript(c.script, commands, error)) << error;
        headless::HeadlessBackend h(std::move(commands));
        h.keep_dumps_in_memory(true);
        std::ostringstream recording;
        const Outcome original = RunOn(h, {}, 3, &recording);
        const std::string text = recording.str();
        EXPECT_EQ(text.find("\nclose\n") != std::string::npos, c.close) << text;
        ExpectSameRun(original, Replay(text));
    }
}

// Stops the run at a wait from outside the game, at a program time, as a
// shared run stops a machine out of step or one whose host is gone.
class StopAt final : public backend::Forwarding {
public:
    StopAt(backend::Backend& inner, backend::Millis at) : Forwarding(inner), at_(at) {}
    void sleep_until(backend::Millis t) override {
        if (t > at_) Halt(3);
        inner_.sleep_until(t);
    }
    backend::Event wait_event() override {
        if (inner_.now() >= at_) Halt(3);
        return inner_.wait_event();
    }

private:
    backend::Millis at_;
};

// Its recording has its first line even before any key, goes on to the
// stop, and replays the same run that far.
TEST(Record, ARunStoppedFromOutsideReplaysToItsStop) {
    for (const backend::Millis at : {backend::Millis{0}, backend::Millis{3000}, backend::Millis{9000}}) {
        SCOPED_TRACE(at);
        std::vector<headless::Command> commands;
        std::string error;
        ASSERT_TRUE(headless::ParseScript(kTwoGames, commands, error)) << error;
        headless::HeadlessBackend h(std::move(commands));
        h.keep_dumps_in_memory(true);
        StopAt stop(h, at);
        std::ostringstream recording;
        const Outcome original = RunOn(stop, {"13"}, 7, &recording);
        ASSERT_EQ(original.code, 3);
        const std::string text = recording.str();
        EXPECT_EQ(text.substr(0, text.find('\n')), "# args: --seed=7 13");
        EXPECT_TRUE(text.ends_with("\n# the run stopped here\n")) << text;
        const Outcome replay = Replay(text);
        EXPECT_EQ(replay.code, 0);
        ASSERT_GE(replay.film.frames.size(), original.film.frames.size());
        for (std::size_t i = 0; i < original.film.frames.size(); ++i) {
            ASSERT_EQ(original.film.frames[i], replay.film.frames[i]) << "picture " << i;
        }
        if (at > 0) {
            EXPECT_GE(original.film.frames.back().first + 1000, at) << "the run got as far";
        }
    }
}

// What the writer writes, the script reader reads back: every key code
// (none of them as a digit key or a name), every character, and parameters
// with blanks, line ends, quotes and bytes of UTF-8.
TEST(Record, TheFormatReadsBackWhatItWrote) {
    Direct run;
    std::ostringstream text;
    RecordTo(&text);
    std::vector<headless::Command> want;
    for (int code = 1; code <= 127; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        RecordStroke({c, true, false, static_cast<char>(255 - code)}, false);
        RecordStroke({c, false, false, 0}, false);
        want.push_back({headless::Command::Kind::Press, 0, c, {}, 255 - code});
        want.push_back({headless::Command::Kind::Release, 0, c, {}, -1});
    }
    RecordTo(nullptr);
    std::vector<headless::Command> got;
    std::string error;
    ASSERT_TRUE(headless::ParseScript(text.str(), got, error)) << error;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].code, want[i].code) << i;
        EXPECT_EQ(got[i].ch, want[i].ch) << i;
    }

    const std::vector<std::vector<std::string>> params = {
        {}, {"13"}, {"5 6"}, {"5", "6"}, {"a\nwait 100\npress Esc"}, {"\"x\"", "back\\slash"},
        {""}, {"gr\xC3\xBC\xC3\x9F" "e"}, {"\t\r\x01\x7F#"}, {"--x"}, {"$19", "-"},
    };
    for (const auto& p : params) {
        const std::string line = record::FormatArgs(42, p);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto args = record::ParseArgs(line, error);
        ASSERT_TRUE(args) << line << ": " << error;
        EXPECT_EQ(args->seed, std::optional<std::uint64_t>(42)) << line;
        EXPECT_EQ(args->params, p) << line;
    }
}

TEST(Record, FirstLines) {
    struct Case {
        std::string_view line;
        bool header;
        std::vector<std::string> params;  // when it reads
        bool reads;
    };
    const Case cases[] = {
        {"# args: --seed=7 5 6", true, {"5", "6"}, true},  // written before parameters were quoted
        {"# args: --seed=7 \"5 6\"\r", true, {"5 6"}, true},
        {"# args:", true, {}, true},
        {"# a comment", false, {}, false},
        {"wait 10", false, {}, false},
        {"# args: \"open", true, {}, false},
        {"# args: \"bad \\q escape\"", true, {}, false},
        {"# args: \"\\x4\"", true, {}, false},
        {"# args: \"a\"b", true, {}, false},
        {"# args: --seed=x", true, {}, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto args = record::ParseArgs(c.line, error);
        EXPECT_EQ(args.has_value(), c.reads) << c.line;
        EXPECT_EQ(!error.empty(), c.header && !c.reads) << c.line << ": " << error;
        if (args) {
            EXPECT_EQ(args->params, c.params) << c.line;
        }
    }
}

backend::Event Key(EventType type, std::uint8_t code, char ch = 0, bool repeat = false) {
    if (type == EventType::KeyDown) return backend::key_down(code, ch, repeat);
    return type == EventType::KeyUp ? backend::key_up(code) : backend::focus_lost();
}

backend::Event Pad(int player, int role, bool down) { return backend::pad_event(player, role, down); }

// What the desktop gives: keys of another layout (the key in Q's place types
// 'a' and chooses the speed mode), a controller's Start as Enter, its
// directions without characters, a focus loss while keys are held, at
// program times that fall anywhere between the program's waits.
TEST(Record, ADesktopRunReplaysHeadlessToTheSameRun) {
    const std::vector<std::pair<backend::Millis, backend::Event>> events = {
        {7603, Key(EventType::KeyDown, 0x1C, 13)},      // Start, at the title
        {7603, Key(EventType::KeyUp, 0x1C)},
        {7777, Key(EventType::KeyDown, 0x10, 'a')},     // A: speed mode Turbo
        {7801, Key(EventType::KeyUp, 0x10)},
        {7950, Key(EventType::KeyDown, 0x10, 'a')},     // and back to Fixed
        {7951, Key(EventType::KeyUp, 0x10)},
        {8123, Pad(1, rDown, true)},                    // no character: stays in the menu
        {8130, Pad(1, rDown, false)},
        {8200, Key(EventType::KeyDown, 0x1C, 13)},      // Start: the game's set-up
        {8201, Key(EventType::KeyUp, 0x1C)},
        {8405, Pad(3, rLeft, true)},                    // nothing either: still waiting
        {8406, Pad(3, rLeft, false)},
        {8555, Key(EventType::KeyDown, 0x2D, 'x')},     // the riders set off
        {8556, Key(EventType::KeyUp, 0x2D)},
        {8557, Pad(1, rRight, true)},
        {8589, Pad(1, rRight, false)},
        {8700, Pad(1, rSpeed, true)},
        {8800, Key(EventType::KeyDown, 0x48, 0)},        // player 2 up
        {8811, Key(EventType::KeyDown, 0x48, 0, true)},
        {8823, Key(EventType::FocusLost, 0)},           // lets go of both
        {9100, Pad(1, rDown, true)},
        {9137, Pad(1, rDown, false)},
        {11000, Key(EventType::KeyDown, 0x2D, 'x')},     // on to the winner screen
        {11001, Key(EventType::KeyUp, 0x2D)},
        {12345, backend::Event{}},                      // the window closed
    };
    DesktopLike desk(events);
    std::ostringstream recording;
    const Outcome original = RunOn(desk, {}, 99, &recording);
    ASSERT_EQ(original.code, 0);
    ASSERT_GT(original.film.frames.size(), 60u) << "the run ended early";
    EXPECT_EQ(original.wins[1], 1) << "player 1 turned right and won";

    const std::string text = recording.str();
    EXPECT_NE(text.find("\npress 0x10 97\n"), std::string::npos) << "'a' from Q's key:\n" << text;
    EXPECT_NE(text.find("\npress 0x20 0\n"), std::string::npos) << "player 1's Right, no character:\n" << text;
    EXPECT_NE(text.find("\nrelease 0x2A\n"), std::string::npos) << "Speed let go at the focus loss:\n" << text;
    ExpectSameRun(original, Replay(text));
}

// A controller's role presses the key the player has for it now, in the
// key-state table the game reads, and lets go of the same key.
struct Controllers : ::testing::Test {
    std::deque<backend::Event> events;
    struct List final : backend::Backend {
        std::deque<backend::Event>* events;
        void show(const backend::Screen&) override {}
        backend::Millis now() override { return 0; }
        void sleep_until(backend::Millis) override {}
        bool poll_event(backend::Event& ev) override {
            if (events->empty()) return false;
            ev = events->front();
            events->pop_front();
            return true;
        }
        backend::Event wait_event() override { return {}; }
        void sound(int) override {}
    } list;
    int keys[4][7] = {};
    static Controllers* self;
    void SetUp() override {
        ResetForRun();
        list.events = &events;
        backend::install(&list);
        self = this;
        for (int p = 1; p <= 3; ++p)
            for (int r = 1; r <= 6; ++r) keys[p][r] = 0x10 * p + r;
        SetRoleKeys([](int p, int r) { return self->keys[p][r]; });
        Tast_On();
    }
    void TearDown() override {
        Tast_Off();
        SetRoleKeys(nullptr);
        backend::install(nullptr);
    }
    void Take(std::initializer_list<backend::Event> e) {
        events.assign(e.begin(), e.end());
        PumpEvents();
    }
};
Controllers* Controllers::self = nullptr;

TEST_F(Controllers, PressThePlayersKeysWithoutTyping) {
    Take({Pad(1, rUp, true), Pad(2, rPower, true), Pad(3, rSpeed, true)});
    EXPECT_EQ(tasti[0x11], 1);
    EXPECT_EQ(tasti[0x26], 1);
    EXPECT_EQ(tasti[0x35], 1);
    EXPECT_FALSE(KeyPressed()) << "a controller's direction types nothing";
    Take({Pad(2, rPower, false)});
    EXPECT_EQ(tasti[0x26], 0);
    EXPECT_EQ(tasti[0x11], 1);

    // A new key set counts from the next press; what is held lets go of
    // the key it pressed.
    keys[1][rUp] = 0x50;
    Take({Pad(1, rUp, false)});
    EXPECT_EQ(tasti[0x11], 0);
    Take({Pad(1, rUp, true)});
    EXPECT_EQ(tasti[0x50], 1);
    keys[1][rUp] = 0x51;
    Take({Pad(1, rUp, true)});  // the key changed while held
    EXPECT_EQ(tasti[0x50], 0);
    EXPECT_EQ(tasti[0x51], 1);

    // Focus lost: controllers and keyboard let go alike, and a release that
    // comes afterwards changes nothing.
    Take({Key(EventType::KeyDown, 0x1E, 'a'), Key(EventType::FocusLost, 0)});
    for (std::size_t k = 0; k < tasti.size(); ++k) EXPECT_EQ(tasti[k], 0) << k;
    keys[1][rUp] = 0x1E;
    Take({Key(EventType::KeyDown, 0x1E, 'a'), Pad(1, rUp, false)});
    EXPECT_EQ(tasti[0x1E], 1) << "a late release of the controller let go of a key it never pressed";

    // Players and roles out of range, and roles with no key, press nothing.
    keys[2][rDown] = 0;
    Take({Pad(0, 1, true), Pad(4, 1, true), Pad(1, 0, true), Pad(1, 7, true), Pad(2, rDown, true)});
    int held = 0;
    for (auto v : tasti) held += v;
    EXPECT_EQ(held, 1);
}

}  // namespace
