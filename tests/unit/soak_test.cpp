// Soak: many matches with random keys for every player and random menu
// commands, checked for what must always hold. Seeds are fixed, so a failure
// repeats; the seed is in the failure message.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "filming.h"
#include "harness.h"
#include "keymap.h"
#include "scan.h"

namespace {

// Lit means any colour: dots and barriers may repaint frame pixels in a
// rider's colour, and that still stops every rider.
std::string FrameGap() {
    for (int x = 0; x < ScreenWidth; ++x)
        for (int y : {0, ScreenHeight - 1})
            if (GetPixel(x, y) == 0) return "frame open at " + std::to_string(x) + "," + std::to_string(y);
    for (int y = 0; y < ScreenHeight; ++y)
        for (int x : {0, ScreenWidth - 1})
            if (GetPixel(x, y) == 0) return "frame open at " + std::to_string(x) + "," + std::to_string(y);
    return {};
}

// The riders and `live` agree, and every riding rider is inside the frame.
std::string RidersWrong() {
    int riding = 0;
    for (int k = 1; k <= 3; ++k) {
        if (boom[k]) continue;
        ++riding;
        if (live >= 2 && k > player) return "rider " + std::to_string(k) + " rides in a game of " + std::to_string(player);
        const int x = dati[k][sx];
        const int y = dati[k][sy];
        if (x < 1 || x > ScreenWidth - 2 || y < 1 || y > ScreenHeight - 2)
            return "rider " + std::to_string(k) + " outside the frame at " + std::to_string(x) + "," + std::to_string(y);
    }
    if (riding != live) return "live " + std::to_string(live) + " but " + std::to_string(riding) + " riding";
    return {};
}

bool NameCharOk(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ';
}

// Names, key codes and options, which hold at every wait of a run. While
// a key is being redefined its slot is 0 until the key comes.
std::string SettingsWrong() {
    int unset = 0;
    for (int k = 1; k <= 3; ++k) {
        if (name[k].length() > 10) return "name " + std::to_string(k) + " too long";
        for (char ch : name[k].view())
            if (!NameCharOk(ch)) return "name " + std::to_string(k) + " has character " + std::to_string(ch);
        for (int r = 1; r <= 6; ++r) {
            if (dtas[k][r] == 0) ++unset;
            else if (dtas[k][r] < 1 || dtas[k][r] > 127) return "key code " + std::to_string(dtas[k][r]);
        }
    }
    if (unset > 1) return std::to_string(unset) + " keys unset at once";
    if (player != 2 && player != 3) return "player " + std::to_string(player);
    if (mode < 1 || mode > 2 || butt < 1 || butt > 2 || dots < 1 || dots > 2) return "an option out of range";
    if (chrg < 0 || chrg > 10) return "charges " + std::to_string(chrg);
    return {};
}

// The scoreboard as it must be: what the checker saw happen, game by game.
struct Scoreboard {
    int games = 0;  // games scored since the last clear
    std::array<int, 4> wins{};
    bool pending = false;  // a game has ended and is not yet scored
    int winner = 0;        // of the pending game; 0 for none

    std::string Matches() const {
        if (total != games) return "total " + std::to_string(total) + ", games " + std::to_string(games);
        for (int k = 1; k <= 3; ++k)
            if (dati[k][swins] != wins[k])
                return "wins of " + std::to_string(k) + ": " + std::to_string(dati[k][swins]) + ", won " + std::to_string(wins[k]);
        return {};
    }
};

// Passes every call on to a headless backend and checks the game's state at
// each of the program's waits. A fault, or a run past its time, ends the run.
class CheckingBackend final : public backend::Backend {
public:
    CheckingBackend(std::vector<headless::Command> script, backend::Millis budget)
        : inner_(std::move(script)), budget_(budget) {
        inner_.keep_dumps_in_memory(true);
    }
    void show(const backend::Screen& s) override { inner_.show(s); }
    backend::Millis now() override { return inner_.now(); }
    void sleep_until(backend::Millis t) override {
        // In a game every sleep is the start of a tick.
        if (live >= 2) Expect(FrameGap());
        Check();
        inner_.sleep_until(t);
    }
    bool poll_event(backend::Event& ev) override { return inner_.poll_event(ev); }
    backend::Event wait_event() override {
        Check();
        return inner_.wait_event();
    }
    void sound(int hz) override { inner_.sound(hz); }

