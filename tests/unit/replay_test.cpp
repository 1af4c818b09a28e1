// A recording watched on a real clock (the window's and the page's replay):
// the run is the headless replay's, picture for picture at the same program
// times, with the same tones, whatever the viewer does meanwhile: keys of
// the game typed, pauses, other speeds.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "filming.h"
#include "harness.h"
#include "replay.h"
#include "scancode.h"

namespace {

using backend::Event;
using backend::Millis;

// A game of two players with a turn, a crash and the winner screen, a
// second game with three players, dots and a power move, closed while the
// riders ride.
constexpr std::string_view kGames = R"(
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
release Space
press L
wait 300
release L
press Ctrl
press W
wait 40
release W
release Ctrl
wait 700
close
)";

// The screen under the replay: a real time of the test's own that moves
// only by its waits, the viewer's keys at real times, and what it sounds.
// It holds a picture back until it waits for a key, or puts it out at once
// when asked to (show_now), as the window does on a machine so slow that no
// sleep leaves the time to present.
class Screen final : public backend::Backend {
public:
    explicit Screen(std::vector<std::pair<Millis, Event>> keys) : keys_(keys.begin(), keys.end()) {}
    void show(const backend::Screen& s) override { held_ = Picture(s); }
    void show_now(const backend::Screen& s) override {
        held_ = Picture(s);
        Out();
    }
    Millis now() override { return clock_.now(); }
    void sleep_until(Millis t) override {
        clock_.sleep_to(t);
        real_ = std::max(real_, clock_.deadline());
        Arrive();
    }
    bool poll_event(Event& ev) override {
        if (queue_.empty()) return false;
        ev = queue_.front();
        queue_.pop_front();
        return true;
    }
    Event wait_event() override {
        Event ev;
        if (poll_event(ev)) return ev;
        // The viewer has nothing more to press: the window is closed.
        Out();
        if (keys_.empty()) return backend::quit_event();
        ++waits;
        clock_.wait_begins();
        real_ = std::max<host::RealTime>(real_, std::chrono::milliseconds(keys_.front().first));
        Arrive();
        clock_.event_taken();
        poll_event(ev);
        return ev;
    }
    void sound(int hz) override { tones.push_back(hz); }
    Millis real_ms() const { return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(real_).count()); }

    std::vector<int> tones;
    int waits = 0;  // for a key: paused, or the replay over
    std::size_t out = 0;  // the picture on the display (Film's hash), 0 before the first

private:
    static std::size_t Picture(const backend::Screen& s) {
        Film f;
        f.shown(0, s);
        return f.frames.back().second;
    }
    void Out() {
        if (held_) out = *held_;
        held_.reset();
    }
    void Arrive() {
        while (!keys_.empty() && std::chrono::milliseconds(keys_.front().first) <= real_) {
            queue_.push_back(keys_.front().second);
            keys_.pop_front();
        }
    }
    std::deque<std::pair<Millis, Event>> keys_;
    std::deque<Event> queue_;
    std::optional<std::size_t> held_;
    host::RealTime real_{};
    host::ProgramClock clock_{[this] { return real_; }};
};

Event Down(std::uint8_t code, char ch = 0) { return backend::key_down(code, ch); }

std::string Recording(std::string_view script = kGames) {
    std::vector<headless::Command> commands;
    std::string error;
    EXPECT_TRUE(headless::ParseScript(script, commands, error)) << error;
    headless::HeadlessBackend h(std::move(commands));
    h.keep_dumps_in_memory(true);
    std::ostringstream recording;
    const Outcome original = RunOn(h, {"13"}, 7, &recording);
    EXPECT_EQ(original.code, 0);
    return recording.str();
}

// The program time at which the recording ends.
Millis End(const std::string& recording) {
    std::vector<headless::Command> commands;
    std::string error;
    EXPECT_TRUE(headless::ParseScript(recording, commands, error)) << error;
    return commands.empty() ? 0 : commands.back().at;
}

struct Watched {
    Outcome outcome;
    Millis real_ms = 0;  // the screen's time the replay took
    std::vector<std::string> told;
    std::size_t out_when_ended = 0;  // on the display when the end was told
    std::vector<int> tones;
    int waits = 0;
};

Watched Watch(const std::string& recording, std::vector<std::pair<Millis, Event>> keys) {
    std::string error;
    const auto args = record::ParseArgs(std::string_view(recording).substr(0, recording.find('\n')), error);
    EXPECT_TRUE(args && args->seed) << error;
    std::vector<headless::Command> commands;
    EXPECT_TRUE(headless::ParseScript(recording, commands, error)) << error;
    Watched w;
    Screen screen(std::move(keys));
    host::Replay replay(screen,
                        [commands = std::move(commands), next = std::size_t{0}](headless::Command& c) mutable {
                            if (next == commands.size()) return false;
                            c = commands[next++];
                            return true;
                        },
                        [&w, &screen](const std::string& words) {
                            w.told.push_back(words);
                            if (words == "replay ended") w.out_when_ended = screen.out;
                        });
    w.outcome = RunOn(replay, args->params, *args->seed, nullptr);
    replay.hold();  // as the program does once the run is over
    w.real_ms = screen.real_ms();
    w.tones = screen.tones;
    w.waits = screen.waits;
    return w;
}

