// A machine that plays ahead of the stream in a game, against the host's
// real merge and another player whose messages come late by a lag that
// varies: whatever it predicted and played again, the ticks it leaves the
// game with are the ticks of a lockstep run of the same stream, each key
// taken by the tick that ends first at or after its stamp. A small game of
// the test's own stands in for the arena: it lists what each tick took, and
// it ends at a crash that a key of the other player's, if it came in time,
// steers away from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "key_queue.h"
#include "lockstep.h"
#include "net_backend.h"

namespace {

using backend::Event;
using backend::EventType;
using backend::Millis;

constexpr Millis kTick = 10;
constexpr std::uint8_t kTurn = 0x20;  // the other player's key that steers away from the crash
constexpr std::uint8_t kStop = 0x2D;  // ... and one that crashes at once

// What a tick took: program time, type, code, repeat.
struct Took {
    Millis at;
    std::uint8_t type, code;
    bool repeat;
    bool operator==(const Took&) const = default;
};

std::string Show(const std::vector<Took>& list) {
    std::string s;
    static const char* const kinds[] = {" down ", " up ", " focus ", " end ", " pad "};
    for (const Took& t : list) s += std::to_string(t.at) + kinds[t.type] + std::to_string(t.code) + (t.repeat ? "r" : "") + "\n";
    return s;
}

// The small game: ends after `last` ticks, at tick `crash` unless the turn
// was taken before it, or at the tick that takes the stop.
struct Game {
    int ticks = 0;
    bool turned = false;
    bool stopped = false;
    bool ended = false;  // the host's end came
    std::vector<Took> took;
    int crash = 0, last = 0;