    std::string fault;
    int games_ended = 0;
    // Checks at the end of the run: the one game that may still be unscored
    // is the one whose winner screen was never reached.
    void Finish() {
        if (!fault.empty()) return;
        if (!pending_clear_ && !board_.pending) Expect(board_.Matches());
    }

private:
    void Expect(const std::string& what) {
        if (what.empty() || !fault.empty()) return;
        fault = what + " at " + std::to_string(inner_.now()) + " ms";
        Halt(98);
    }
    void Check() {
        if (++waits == quit_at_wait) {
            quit_requested_at = inner_.now();
            backend::request_quit();
        }
        if (inner_.now() > budget_) {
            fault = "still running at " + std::to_string(inner_.now()) + " ms";
            Halt(97);
        }
        Expect(SettingsWrong());
        Expect(RidersWrong());
        // A game starts (live back to two or more) and ends (below two).
        if (live >= 2 && last_live_ < 2) {
            if (board_.pending) Expect("a game started before the last one was scored");
        }
        if (live < 2 && last_live_ >= 2) {
            board_.pending = true;
            board_.winner = 0;
            for (int k = 1; k <= 3; ++k)
                if (!boom[k]) board_.winner = k;
            ++games_ended;
        }
        last_live_ = live;
        // The scoreboard: cleared ('C' zeroes the wins one by one, then
        // the games), or one more game scored.
        if (total == 0 && board_.games != 0) {
            pending_clear_ = false;
            board_ = Scoreboard{};
        }
        if (total != board_.games) {
            if (total != board_.games + 1 || !board_.pending) {
                Expect("total went from " + std::to_string(board_.games) + " to " + std::to_string(total));
                return;
            }
            ++board_.games;
            board_.pending = false;
            if (board_.winner != 0) ++board_.wins[static_cast<std::size_t>(board_.winner)];
            Expect(board_.Matches());
        }
        int zeroed = 0;
        for (int k = 1; k <= 3; ++k) zeroed += dati[k][swins] == 0 && board_.wins[k] != 0;
        pending_clear_ = zeroed > 0;
    }

