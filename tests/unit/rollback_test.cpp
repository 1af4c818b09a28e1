// The sync test: whole random games played tick by tick, and after every
// tick the run goes back 1..8 ticks, loads the state saved there and plays
// the same ticks again with the same keys. The state that comes out must be
// the straight run's, byte for byte; a snapshot that leaves a part out must
// be caught.
#include <gtest/gtest.h>

#include <cstddef>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "parts.h"
#include "platform.h"
#include "scan.h"
#include "state.h"

namespace {

// Which part of a run's bytes (SaveRun) an offset falls in.
std::string PartAt(std::size_t at) {
    if (at < sizeof(GameState)) return "the game's state";
    at -= sizeof(GameState);
    struct Part {
        const char* name;
        std::size_t from, size;
    };
    const Part parts_[] = {
        {"the random numbers", offsetof(PlatformParts, random), sizeof(RandomPart)},
        {"the drawing state", offsetof(PlatformParts, graph), sizeof(GraphPart)},
        {"the BIOS keyboard", offsetof(PlatformParts, bios), sizeof(BiosPart)},
        {"the held keys", offsetof(PlatformParts, held), sizeof(HeldPart)},
        {"the controllers", offsetof(PlatformParts, pads), sizeof(PadsPart)},
        {"the speaker", offsetof(PlatformParts, speaker), sizeof(SpeakerPart)},
        {"the event pump", offsetof(PlatformParts, pump), sizeof(PumpPart)},
        {"the adapter memory", offsetof(PlatformParts, video), sizeof(Video)},
    };
    for (const Part& part : parts_)
        if (at >= part.from && at < part.from + part.size) return part.name;
    return "past the end";
}

// A headless run whose game ticks are played twice over: once straight,
// then again from a tick 1..8 back, with the keys that the straight run took
// there at the same program times, without picture or sound. The run goes
// on from the state played again, as a machine that corrected itself does.
class Rewinding final : public backend::Backend {
public:
    using Load = std::function<void(const backend::TickLoop&, const RunState&)>;

    Rewinding(std::vector<headless::Command> script, std::uint32_t seed, Load load)
        : inner_(std::move(script)), rng_(seed), load_(std::move(load)) {
        inner_.keep_dumps_in_memory(true);
    }

    void show(const backend::Screen& s) override {
        if (!replaying_) inner_.show(s);
    }
    void show_now(const backend::Screen& s) override {
        if (!replaying_) inner_.show_now(s);
    }
    void sound(int hz) override {
        if (!replaying_) inner_.sound(hz);
    }
    backend::Millis now() override { return replaying_ ? clock_ : inner_.now(); }
    void sleep_until(backend::Millis t) override {
        if (replaying_) {
            clock_ = std::max(clock_, t);
        } else {
            inner_.sleep_until(t);
        }
    }
    bool poll_event(backend::Event& ev) override {
        if (replaying_) {
            if (next_ == taken_.size() || taken_[next_].at > clock_) return false;
            ev = taken_[next_++].ev;
            return true;
        }
        if (!inner_.poll_event(ev)) return false;
        if (in_ticks_) taken_.push_back({inner_.now(), ev});
        return true;
    }
    backend::Event wait_event() override { return inner_.wait_event(); }

    void run_ticks(const backend::TickLoop& loop) override {
        struct Saved {
            RunState state;
            backend::Millis at;
            std::size_t taken;
        };
        // The run before each of the last 8 ticks, the latest at tick % 8.
        std::array<Saved, 8> before;
        std::size_t tick = 0;
        taken_.clear();
        in_ticks_ = true;
        RunState straight;
        RunState again;
        do {
            Saved& s = before[tick % before.size()];
            loop.save(s.state);
            s.at = inner_.now();
            s.taken = taken_.size();
            ++tick;
            loop.tick();
            loop.save(straight);
            const auto back = std::uniform_int_distribution<std::size_t>(1, std::min(tick, before.size()))(rng_);
            const Saved& from = before[(tick - back) % before.size()];
            replaying_ = true;
            clock_ = from.at;
            next_ = from.taken;
            load_(loop, from.state);
            for (std::size_t i = 0; i < back; ++i) loop.tick();
            replaying_ = false;
            loop.save(again);
            ++rollbacks;
            if (mismatch.empty()) Compare(straight, again, back);
        } while (loop.going_on());
        in_ticks_ = false;
    }