    void Take(Millis now, const Event& ev) {
        took.push_back({now, static_cast<std::uint8_t>(ev.type), ev.code, ev.repeat});
        if (ev.type == EventType::KeyDown && ev.code == kTurn) turned = true;
        if (ev.type == EventType::KeyDown && ev.code == kStop) stopped = true;
        if (ev.type == EventType::Quit) ended = true;
    }
    bool GoingOn() const { return !ended && !stopped && ticks < last && !(ticks >= crash && !turned); }
    void Save(std::vector<std::uint8_t>& out) const {
        out.resize(2 * sizeof(int) + took.size() * sizeof(Took));
        std::memcpy(out.data(), &ticks, sizeof(int));
        const int t = (turned ? 1 : 0) | (ended ? 2 : 0) | (stopped ? 4 : 0);
        std::memcpy(out.data() + sizeof(int), &t, sizeof(int));
        if (!took.empty()) std::memcpy(out.data() + 2 * sizeof(int), took.data(), took.size() * sizeof(Took));
    }
    void Load(const std::vector<std::uint8_t>& in) {
        int t = 0;
        std::memcpy(&ticks, in.data(), sizeof(int));
        std::memcpy(&t, in.data() + sizeof(int), sizeof(int));
        turned = (t & 1) != 0;
        ended = (t & 2) != 0;
        stopped = (t & 4) != 0;
        took.resize((in.size() - 2 * sizeof(int)) / sizeof(Took));
        if (!took.empty()) std::memcpy(took.data(), in.data() + 2 * sizeof(int), took.size() * sizeof(Took));
    }
};

// A tick's look at the input stops at a press, as the game's look for a
// character does: what else was due waits for the next tick.
bool Stops(const Event& ev) { return (ev.type == EventType::KeyDown && !ev.repeat) || ev.type == EventType::Quit; }

// The same game in lockstep, from the stream as the host finalised it.
Game Lockstep(const std::vector<net::Stamped>& stream, Millis from, int crash, int last) {
    Game g;
    g.crash = crash;
    g.last = last;
    std::size_t next = 0;
    while (next < stream.size() && stream[next].at <= from) ++next;
    Millis now = from;
    do {
        now += kTick;
        while (next < stream.size() && stream[next].at <= now) {
            const Event& ev = stream[next++].ev;
            g.Take(now, ev);
            if (ev.type == EventType::Quit) return g;
            if (Stops(ev)) break;
        }
        ++g.ticks;
    } while (g.GoingOn());
    return g;
}

// The world of one run: the time that has passed (a sleep of the machine
// lasts to its end, its waits for the others take a millisecond each and
// are caught up afterwards), the host's merge, and the other player's keys
// and horizons, which reach the merge `lag` ms after the other sent them.
// The machine under test is the host (its messages reach the merge at
// once) or a joiner, whose messages take `up` to the host and the stream
// `down` back.
struct World {
    explicit World(bool joiner) : machine(joiner ? seq.add(2) : net::Sequencer::kHost),
                                  other(joiner ? net::Sequencer::kHost : seq.add(2)) {}
    Millis clock = 0;
    net::Sequencer seq{1};
    int machine, other;
    std::vector<net::Stamped> other_keys;  // by stamp
    std::size_t keys_sent = 0;
    Millis delay = 10;
    std::mt19937 lags;
    int lag_least = 0, lag_most = 120;
    Millis up = 0, down = 0;
    Millis horizon_at = 0;   // the other's next horizon, on the grid
    Millis arrives = 0;      // when that one reaches the host
    // Keys forwarded that no machine sent, with when they come.
    std::vector<std::pair<Millis, net::Hinted>> junk;
};

class Machine final : public backend::Backend {
public:
    Machine(World& w, std::vector<net::Stamped> keys) : w_(w), keys_(std::move(keys)) {}
    void show(const backend::Screen&) override {}
    Millis now() override { return now_; }
    void sleep_until(Millis t) override {
        now_ = std::max(now_, t);
        w_.clock = std::max(w_.clock, t);
    }
    bool poll_event(Event& ev) override { return keys_.take(now_, ev); }
    Event wait_event() override { return backend::quit_event(); }
    void sound(int) override {}
    std::optional<Millis> due() const { return keys_.due(); }

private:
    World& w_;
    KeyQueue keys_;
    Millis now_ = 0;
};

class TestLink final : public net::Link {
public:
    explicit TestLink(World& w) : w_(w) {}
    void send_input(Millis at, const Event& ev) override { out_.push_back({w_.clock, at, ev, false}); }
    void send_horizon(Millis upto) override { out_.push_back({w_.clock, upto, {}, true}); }
    void send_live(Millis) override {}
    void send_digest(std::uint32_t, Millis, std::uint64_t) override {}
    void close() override {}
    void receive() override {
        if (!started_) {
            w_.seq.start();
            inbox().start(w_.delay, w_.delay, 250);
            started_ = true;
        }
        // Messages come at any moment, between two looks of one wait as
        // much as between waits.
        w_.clock += std::uniform_int_distribution<int>(0, 1)(w_.lags);
        for (; sent_ < out_.size() && out_[sent_].when + w_.up <= w_.clock; ++sent_) {
            const Out& o = out_[sent_];
            if (o.horizon) w_.seq.horizon(w_.machine, o.at);
            else w_.seq.input(w_.machine, o.at, o.ev);
        }
        // The other's messages that have come by now, each horizon after
        // the keys it covers.
        while (w_.arrives <= w_.clock) {
            for (; w_.keys_sent < w_.other_keys.size() && w_.other_keys[w_.keys_sent].at <= w_.horizon_at;
                 ++w_.keys_sent) {
                const auto& k = w_.other_keys[w_.keys_sent];
                ASSERT_TRUE(w_.seq.input(w_.other, k.at, k.ev));
            }
            ASSERT_TRUE(w_.seq.horizon(w_.other, w_.horizon_at));
            w_.horizon_at += net::kHorizonStep;
            const Millis lag = std::uniform_int_distribution<int>(w_.lag_least, w_.lag_most)(w_.lags);
            w_.arrives = std::max(w_.arrives, w_.horizon_at - w_.delay + lag);
        }
        // The other's keys as the merge took them, forwarded at once (and
        // before the stream that finalises them); and made-up ones.
        for (const auto& f : w_.seq.take_forwarded()) {
            if (f.id != w_.machine) hints_.push_back({w_.clock + w_.down, f.hint});
        }
        for (; junk_ < w_.junk.size() && w_.junk[junk_].first <= w_.clock; ++junk_)
            hints_.push_back({w_.clock, w_.junk[junk_].second});
        for (; hinted_ < hints_.size() && hints_[hinted_].first <= w_.clock; ++hinted_)
            inbox().hint({hints_[hinted_].second});
        stream_.push_back({w_.clock + w_.down, w_.seq.take_new(), w_.seq.final()});
        for (; come_ < stream_.size() && stream_[come_].when <= w_.clock; ++come_)
            inbox().add(std::move(stream_[come_].events), stream_[come_].final);
    }
    // Time passes while the machine waits.
    void wait(std::chrono::milliseconds) override { ++w_.clock; }

private:
    struct Out {
        Millis when, at;
        Event ev;
        bool horizon;
    };
    struct Chunk {
        Millis when;
        std::vector<net::Stamped> events;
        Millis final;
    };
    World& w_;
    bool started_ = false;
    std::vector<Out> out_;
    std::size_t sent_ = 0;
    std::vector<Chunk> stream_;
    std::size_t come_ = 0;
    std::vector<std::pair<Millis, net::Hinted>> hints_;
    std::size_t hinted_ = 0, junk_ = 0;
};

// Random presses and releases of a few keys shared by both keyboards.
std::vector<net::Stamped> Keys(std::mt19937& rng, Millis from, Millis to, int count) {
    static constexpr std::uint8_t codes[] = {0x1E, 0x1F, 0x39, 0x48};
    std::vector<Millis> times;
    for (int i = 0; i < count; ++i) times.push_back(std::uniform_int_distribution<Millis>(from, to)(rng));
    std::sort(times.begin(), times.end());
    std::vector<net::Stamped> out;
    bool held[4] = {};
    for (const Millis t : times) {
        const int k = std::uniform_int_distribution<int>(0, 3)(rng);
        out.push_back({t, held[k] ? backend::key_up(codes[k]) : backend::key_down(codes[k], 0)});
        held[k] = !held[k];
    }
    return out;
}

struct Halted {};

struct Outcome {
    Game played, lockstep;
    int rollbacks = 0, undone = 0;
    bool left_final = true;  // the game was final where the machine left it
    // The tick that first played the other's turn, the final time of the
    // merge then, and the time that had passed.
    std::optional<Millis> turned_at, final_then, shown_at;
};

// A run: the machine under test as the host or a joiner, the other's keys
// and this machine's, the game's crash and last tick, the lags.
struct Plan {
    bool joiner = false;
    unsigned lags = 1;
    int lag_least = 0, lag_most = 120;
    Millis up = 0, down = 0;
    int crash = 1000, last = 60;
    std::vector<net::Stamped> other, own;
    bool hints = false;  // the merge forwards the other's keys
    std::vector<std::pair<Millis, net::Hinted>> junk;
};

constexpr Millis kFrom = 1000;  // the game's first tick starts here

void ByTime(std::vector<net::Stamped>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const net::Stamped& a, const net::Stamped& b) { return a.at < b.at; });
}