    headless::HeadlessBackend inner_;
    backend::Millis budget_;

public:
    // At this wait of the program (counting from 1) a quit is requested, as
    // a signal handler would; 0 for never.
    long quit_at_wait = 0;
    long waits = 0;
    backend::Millis quit_requested_at = 0;

private:
    int16 last_live_ = 0;
    Scoreboard board_;
    bool pending_clear_ = false;
};

// --- Random scripts -------------------------------------------------------

class ScriptWriter {
public:
    explicit ScriptWriter(std::uint32_t seed) : rng_(seed) {}
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    void Wait(int ms) {
        if (ms > 0) out_ << "wait " << ms << '\n';
        time_ += static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
    }
    void Press(int code) { out_ << "press 0x" << std::hex << code << std::dec << '\n'; }
    void Release(int code) { out_ << "release 0x" << std::hex << code << std::dec << '\n'; }
    void Tap(int code, int hold) {
        Press(code);
        Wait(hold);
        Release(code);
    }
    void Line(const std::string& s) { out_ << s << '\n'; }
    std::string Text() const { return out_.str(); }
    std::uint64_t Time() const { return time_; }

private:
    std::mt19937 rng_;
    std::ostringstream out_;
    std::uint64_t time_ = 0;
};

constexpr int kDefaultKeys[4][7] = {
    {},
    {0, 0x11, 0x20, 0x2D, 0x1E, 0x2A, 0x1D},
    {0, 0x48, 0x4D, 0x50, 0x4B, 0x52, 0x53},
    {0, 0x17, 0x26, 0x33, 0x24, 0x39, 0x53},
};

// Letters, digits, blank, and keys the name entry must refuse.
constexpr int kNameKeys[] = {0x1E, 0x30, 0x2E, 0x10, 0x2C, 0x02, 0x0B, 0x39, 0x0C, 0x33, 0x35, 0x1A, 0x29, 0x0F, 0x01};

void MenuOption(ScriptWriter& w) {
    constexpr int options[] = {0x19, 0x2E, 0x1E, 0x30, 0x20, 0x1F};  // P C A B D S
    w.Tap(options[w.Pick(0, 5)], w.Pick(0, 40));
    w.Wait(w.Pick(0, 60));
}

void Names(ScriptWriter& w) {
    w.Tap(0x31, 20);  // N
    for (int k = 0; k < 3; ++k) {
        const int n = w.Chance(0.2) ? 0 : w.Pick(1, 16);
        for (int i = 0; i < n; ++i) {
            if (w.Chance(0.15)) {
                w.Tap(0x0E, w.Pick(0, 30));  // Backspace
            } else {
                const bool shift = w.Chance(0.3);
                if (shift) w.Press(0x2A);
                w.Tap(kNameKeys[w.Pick(0, std::size(kNameKeys) - 1)], w.Pick(0, 20));
                if (shift) w.Release(0x2A);
            }
            w.Wait(w.Pick(0, 30));
        }
        w.Tap(0x1C, w.Pick(1, 40));  // Enter, held so the entry sees it
        w.Wait(w.Pick(0, 30));
    }
}

void Redefinition(ScriptWriter& w) {
    w.Tap(0x13, 20);  // R
    w.Wait(30);
    const int n = w.Pick(16, 24);
    for (int i = 0; i < n; ++i) {
        const int code = w.Pick(1, 127);
        if (w.Chance(0.2)) {
            // Two keys held together.
            const int other = w.Pick(1, 127);
            w.Press(other);
            w.Tap(code, w.Pick(1, 30));
            w.Release(other);
        } else {
            w.Tap(code, w.Pick(0, 30));
        }
        w.Wait(w.Pick(0, 40));
    }
}

void Play(ScriptWriter& w) {
    w.Tap(0x22, 10);  // G: not a command, so the game starts
    w.Wait(w.Pick(10, 100));
    w.Tap(0x39, 10);  // any key sets the riders off
    const int events = w.Pick(10, 300);
    for (int i = 0; i < events; ++i) {
        const int k = w.Pick(1, 3);
        const int code = w.Chance(0.1) ? w.Pick(1, 127) : kDefaultKeys[k][w.Pick(1, 6)];
        if (w.Chance(0.5)) w.Press(code); else w.Release(code);
        w.Wait(w.Pick(0, 60));
    }
    // Let the game end: computer pilots may ride long.
    w.Wait(w.Chance(0.3) ? w.Pick(5000, 60000) : w.Pick(0, 3000));
    w.Tap(0x39, 10);  // past the end of the game
    w.Wait(w.Pick(10, 200));
    if (w.Chance(0.1)) {
        w.Tap(0x01, 30);  // Esc at the winner screen ends the run
    } else {
        w.Tap(0x1C, 10);
    }
    w.Wait(w.Pick(10, 100));
}

std::string RandomScript(std::uint32_t seed, std::uint64_t& length) {
    ScriptWriter w(seed);
    w.Wait(kTitleAt + w.Pick(0, 200));
    w.Tap(0x1C, 10);
    w.Wait(50);
    const int segments = w.Pick(2, 10);
    for (int s = 0; s < segments; ++s) {
        switch (w.Pick(0, 9)) {
            case 0: case 1: case 2: MenuOption(w); break;
            case 3: Names(w); break;
            case 4: Redefinition(w); break;
            case 5: w.Tap(w.Pick(1, 127), w.Pick(0, 50)); w.Wait(w.Pick(0, 500)); break;
            default: Play(w); break;
        }
    }
    if (w.Chance(0.5)) {
        w.Wait(w.Pick(0, 2000));
        w.Line("close");
    }
    length = w.Time();
    return w.Text();
}

TEST(Soak, WholeRunsWithRandomKeysAndMenuCommands) {
    constexpr std::uint32_t kRuns = 300;
    const std::vector<std::vector<std::string>> delays = {{}, {"25"}, {"$19"}, {"0"}, {"x"}, {"1"}};
    int games = 0;
    for (std::uint32_t seed = 1; seed <= kRuns; ++seed) {
        std::uint64_t length = 0;
        const std::string text = RandomScript(seed, length);
        std::vector<headless::Command> commands;
        std::string error;
        ASSERT_TRUE(headless::ParseScript(text, commands, error)) << "seed " << seed << ": " << error;
        // Two hours of program time past the script is far more than any game takes.
        CheckingBackend back(std::move(commands), length + 2 * 3600 * 1000);
        ResetForRun(delays[seed % delays.size()], seed);
        live = 0;
        boom = {true, true, true, true};
        backend::install(&back);
        const int code = RunProgram();
        back.Finish();
        backend::install(nullptr);
        EXPECT_EQ(back.fault, "") << "seed " << seed;
        EXPECT_EQ(code, 0) << "seed " << seed;
        games += back.games_ended;
        if (!back.fault.empty()) break;
    }
    // The random scripts must really reach the games, not stall on a screen.
    EXPECT_GT(games, static_cast<int>(kRuns));
}

// The keys of a script as a desktop would bring them: each a few
// milliseconds late, so they fall anywhere between the program's waits.
std::vector<std::pair<backend::Millis, backend::Event>> AsDesktopEvents(const std::vector<headless::Command>& script,
                                                                        std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<backend::Millis, backend::Event>> events;
    HeldKeys down;
    backend::Millis late = 0;
    for (const auto& c : script) {
        late = std::max<backend::Millis>(late, c.at + std::uniform_int_distribution<backend::Millis>(0, 3)(rng));
        switch (c.kind) {
            case headless::Command::Kind::Press: {
                const char ch = c.ch >= 0 ? static_cast<char>(c.ch) : UsLayoutChar(c.code, ShiftHeld(down));
                events.emplace_back(late, backend::key_down(c.code, ch, down.test(c.code)));
                down.set(c.code);
                break;
            }
            case headless::Command::Kind::Release:
                events.emplace_back(late, backend::key_up(c.code));
                down.reset(c.code);
                break;
            case headless::Command::Kind::Close:
                events.emplace_back(late, backend::quit_event());
                break;
            default:
                break;
        }
    }
    return events;
}

// Whole random runs, each recorded and replayed from its recording, as
// `--record` and `--headless` do: the same pictures at the same program
// times, the same tones, the same end. Half of them are taken as a desktop
// takes its keys; the game's parameters have blanks, line ends and quotes.
TEST(Soak, RandomRunsReplayExactlyFromTheirRecordings) {
    const std::vector<std::vector<std::string>> params = {
        {}, {"25"}, {"$19"}, {"5 6"}, {"7\npress Esc"}, {"\"3\""}, {"1", "x y"}, {"0"}};
    int escapes = 0;
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::uint64_t length = 0;
        const std::string text = RandomScript(seed, length);
        std::vector<headless::Command> commands;
        std::string error;
        ASSERT_TRUE(headless::ParseScript(text, commands, error)) << error;
        std::ostringstream recording;
        Outcome original;
        if (seed % 2 == 0) {
            DesktopLike desk(AsDesktopEvents(commands, seed));
            original = RunOn(desk, params[seed % params.size()], seed, &recording);
        } else {
            headless::HeadlessBackend h(std::move(commands));
            h.keep_dumps_in_memory(true);
            original = RunOn(h, params[seed % params.size()], seed, &recording);
        }
        ASSERT_EQ(original.code, 0);
        escapes += !InGraphics();
        ExpectSameRun(original, Replay(recording.str()));
        if (HasFailure()) break;
    }
    // Some runs must end by Esc at the winner screen (the closing sparkle
    // back to text mode), not all by the keys running out.
    EXPECT_GT(escapes, 5);
}