TEST(Replay, WhatTheViewerDoesChangesNothingOfTheRun) {
    const std::string recording = Recording();
    const Outcome headless = Replay(recording);
    ASSERT_GT(headless.film.frames.size(), 100u) << "the run ended early";
    const Millis length = End(recording);

    const Event plus = Down(0x0D, '=');
    const Event minus = Down(0x0C, '-');
    const Event space = Down(KeySpace, ' ');
    const struct {
        const char* what;
        std::vector<std::pair<Millis, Event>> keys;
        Millis shortest, longest;  // the screen's time, ms
        std::vector<std::string> told;
    } cases[] = {
        {"nothing", {}, length, length + 60, {"replay", "replay ended"}},
        {"the game's keys typed: the menu's, steering, Enter, a focus lost",
         {{7000, Down(0x1C, 13)}, {7645, Down(0x19, 'p')}, {7700, Down(0x13, 'r')}, {8000, Down(0x48)},
          {8100, backend::key_up(0x48)}, {8500, Down(0x52)}, {9000, backend::focus_lost()}, {9400, Down(0x11, 'w')},
          {10000, Down(0x1E, 'a')}},
         length, length + 60, {"replay", "replay ended"}},
        {"paused twice, one pause in a wait for a key, one in a game",
         {{2000, space}, {5000, space}, {9000, space}, {9100, Down(0x11, 'w')}, {12000, space}},
         length + 6000, length + 6100, {"replay", "replay (paused)", "replay", "replay (paused)", "replay", "replay ended"}},
        {"at 8x, then 1/2x",
         {{1000, plus}, {1001, plus}, {1002, plus}, {1500, minus}, {1501, minus}, {1502, minus}, {1503, minus}},
         1500 + (length - 5000) * 2, 1500 + (length - 5000) * 2 + 400,
         {"replay", "replay at 2x", "replay at 4x", "replay at 8x", "replay at 4x", "replay at 2x", "replay",
          "replay at 1/2x", "replay ended"}},
        {"at the fastest, and slower than the slowest stays the slowest",
         {{100, plus}, {100, plus}, {100, plus}, {100, plus}, {100, plus}, {100, plus}},
         100 + (length - 100) / 16, 100 + (length - 100) / 16 + 80, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The viewer closes the window a while after the end.
        auto keys = c.keys;
        const Watched w = Watch(recording, keys);
        ExpectSameRun(headless, w.outcome);
        EXPECT_GE(w.real_ms, c.shortest);
        EXPECT_LE(w.real_ms, c.longest);
        if (!c.told.empty()) {
            EXPECT_EQ(w.told, c.told);
        }
        // A pause is silent, and so is the end.
        EXPECT_EQ(w.tones.back(), 0);
        EXPECT_EQ(w.out_when_ended, headless.film.frames.back().second);
    }
}

// A recording that ends while the program waits for a key, on a picture
// drawn after its last sleep: "replay ended" is told with that picture on
// the display, not the one before it.
TEST(Replay, TheEndIsToldWithTheLastPictureOnTheDisplay) {
    const std::string recording = Recording(R"(
wait 7540
press Enter
release Enter
wait 100
type s
wait 50
type x
wait 50
press Enter
release Enter
press D
wait 100
release D
wait 1500
type x
wait 50
)");
    const Outcome headless = Replay(recording);
    ASSERT_GT(headless.film.frames.size(), 100u) << "the run ended early";
    const Watched w = Watch(recording, {{End(recording) + 3000, Down(KeyEsc, 27)}});
    ExpectSameRun(headless, w.outcome);
    ASSERT_EQ(w.told.back(), "replay ended");
    EXPECT_EQ(w.out_when_ended, headless.film.frames.back().second);
}

// The end of a recording leaves the last picture until the viewer goes,
// by closing the window or by Esc; Esc or a close before it ends the run
// there.
TEST(Replay, TheEndWaitsForTheViewerAndEscLeavesAtAnyTime) {
    const std::string recording = Recording();
    const Outcome headless = Replay(recording);
    const Millis length = End(recording);

    const Watched held = Watch(recording, {{length + 5000, Down(KeySpace, ' ')}, {length + 9000, Down(KeyEsc, 27)}});
    ExpectSameRun(headless, held.outcome);
    EXPECT_GE(held.real_ms, length + 9000);
    EXPECT_EQ(held.told.back(), "replay ended");

    // A run that ended by itself, by Esc at the winner screen, holds its
    // last picture too.
    const std::string escaped = Recording(std::string(kGames.substr(0, kGames.find("type x\nwait 50\ntype p"))) +
                                          "wait 3000\ntype x\nwait 100\npress Esc\nwait 1000\n");
    ASSERT_EQ(escaped.substr(escaped.size() - 11), "press 0x01\n") << "the run did not end by Esc";
    const Outcome by_itself = Replay(escaped);
    const Watched ended = Watch(escaped, {{End(escaped) + 4000, Down(KeyEsc, 27)}});
    ExpectSameRun(by_itself, ended.outcome);
    EXPECT_GE(ended.real_ms, End(escaped) + 4000);
    EXPECT_EQ(ended.told.back(), "replay ended");

    for (const Event leave : {Down(KeyEsc, 27), backend::quit_event()}) {
        const Watched left = Watch(recording, {{9000, leave}});
        EXPECT_EQ(left.outcome.code, 0);
        EXPECT_LT(left.outcome.film.frames.size(), headless.film.frames.size());
        EXPECT_LE(left.outcome.film.frames.back().first, 9000u + 50);
        ASSERT_FALSE(left.outcome.film.frames.empty());
        // What it showed until then is the run's.
        for (std::size_t i = 0; i < left.outcome.film.frames.size(); ++i)
            ASSERT_EQ(left.outcome.film.frames[i], headless.film.frames[i]) << "picture " << i;
    }
}

}  // namespace