Outcome Play(Plan setup) {
    World w(setup.joiner);
    w.lags.seed(setup.lags);
    w.lag_least = setup.lag_least;
    w.lag_most = setup.lag_most;
    w.up = setup.up;
    w.down = setup.down;
    w.other_keys = std::move(setup.other);
    w.seq.forward(setup.hints);
    w.junk = std::move(setup.junk);
    Machine inner(w, std::move(setup.own));
    TestLink link(w);
    net::Config config;
    config.host = !setup.joiner;
    config.seat = setup.joiner ? 2 : 1;
    config.virtual_clock = true;
    config.next_due = [&inner] { return inner.due(); };
    Outcome run;
    {
        net::NetBackend machine(inner, link, config);
        // In lockstep up to the game, whose ticks then start at kFrom.
        machine.sleep_until(kFrom);
        Event ev;
        while (machine.poll_event(ev)) {
        }
        Game& g = run.played;
        g.crash = setup.crash;
        g.last = setup.last;
        try {
            machine.run_ticks({.tick =
                                   [&] {
                                       machine.sleep_until(machine.now() + kTick);
                                       Event e;
                                       while (machine.poll_event(e)) {
                                           g.Take(machine.now(), e);
                                           // The run ends at once, as the game's does.
                                           if (e.type == EventType::Quit) throw Halted{};
                                           if (Stops(e)) break;
                                       }
                                       ++g.ticks;
                                       if (g.turned && !run.turned_at) {
                                           run.turned_at = machine.now();
                                           run.final_then = w.seq.final();
                                           run.shown_at = w.clock;
                                       }
                                   },
                               .going_on = [&] { return g.GoingOn(); },
                               .save = [&](std::vector<std::uint8_t>& out) { g.Save(out); },
                               .load = [&](const std::vector<std::uint8_t>& in) { g.Load(in); }});
            run.left_final = w.seq.ended() || w.seq.final() >= machine.now();
        } catch (const Halted&) {
        }
        run.rollbacks = machine.rollbacks();
        run.undone = machine.undone();
        // The stream up to the game's end, finalised.
        machine.sleep_until(machine.now() + 500);
    }
    run.lockstep = Lockstep(w.seq.history(), kFrom, setup.crash, setup.last);
    return run;
}