// A quit requested from outside (SIGINT, SIGTERM) at any wait of a run, in
// any state, ends it as a closed window does, at once.
TEST(Soak, QuitRequestEndsTheRunAnywhere) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::uint64_t length = 0;
        const std::string text = RandomScript(seed, length);
        std::vector<headless::Command> commands;
        std::string error;
        ASSERT_TRUE(headless::ParseScript(text, commands, error)) << error;
        CheckingBackend back(std::move(commands), length + 2 * 3600 * 1000);
        back.quit_at_wait = 1 + static_cast<long>(seed * 7919 % 3000);
        ResetForRun({}, seed);
        live = 0;
        boom = {true, true, true, true};
        backend::install(&back);
        const int code = RunProgram();
        backend::install(nullptr);
        const bool requested = backend::quit_requested();
        backend::clear_quit_request();
        EXPECT_EQ(code, 0) << "seed " << seed;
        EXPECT_EQ(back.fault, "") << "seed " << seed;
        if (requested) {
            // Nothing more is waited for once the request is seen: at most
            // the sleep it came in is finished (150 ms is the longest).
            EXPECT_EQ(back.waits, back.quit_at_wait) << "seed " << seed;
            EXPECT_LE(back.now(), back.quit_requested_at + 150) << "seed " << seed;
        } else {
            EXPECT_LT(back.waits, back.quit_at_wait) << "seed " << seed;  // the run ended before
        }
    }
}