    headless::HeadlessBackend& inner() { return inner_; }
    int ticks = 0;
    int rollbacks = 0;
    std::string mismatch;  // the first difference, empty if none

private:
    void Compare(const RunState& straight, const RunState& again, std::size_t back) {
        ++ticks;
        std::string what;
        if (clock_ != inner_.now()) {
            what = "the replay ended at " + std::to_string(clock_) + " ms";
        } else if (next_ != taken_.size()) {
            what = "the replay took " + std::to_string(next_) + " of " + std::to_string(taken_.size()) + " keys";
        } else if (again.size() != straight.size()) {
            what = "the state's size differs";
        } else if (again != straight) {
            // Every part that differs, each once.
            std::string last;
            for (std::size_t i = 0; i < straight.size(); ++i) {
                if (straight[i] == again[i] || PartAt(i) == last) continue;
                last = PartAt(i);
                what += (what.empty() ? "" : ", ") + last;
            }
            if (!what.empty()) what += " differ";
        }
        if (!what.empty())
            mismatch = "at " + std::to_string(inner_.now()) + " ms, " + std::to_string(back) + " ticks back: " + what;
    }

    struct Taken {
        backend::Millis at;
        backend::Event ev;
    };
    headless::HeadlessBackend inner_;
    std::mt19937 rng_;
    Load load_;
    std::vector<Taken> taken_;  // the keys the ticks of this game took
    bool in_ticks_ = false;
    bool replaying_ = false;
    backend::Millis clock_ = 0;
    std::size_t next_ = 0;
};

class Writer {
public:
    explicit Writer(std::uint32_t seed) : rng_(seed) {}
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    void Wait(int ms) {
        if (ms > 0) out_ << "wait " << ms << '\n';
    }
    void Press(int code) { out_ << "press 0x" << std::hex << code << std::dec << '\n'; }
    void Release(int code) { out_ << "release 0x" << std::hex << code << std::dec << '\n'; }
    void Tap(int code, int hold = 10) {
        Press(code);
        Wait(hold);
        Release(code);
        Wait(30);
    }
    void Line(const std::string& s) { out_ << s << '\n'; }
    std::string Text() const { return out_.str(); }

private:
    std::mt19937 rng_;
    std::ostringstream out_;
};

constexpr int kKeys[4][7] = {
    {},
    {0, 0x11, 0x20, 0x2D, 0x1E, 0x2A, 0x1D},
    {0, 0x48, 0x4D, 0x50, 0x4B, 0x52, 0x53},
    {0, 0x17, 0x26, 0x33, 0x24, 0x39, 0x53},
};

// A match of three riders in Turbo with dots and charges, some of them
// computer pilots (an empty name is the pilot's), and games of random keys:
// directions, speed and power moves held for a while, several at once.
std::string RandomMatch(std::uint32_t seed) {
    Writer w(seed);
    w.Wait(kTitleAt + w.Pick(0, 100));
    w.Tap(0x1C);  // past the title
    w.Tap(0x19);  // P: three players
    w.Tap(0x1E);  // A: Turbo
    w.Tap(0x20);  // D: dots
    if (w.Pick(0, 1) == 1) w.Tap(0x30);  // B: the other speed key mode
    for (int n = w.Pick(2, 10); n > 0; --n) w.Tap(0x1F);  // S: charges
    w.Tap(0x31);  // N: names
    const int human = w.Pick(1, 3);
    for (int k = 1; k <= 3; ++k) {
        if (k == human) w.Tap(0x23);  // H
        w.Tap(0x1C);
    }
    const int games = w.Pick(3, 4);
    for (int g = 0; g < games; ++g) {
        w.Tap(0x22);  // G: not a command, so the game starts
        w.Wait(w.Pick(10, 80));
        w.Tap(0x39);  // sets the riders off
        if (g == 1) w.Line("dump game.txt");
        for (int n = w.Pick(40, 200); n > 0; --n) {
            const int code = kKeys[w.Pick(1, 3)][w.Pick(1, 6)];
            if (w.Pick(0, 1) == 1) w.Press(code); else w.Release(code);
            w.Wait(w.Pick(0, 50));
        }
        for (int k = 1; k <= 3; ++k)
            for (int r = 1; r <= 6; ++r) w.Release(kKeys[k][r]);
        w.Wait(20000);  // the pilots may ride on
        w.Tap(0x39);
        w.Wait(100);
        w.Line("dump winner" + std::to_string(g) + ".txt");
        w.Tap(0x1C);
    }
    return w.Text();
}

struct Rewound {
    int code = -1;
    int ticks = 0;
    std::string mismatch;
    std::map<std::string, std::string> dumps;
    std::uint64_t digest = 0;
};

Rewound RunRewinding(const std::string& script, std::uint32_t seed, const Rewinding::Load& load, std::string pilot = {}) {
    std::vector<headless::Command> commands;
    std::string error;
    EXPECT_TRUE(headless::ParseScript(script, commands, error)) << error;
    Rewinding back(std::move(commands), seed, load);
    ResetForRun({}, seed, std::move(pilot));
    backend::install(&back);
    Rewound r;
    r.code = RunProgram();
    backend::install(nullptr);
    r.digest = StateDigest();
    r.ticks = back.ticks;
    r.mismatch = back.mismatch;
    r.dumps = back.inner().dumps();
    return r;
}

const Rewinding::Load kWhole = [](const backend::TickLoop& loop, const RunState& s) { loop.load(s); };

TEST(SyncTest, EveryTickPlayedAgainFromUpToEightBackIsTheStraightRun) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string script = RandomMatch(seed);
        const Rewound rewound = RunRewinding(script, seed, kWhole);
        EXPECT_EQ(rewound.mismatch, "");
        EXPECT_EQ(rewound.code, 0);
        // Whole games were played, each tick of them again.
        EXPECT_GT(rewound.ticks, 1000);
        // Played again or not, the run shows and ends the same.
        const std::uint64_t rewound_digest = rewound.digest;
        const RunResult plain = RunScript(script, {}, seed);
        EXPECT_EQ(plain.exit_code, rewound.code);
        EXPECT_EQ(plain.backend->dumps(), rewound.dumps);
        EXPECT_EQ(StateDigest(), rewound_digest);
        EXPECT_EQ(rewound.dumps.count("winner2.txt"), 1u);
        if (HasFailure()) break;
    }
}