// Random keys on both machines, random lags; the other steers away from the
// crash a few ms before its tick, in some runs too late; in some it stops
// the game at once, in some the host ends the run.
Plan Random(unsigned seed, bool joiner) {
    std::mt19937 rng(seed);
    Plan s;
    s.joiner = joiner;
    s.lags = seed * 7919u + 1;
    s.lag_most = std::uniform_int_distribution<int>(0, 150)(rng);
    if (joiner) {
        s.up = std::uniform_int_distribution<Millis>(0, 60)(rng);
        s.down = std::uniform_int_distribution<Millis>(0, 60)(rng);
    }
    s.crash = std::uniform_int_distribution<int>(5, 30)(rng);
    s.last = 60;
    s.other = Keys(rng, kFrom - 200, kFrom + s.last * kTick, 12);
    const Millis turn = kFrom + static_cast<Millis>(s.crash) * kTick - std::uniform_int_distribution<Millis>(0, 25)(rng);
    s.other.push_back({turn, backend::key_down(kTurn, 'd')});
    s.other.push_back({turn + 30, backend::key_up(kTurn)});
    if (seed % 3 == 1) {
        const Millis stop = std::uniform_int_distribution<Millis>(kFrom, kFrom + s.last * kTick)(rng);
        s.other.push_back({stop, backend::key_down(kStop, 'z')});
    }
    ByTime(s.other);
    s.own = Keys(rng, kFrom - 100, kFrom + s.last * kTick, 10);
    if (seed % 4 == 0) {
        auto& keys = joiner ? s.other : s.own;
        keys.push_back({std::uniform_int_distribution<Millis>(kFrom, kFrom + 40 * kTick)(rng), backend::quit_event()});
        ByTime(keys);
        // Nothing after the host's end.
        if (joiner) {
            while (s.other.back().ev.type != EventType::Quit) s.other.pop_back();
        }
    }
    // Most runs forward the other's keys ahead of the stream; some forward
    // made-up ones too: any seat, any stamp, the game's own keys among them.
    s.hints = seed % 3 != 2;
    if (seed % 5 == 0) {
        static constexpr std::uint8_t codes[] = {kTurn, kStop, 0x1E, 0x39};
        auto any = [&rng](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
        for (int i = 0; i < 8; ++i) {
            net::Hinted h;
            h.seat = static_cast<std::uint8_t>(any(1, 3));
            h.key.at = kFrom + any(-300, 800);
            const std::uint8_t code = codes[any(0, 3)];
            switch (any(0, 3)) {
                case 0: h.key.ev = backend::key_down(code, 0); break;
                case 1: h.key.ev = backend::key_up(code); break;
                case 2: h.key.ev = backend::focus_lost(); break;
                default: h.key.ev = backend::pad_event(h.seat, static_cast<std::uint8_t>(any(1, 6)), any(0, 1) == 1);
            }
            s.junk.push_back({kFrom + any(-200, 700), h});
        }
        std::stable_sort(s.junk.begin(), s.junk.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return s;
}

TEST(Ahead, WhatTheTicksTookIsWhatLockstepTakesWhateverCameLate) {
    int rolled = 0, undone = 0, ended = 0, stopped = 0;
    for (unsigned seed = 1; seed <= 600; ++seed) {
        const bool joiner = seed % 2 == 0;
        const Outcome run = Play(Random(seed / 2, joiner));
        const char* who = joiner ? "joiner" : "host";
        ASSERT_EQ(Show(run.played.took), Show(run.lockstep.took)) << who << ", seed " << seed / 2;
        ASSERT_EQ(run.played.ticks, run.lockstep.ticks) << who << ", seed " << seed / 2;
        // No machine leaves a game before the stream has its last tick.
        ASSERT_TRUE(run.left_final) << who << ", seed " << seed / 2;
        rolled += run.rollbacks > 0;
        undone += run.undone > 0;
        ended += run.played.ended;
        stopped += run.played.stopped;
    }
    // The runs did go back; some predicted a crash that the turn undid, some
    // a game on that the stop ended, in some the host ended the run.
    EXPECT_GT(rolled, 200);
    EXPECT_GT(undone, 20);
    EXPECT_GT(stopped, 100);
    EXPECT_GT(ended, 40);
}

TEST(Ahead, AKeyReleasedHereWhileAnotherMachineHoldsItIsNoReleaseAheadOfTheStream) {
    // The other player holds Space through the game; this machine (a joiner
    // whose own keys take 30 ms each way) taps it twice meanwhile, and the
    // taps are all it does. Ahead of the stream they are played as the host
    // merges them: a press that only repeats, and no release, so nothing
    // has to be played again. A key nobody else holds goes up as it should.
    for (const bool held_elsewhere : {true, false}) {
        Plan s;
        s.joiner = true;
        s.lag_least = s.lag_most = 40;
        s.up = s.down = 30;
        s.last = 40;
        if (held_elsewhere) {
            s.other = {{kFrom - 300, backend::key_down(0x39, ' ')}, {kFrom + 2000, backend::key_up(0x39)}};
        }
        for (const Millis at : {Millis{1100}, Millis{1250}}) {
            s.own.push_back({at, backend::key_down(0x39, ' ')});
            s.own.push_back({at + 50, backend::key_up(0x39)});
        }
        const Outcome run = Play(s);
        EXPECT_EQ(Show(run.played.took), Show(run.lockstep.took));
        EXPECT_EQ(run.rollbacks, 0) << (held_elsewhere ? "held elsewhere" : "held here only");
        const auto ups = std::count_if(run.played.took.begin(), run.played.took.end(),
                                       [](const Took& t) { return t.type == static_cast<std::uint8_t>(EventType::KeyUp); });
        EXPECT_EQ(ups, held_elsewhere ? 0 : 2);
    }
}

TEST(Ahead, AnotherMachinesKeyForwardedShowsBeforeItIsFinalAndMadeUpOnesChangeNothing) {
    // A joiner whose messages take 80 ms to the host and the host's 40 ms
    // back; the host turns at 1100, and the joiner's script promises past
    // it at 1080 (its next key). Forwarded as the merge takes it, the turn
    // comes 30 ms after its stamp, long before the joiner's horizon past it
    // has reached the merge: the joiner plays it while it is not final
    // anywhere. Without the forwarding it shows only once final.
    constexpr Millis kAt = kFrom + 100;
    auto plan = [](bool hints) {
        Plan s;
        s.joiner = true;
        s.lag_least = s.lag_most = 0;
        s.up = 80;
        s.down = 40;
        s.last = 40;
        s.other = {{kAt, backend::key_down(kTurn, 'd')}, {kAt + 30, backend::key_up(kTurn)}};
        s.own = {{kAt - 20, backend::key_down(0x1E, 'a')}, {kFrom + 300, backend::key_up(0x1E)}};
        s.hints = hints;
        return s;
    };
    for (const bool hints : {true, false}) {
        const Outcome run = Play(plan(hints));
        EXPECT_EQ(Show(run.played.took), Show(run.lockstep.took));
        ASSERT_TRUE(run.turned_at);
        EXPECT_GE(*run.turned_at, kAt);
        if (hints) {
            EXPECT_LT(*run.final_then, kAt) << "shown at " << *run.shown_at;
            EXPECT_LE(*run.shown_at, kAt + 50);
        } else {
            EXPECT_GE(*run.final_then, kAt);
        }
    }
    // Keys forwarded that nobody pressed, or wrongly: a stop of the host's
    // seat (shown, then undone), a turn of this machine's own seat, keys
    // stamped inside what is final, going back, far ahead, and a flood.
    Plan s = plan(true);
    auto hint = [](std::uint8_t seat, Millis at, Event ev) { return net::Hinted{seat, {at, ev}}; };
    s.junk = {{kFrom + 20, hint(1, kFrom + 40, backend::key_down(kStop, 'z'))},
              {kFrom + 30, hint(2, kFrom + 50, backend::key_down(kTurn, 'd'))},
              {kFrom + 200, hint(1, kFrom + 10, backend::key_down(kStop, 'z'))},
              {kFrom + 210, hint(3, kFrom + 9000, backend::key_down(kStop, 'z'))},
              {kFrom + 220, hint(1, kFrom + 30, backend::key_down(kStop, 'z'))}};
    for (int i = 0; i < 400; ++i) s.junk.push_back({kFrom + 230, hint(3, kFrom + 240 + i, backend::key_down(0x1E, 'a'))});
    const Outcome run = Play(s);
    EXPECT_EQ(Show(run.played.took), Show(run.lockstep.took));
    EXPECT_EQ(run.played.ticks, 40);
    EXPECT_GE(run.undone, 1);
}

}  // namespace