// The redefinition and the name entry on their own, each given random keys
// and then enough plain ones to finish: afterwards every key is set and
// every name fits.
TEST(Soak, RedefinitionAndNamesWithRandomKeys) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScriptWriter w(seed);
        for (int i = w.Pick(0, 40); i > 0; --i) {
            const int code = w.Pick(1, 127);
            if (w.Chance(0.3)) w.Press(code); else w.Tap(code, w.Pick(0, 20));
            w.Wait(w.Pick(0, 20));
        }
        for (int k = 1; k <= 127; ++k) w.Release(k);
        w.Wait(10);
        for (int i = 0; i < 18; ++i) {
            w.Tap(0x1E, 10);
            w.Wait(10);
        }
        // Three names of random keys, each ended by a held Enter.
        for (int k = 0; k < 3; ++k) {
            for (int i = w.Pick(0, 30); i > 0; --i) {
                w.Tap(w.Pick(0, 3) == 0 ? w.Pick(1, 127) : kNameKeys[w.Pick(0, std::size(kNameKeys) - 1)], w.Pick(0, 10));
                w.Wait(w.Pick(0, 10));
            }
            w.Release(0x1C);
            w.Wait(5);
            w.Tap(0x1C, 10);
            w.Wait(10);
        }
        std::vector<headless::Command> commands;
        std::string error;
        ASSERT_TRUE(headless::ParseScript(w.Text(), commands, error)) << error;
        headless::HeadlessBackend back(std::move(commands));
        back.keep_dumps_in_memory(true);
        ResetForRun({}, seed);
        backend::install(&back);
        std::int16_t d = 1, mo = 1;
        InitGraph(d, mo, "");
        Initvar();
        Tast_On();
        bool finished = false;
        try {
            Redefine();
            for (int k = 1; k <= 3; ++k)
                for (int r = 1; r <= 6; ++r) EXPECT_TRUE(dtas[k][r] >= 1 && dtas[k][r] <= 127) << k << "/" << r << ": " << dtas[k][r];
            NameEntry();
            finished = true;
        } catch (const ProgramEnd&) {
        }
        Tast_Off();
        backend::install(nullptr);
        // A random key may be Enter, which can end a name early; the keys
        // after the last name then run out harmlessly.
        EXPECT_TRUE(finished || back.now() >= w.Time()) << "ended at " << back.now();
        EXPECT_EQ(SettingsWrong(), "");
    }
}

// --- Ticks driven directly ------------------------------------------------

// Matches of several games: the game's procedures called in order, with
// random writes to the key table between ticks, as the keyboard interrupt
// would make them.
TEST(Soak, TicksWithRandomKeysKeepTheInvariants) {
    constexpr std::uint32_t kMatches = 300;
    constexpr int kTickLimit = 200000;
    for (std::uint32_t seed = 1; seed <= kMatches; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        Direct run;
        interpar();
        Initvar();
        Tast_On();
        SetFixedSeed(seed);
        Randomize();
        player = static_cast<int16>(pick(2, 3));
        mode = static_cast<int16>(pick(1, 2));
        butt = static_cast<int16>(pick(1, 2));
        dots = static_cast<int16>(pick(1, 2));
        chrg = static_cast<int16>(pick(0, 10));
        for (int k = 1; k <= 3; ++k) {
            if (pick(0, 3) == 0) name[k] = title1;  // the computer pilot
            if (pick(0, 3) == 0)
                for (int r = 1; r <= 6; ++r) dtas[k][r] = static_cast<int16>(pick(1, 127));
        }
        Scoreboard board;
        const int match_games = pick(1, 8);
        for (int g = 0; g < match_games; ++g) {
            GameSetup();
            int ticks = 0;
            bool ok = true;
            while (live >= 2 && ticks < kTickLimit) {
                const std::string wrong = FrameGap() + RidersWrong();
                if (!wrong.empty()) {
                    ADD_FAILURE() << "game " << g << " tick " << ticks << ": " << wrong;
                    ok = false;
                    break;
                }
                for (int n = pick(0, 3); n > 0; --n) {
                    const int k = pick(1, 3);
                    const auto code = pick(0, 9) == 0 ? pick(0, 127) : dtas[k][pick(1, 6)];
                    tasti[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(pick(0, 1));
                }
                GameTick();
                ++ticks;
            }
            if (!ok) break;
            ASSERT_LT(live, 2) << "game " << g << " still running after " << ticks << " ticks";
            EXPECT_EQ(RidersWrong(), "") << "game " << g;
            int winner = 0;
            for (int k = 1; k <= 3; ++k)
                if (!boom[k]) winner = k;
            ++board.games;
            if (winner != 0) ++board.wins[static_cast<std::size_t>(winner)];
            WinnerTable();
            ASSERT_EQ(board.Matches(), "") << "game " << g;
        }
        Tast_Off();
        if (HasFailure()) break;
    }
}

}  // namespace