// The pilot levels keep nothing of their own from a step to the next: their
// runs are played again as exactly.
TEST(SyncTest, RunsOfPilotLevelsPlayedAgainAreTheStraightRun) {
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string script = RandomMatch(seed);
        const Rewound rewound = RunRewinding(script, seed, kWhole, "3,1,2");
        EXPECT_EQ(rewound.mismatch, "");
        EXPECT_GT(rewound.ticks, 1000);
        const RunResult plain = RunScript(script, {}, seed, "3,1,2");
        EXPECT_EQ(plain.backend->dumps(), rewound.dumps);
        EXPECT_EQ(StateDigest(), rewound.digest);
        EXPECT_NE(plain.backend->dumps(), RunScript(script, {}, seed).backend->dumps()) << "the levels steered";
    }
}

// The negative controls: a snapshot without one of its parts. The part is
// left as the run has it now when the rest is loaded, and the sync test
// must see the difference.
TEST(SyncTest, ASnapshotWithoutOneOfItsPartsIsCaught) {
    struct Leaving {
        const char* part;
        std::function<void(const backend::TickLoop&, const RunState&)> load;
    };
    const Leaving cases[] = {
        {"the random numbers",
         [](const backend::TickLoop& loop, const RunState& s) {
             const RandomPart kept = parts.random;
             loop.load(s);
             parts.random = kept;
         }},
        {"the adapter memory",
         [](const backend::TickLoop& loop, const RunState& s) {
             const PixelStore kept = parts.video.pixels;
             loop.load(s);
             parts.video.pixels = kept;
         }},
        {"the game's state",
         [](const backend::TickLoop& loop, const RunState& s) {
             const GameState kept = game;
             loop.load(s);
             game = kept;
         }},
    };
    const std::string script = RandomMatch(3);
    for (const Leaving& leaving : cases) {
        SCOPED_TRACE(leaving.part);
        const Rewound rewound = RunRewinding(script, 3, leaving.load);
        EXPECT_NE(rewound.mismatch.find(leaving.part), std::string::npos) << rewound.mismatch;
    }
}

// The digest of a run takes every byte of it: a change anywhere in the
// game's state or the platform's parts changes it.
TEST(SyncTest, TheDigestSeesEveryPart) {
    Direct run;
    Initvar();
    SetFixedSeed(7);
    Randomize();
    RunState saved;
    SaveRun(saved);
    const std::uint64_t digest = StateDigest();
    const std::function<void()> changes[] = {
        [] { dati[3][scooldown] = 1; },
        [] { tasti[0x48] = 1; },
        [] { name[2] = "X"; },
        [] { static_cast<void>(Random()); },
        [] { PutPixel(319, 199, 2); },
        [] { SetColor(1); },
        [] { parts.held[0x1E] = 1; },
        [] { parts.pads[2][5] = 0x53; },
        [] { parts.bios.count = 1; },
        [] { parts.pump.held_back = true; },
        [] { Sound(440); },
        [] { GotoXY(5, 5); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        changes[i]();
        EXPECT_NE(StateDigest(), digest) << "change " << i;
        LoadRun(saved);
        EXPECT_EQ(StateDigest(), digest) << "change " << i << " loaded back";
    }
}

// The random numbers are word for word the standard library's mt19937.
TEST(SyncTest, TheRandomNumbersAreTheStandardTwisters) {
    for (std::uint64_t seed : {0ULL, 1ULL, 4242ULL, 86'399'999'999ULL}) {
        SetFixedSeed(seed);
        Randomize();
        std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)};
        std::mt19937 standard(seq);
        // Past two twists of the words.
        for (int i = 0; i < 1500; ++i) ASSERT_EQ(RandomBits(), standard()) << "seed " << seed << ", number " << i;
    }
    ResetPlatform();
    std::mt19937 fresh;
    EXPECT_EQ(RandomBits(), fresh());
}

}  // namespace
