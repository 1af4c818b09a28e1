// The host's merge: what becomes final when, in which order, and the rules
// of one keyboard across machines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lockstep.h"

namespace {

using net::Sequencer;
using backend::EventType;

backend::Event Down(std::uint8_t code, char ch = 'x') { return backend::key_down(code, ch); }
backend::Event Up(std::uint8_t code) { return backend::key_up(code); }
// The stream as text: "AT:d30" (down), "AT:r30" (repeat), "AT:u30", "AT:p2.5+"
// (pad player 2, role 5, down), "AT:quit".
std::string Text(const std::vector<net::Stamped>& events) {
    std::string out;
    for (const auto& s : events) {
        if (!out.empty()) out += ' ';
        out += std::to_string(s.at) + ':';
        switch (s.ev.type) {
            case EventType::KeyDown: out += (s.ev.repeat ? "r" : "d") + std::to_string(s.ev.code); break;
            case EventType::KeyUp: out += "u" + std::to_string(s.ev.code); break;
            case EventType::Pad:
                out += "p" + std::to_string(s.ev.player) + "." + std::to_string(s.ev.role) + (s.ev.down ? "+" : "-");
                break;
            case EventType::FocusLost: out += "focus"; break;
            case EventType::Quit: out += "quit"; break;
        }
    }
    return out;
}

TEST(Sequencer, EventsBecomeFinalAtTheLowestHorizonInStampOrder) {
    Sequencer seq(1);
    const int joiner = seq.add(2);
    seq.start();
    ASSERT_TRUE(seq.input(joiner, 50, Down(0x48)));
    ASSERT_TRUE(seq.input(Sequencer::kHost, 40, Down(0x11)));
    ASSERT_TRUE(seq.input(Sequencer::kHost, 50, Down(0x20)));
    EXPECT_EQ(seq.final(), 0u);
    EXPECT_EQ(Text(seq.take_new()), "");
    ASSERT_TRUE(seq.horizon(Sequencer::kHost, 100));
    EXPECT_EQ(seq.final(), 0u);  // the joiner has promised nothing yet
    ASSERT_TRUE(seq.horizon(joiner, 49));
    EXPECT_EQ(seq.final(), 49u);
    EXPECT_EQ(Text(seq.take_new()), "40:d17");
    ASSERT_TRUE(seq.horizon(joiner, 60));
    EXPECT_EQ(seq.final(), 60u);
    // Equal stamps in the order they came.
    EXPECT_EQ(Text(seq.take_new()), "50:d72 50:d32");
    EXPECT_EQ(Text(seq.history()), "40:d17 50:d72 50:d32");
}

TEST(Sequencer, NothingIsFinalBeforeTheStart) {
    Sequencer seq(1);
    const int joiner = seq.add(2);
    ASSERT_TRUE(seq.input(joiner, 5, Down(0x48)));
    ASSERT_TRUE(seq.horizon(joiner, 100));
    ASSERT_TRUE(seq.horizon(Sequencer::kHost, 100));
    EXPECT_EQ(seq.final(), 0u);
    EXPECT_EQ(Text(seq.take_new()), "");
    seq.start();
    EXPECT_EQ(seq.final(), 100u);
    EXPECT_EQ(Text(seq.take_new()), "5:d72");
}

TEST(Sequencer, OneKeyboardAcrossMachines) {
    Sequencer seq(1);
    const int a = seq.add(2);
    seq.start();
    // The host and the joiner hold Space; it is up only when both let go.
    seq.input(Sequencer::kHost, 10, Down(0x39, ' '));
    seq.input(a, 20, Down(0x39, ' '));
    seq.input(Sequencer::kHost, 30, Up(0x39));
    seq.input(a, 40, Up(0x39));
    // A release of a key the machine never pressed is nothing.
    seq.input(a, 45, Up(0x1E));
    // Focus lost on the host: its keys go up, the joiner's stay down.
    seq.input(Sequencer::kHost, 50, Down(0x11));
    seq.input(Sequencer::kHost, 50, Down(0x48));
    seq.input(a, 55, Down(0x48));
    seq.input(Sequencer::kHost, 60, backend::focus_lost());
    seq.horizon(Sequencer::kHost, 100);
    seq.horizon(a, 100);
    EXPECT_EQ(Text(seq.take_new()), "10:d57 20:r57 40:u57 50:d17 50:d72 55:r72 60:u17");
}

// The rule on its own, as a machine that predicts plays its own keys by it.
TEST(OneKeyboard, APressOfAKeyHeldAnywhereRepeatsAReleaseCountsOnceNoOneHoldsIt) {
    struct Case {
        const char* what;
        bool own_before, elsewhere;
        backend::Event ev;
        const char* played;  // as Text gives it at 0, "" for nothing
        bool own_after;
    };
    const Case cases[] = {
        {"press of a free key", false, false, Down(0x39), "0:d57", true},
        {"press of a key held elsewhere", false, true, Down(0x39), "0:r57", true},
        {"press of a key held here", true, false, Down(0x39), "0:r57", true},
        {"repeat of a free key", false, false, backend::key_down(0x39, ' ', true), "0:r57", true},
        {"release, no one else holds it", true, false, Up(0x39), "0:u57", false},
        {"release while held elsewhere", true, true, Up(0x39), "", false},
        {"release of a key not held here", false, false, Up(0x39), "", false},
        {"release of a key only held elsewhere", false, true, Up(0x39), "", false},
        {"a controller's role", false, true, backend::pad_event(2, 5, true), "0:p2.5+", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::bitset<128> own;
        own.set(0x39, c.own_before);
        const auto played = net::OneKeyboard(own, c.elsewhere, c.ev);
        EXPECT_EQ(played ? Text({{0, *played}}) : "", c.played);
        EXPECT_EQ(own.test(0x39), c.own_after);
    }
}

TEST(Sequencer, ControllersPlayTheSeatOfTheirMachineAndWatchersDoNotPlay) {
    Sequencer seq(1);
    const int a = seq.add(3);
    const int watcher = seq.add(0);
    seq.start();
    // What the machine thinks: its first controller.
    seq.input(a, 10, backend::pad_event(1, 5, true));
    ASSERT_TRUE(seq.input(watcher, 10, Down(0x1C, '\r')));
    seq.horizon(Sequencer::kHost, 50);
    seq.horizon(a, 50);
    // The watcher's horizon holds nothing back.
    EXPECT_EQ(seq.final(), 50u);
    EXPECT_EQ(Text(seq.take_new()), "10:p3.5+");
    // The joiner goes: its controller lets go as well.
    seq.leave(a);
    seq.horizon(Sequencer::kHost, 80);
    EXPECT_EQ(Text(seq.take_new()), "51:p3.5-");
    EXPECT_FALSE(seq.playing(a));
}

TEST(Sequencer, AMachineThatGoesLetsGoOfItsKeysAndHoldsNothingBack) {
    Sequencer seq(1);
    const int a = seq.add(2);
    const int b = seq.add(3);
    seq.start();
    seq.input(a, 10, Down(0x48));
    seq.input(a, 12, Down(0x4D));
    seq.input(b, 15, Down(0x4D));
    seq.horizon(Sequencer::kHost, 30);
    seq.horizon(a, 30);
    seq.horizon(b, 30);
    EXPECT_EQ(Text(seq.take_new()), "10:d72 12:d77 15:r77");
    // An event still on its way from the leaving machine comes before its
    // keys go up.
    seq.input(a, 40, Down(0x50));
    seq.leave(a);
    seq.horizon(Sequencer::kHost, 100);
    seq.horizon(b, 100);
    EXPECT_EQ(Text(seq.take_new()), "40:d80 40:u72 40:u80");
    // Its Quit is a leave at its own time.
    seq.input(b, 120, backend::quit_event());
    seq.horizon(Sequencer::kHost, 200);
    EXPECT_EQ(seq.final(), 200u);
    EXPECT_EQ(Text(seq.take_new()), "120:u77");
}

TEST(Sequencer, TheHostsQuitEndsTheStream) {
    Sequencer seq(1);
    const int a = seq.add(2);
    seq.start();
    seq.input(a, 30, Down(0x48));
    seq.input(a, 90, Down(0x4D));
    seq.horizon(Sequencer::kHost, 40);
    seq.input(Sequencer::kHost, 60, backend::quit_event());
    // Final at once, without the joiner.
    EXPECT_TRUE(seq.ended());
    EXPECT_EQ(seq.final(), 60u);
    EXPECT_EQ(Text(seq.take_new()), "30:d72 60:quit");
    seq.horizon(a, 200);
    seq.input(a, 210, Down(0x50));
    EXPECT_EQ(Text(seq.take_new()), "");
}

TEST(Sequencer, RuleBreakersAreTold) {
    Sequencer seq(1);
    const int a = seq.add(2);
    seq.start();
    ASSERT_TRUE(seq.horizon(a, 100));
    EXPECT_FALSE(seq.input(a, 100, Down(0x48))) << "inside its own promise";
    EXPECT_FALSE(seq.horizon(a, 99)) << "horizon going back";
    ASSERT_TRUE(seq.input(a, 150, Down(0x48)));
    EXPECT_FALSE(seq.input(a, 140, Down(0x48))) << "stamps going back";
    EXPECT_FALSE(seq.input(a, 160, Down(0))) << "no such key";
    EXPECT_FALSE(seq.input(a, net::kMaxTime + 1, Down(0x48))) << "past every time";
    EXPECT_FALSE(seq.input(42, 200, Down(0x48))) << "no such machine";
    EXPECT_FALSE(seq.horizon(-1, 200));
}

TEST(Sequencer, ALateMachineCatchesUpBeforeItHoldsTheStream) {
    Sequencer seq(1);
    seq.start();
    seq.input(Sequencer::kHost, 10, Down(0x11));
    seq.horizon(Sequencer::kHost, 500);
    EXPECT_EQ(seq.final(), 500u);
    const int late = seq.add(2);
    EXPECT_FALSE(seq.holding(late));
    seq.horizon(Sequencer::kHost, 900);
    EXPECT_EQ(seq.final(), 900u) << "the machine still catching up holds nothing back";
    EXPECT_EQ(Text(seq.history()), "10:d17");
    // It caught up to 700 while the host went on to 900: its first key comes
    // at the first time still open.
    ASSERT_TRUE(seq.live(late, 700));
    EXPECT_TRUE(seq.holding(late));
    ASSERT_TRUE(seq.input(late, 750, Down(0x48)));
    seq.horizon(Sequencer::kHost, 2000);
    seq.horizon(late, 1000);
    EXPECT_EQ(seq.final(), 1000u);
    EXPECT_EQ(Text(seq.take_new()), "10:d17 901:d72");
}

// The machines a digest found out of step, as "ID@AT ...".
std::string Out(const std::vector<Sequencer::OutOfStep>& found) {
    std::string out;
    for (const auto& o : found) out += (out.empty() ? "" : " ") + std::to_string(o.id) + "@" + std::to_string(o.at);
    return out;
}

TEST(Sequencer, AMachineWhoseDigestDiffersFromTheHostsAloneGoes) {
    Sequencer seq(1);
    const int a = seq.add(2);
    const int b = seq.add(3);
    const int watcher = seq.add(0);
    seq.start();
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 0, 0, 111)), "");
    EXPECT_EQ(Out(seq.digest(a, 0, 0, 111)), "");
    // Ahead of the host: compared when the host's comes.
    EXPECT_EQ(Out(seq.digest(a, 1, 500, 222)), "");
    EXPECT_EQ(Out(seq.digest(b, 1, 500, 999)), "");
    EXPECT_EQ(Out(seq.digest(watcher, 1, 500, 998)), "");
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 1, 500, 222)), "2@500 3@500");
    EXPECT_TRUE(seq.playing(a));
    EXPECT_FALSE(seq.playing(b));
    // After the host's: at once. Taken at another program time differs too.
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 2, 1000, 333)), "");
    EXPECT_EQ(Out(seq.digest(a, 2, 1003, 333)), "1@1000");
    EXPECT_FALSE(seq.playing(a));
    // The host plays on alone; what the ones gone send counts for nothing.
    EXPECT_EQ(Out(seq.digest(b, 3, 1500, 1)), "");
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 3, 1500, 444)), "");
    seq.horizon(Sequencer::kHost, 2000);
    EXPECT_EQ(seq.final(), 2000u);
}

TEST(Sequencer, ADigestOfAMachineThatHasLeftIsDropped) {
    Sequencer seq(1);
    const int a = seq.add(2);
    const int b = seq.add(3);
    const int c = seq.add(2);
    seq.start();
    // Sent for a moment ahead of the host, then gone at once.
    EXPECT_EQ(Out(seq.digest(a, 4, 2000, 5)), "");
    EXPECT_EQ(Out(seq.digest(b, 4, 2000, 5)), "");
    EXPECT_EQ(Out(seq.digest(c, 4, 2000, 5)), "");
    seq.leave(a);
    seq.input(b, 30, backend::quit_event());
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 4, 2000, 6)), "3@2000") << "only the one still there";
    // For a check the host never made: dropped when a later one comes.
    const int d = seq.add(3);
    EXPECT_EQ(Out(seq.digest(d, 5, 2500, 7)), "");
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 6, 3000, 8)), "");
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 5, 2500, 9)), "") << "compared after the host went past it";
    // Too far ahead of the run to be believed: not kept.
    EXPECT_EQ(Out(seq.digest(d, 40, 20000, 1)), "");
    EXPECT_EQ(Out(seq.digest(Sequencer::kHost, 40, 20000, 2)), "");
    EXPECT_TRUE(seq.playing(d));
}

TEST(Sequencer, ALeavingMachineLetsGoAtTheFirstTimeStillOpenWhateverItPromised) {
    Sequencer seq(1);
    const int a = seq.add(2);
    seq.start();
    seq.horizon(Sequencer::kHost, 100);
    ASSERT_TRUE(seq.input(a, 50, Down(0x48)));
    ASSERT_TRUE(seq.horizon(a, 3000));
    EXPECT_EQ(Text(seq.take_new()), "50:d72");
    seq.leave(a);
    seq.horizon(Sequencer::kHost, 150);
    EXPECT_EQ(Text(seq.take_new()), "101:u72");
}

TEST(Sequencer, NoPromiseOrStampFarAheadOfTheRun) {
    using net::kMaxAhead;
    using net::kMaxDelay;
    Sequencer seq(1);
    const int a = seq.add(2);
    seq.start();
    seq.horizon(Sequencer::kHost, 1000);
    ASSERT_TRUE(seq.horizon(a, 400));
    EXPECT_EQ(seq.final(), 400u);
    EXPECT_FALSE(seq.input(a, 400 + kMaxAhead + kMaxDelay + 1, Down(0x48)));
    EXPECT_TRUE(seq.input(a, 400 + kMaxAhead + kMaxDelay, Down(0x48)));
    EXPECT_FALSE(seq.horizon(a, net::kMaxTime)) << "the end of time";
    EXPECT_FALSE(seq.horizon(a, 400 + kMaxAhead + 1));
    EXPECT_TRUE(seq.horizon(a, 400 + kMaxAhead));
    EXPECT_EQ(seq.final(), 1000u);
    const int late = seq.add(3);
    EXPECT_FALSE(seq.live(late, 1000 + kMaxAhead + 1));
    EXPECT_TRUE(seq.live(late, 1000 + kMaxAhead));
}

TEST(Sequencer, AMachineSetAwayLetsGoNowHoldsNothingBackAndPlaysOnOnceLive) {
    Sequencer seq(1);
    const int joiner = seq.add(2);
    seq.start();
    ASSERT_TRUE(seq.input(joiner, 20, Down(0x48)));
    ASSERT_TRUE(seq.input(joiner, 90, Down(0x50)));  // not final when it goes
    ASSERT_TRUE(seq.horizon(joiner, 100));
    ASSERT_TRUE(seq.horizon(Sequencer::kHost, 50));
    EXPECT_EQ(Text(seq.take_new()), "20:d72");
    ASSERT_TRUE(seq.set_away(joiner));
    EXPECT_TRUE(seq.away(joiner));
    EXPECT_FALSE(seq.set_away(joiner)) << "once is enough";
    EXPECT_FALSE(seq.holding(joiner));
    // Its keys go up at the first time still open; what it sent and was not
    // final yet never comes; the host alone moves the stream on.
    ASSERT_TRUE(seq.horizon(Sequencer::kHost, 300));
    EXPECT_EQ(seq.final(), 300u);
    EXPECT_EQ(Text(seq.take_new()), "51:u72");
    // What it says before it knows counts for nothing, even going back.
    EXPECT_TRUE(seq.input(joiner, 120, Down(0x4B)));
    EXPECT_TRUE(seq.horizon(joiner, 110));
    EXPECT_EQ(seq.final(), 300u);
    EXPECT_EQ(Text(seq.take_new()), "");
    // Caught up, it plays on and holds the stream again.
    ASSERT_TRUE(seq.live(joiner, 310));
    EXPECT_FALSE(seq.away(joiner));
    ASSERT_TRUE(seq.horizon(Sequencer::kHost, 500));
    EXPECT_EQ(seq.final(), 310u);
    ASSERT_TRUE(seq.input(joiner, 320, Down(0x4D)));
    ASSERT_TRUE(seq.horizon(joiner, 400));
    EXPECT_EQ(Text(seq.take_new()), "320:d77");
    EXPECT_FALSE(seq.set_away(Sequencer::kHost)) << "the host is the run";
}

TEST(Lockstep, HorizonsGoOutOnTheGridOrExactlyWhenWaiting) {
    using net::kMaxTime;
    struct Case {
        backend::Millis horizon;
        std::optional<backend::Millis> promised;
        bool waiting;
        std::optional<backend::Millis> sent;
        backend::Millis step = net::kHorizonStep;
    };
    const Case cases[] = {
        {29, std::nullopt, false, 20},  // the first, on the grid
        {29, std::nullopt, true, 29},   // waiting: exactly
        {29, 20, false, std::nullopt},  // nothing new on the grid
        {30, 20, false, 30},
        {39, 29, false, 30},            // on from an exact promise
        {25, 29, true, std::nullopt},   // never back
        {kMaxTime + 5, 30, false, kMaxTime},  // a script that has ended: everything
        {kMaxTime, kMaxTime, true, std::nullopt},
        // Ahead of the stream, on the coarser grid: nothing new until it is
        // crossed, exactly after a key.
        {99, 50, false, std::nullopt, net::kAheadStep},
        {149, 50, false, 100, net::kAheadStep},
        {149, 101, false, std::nullopt, net::kAheadStep},
        {123, 100, true, 123, net::kAheadStep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(net::HorizonToSend(c.horizon, c.promised, c.waiting, c.step), c.sent)
            << c.horizon << " after " << c.promised.value_or(0) << (c.waiting ? ", waiting" : "") << ", step "
            << c.step;
    }
}

TEST(Lockstep, TheInputDelayHasRoomForARoundTripItsJitterAStepAndAMargin) {
    struct Case {
        std::vector<long> round_trips;
        backend::Millis delay;
    };
    const Case cases[] = {
        {{}, 20},                        // nothing measured: the least
        {{0, 1, 1, 0, 0}, 22},           // the loopback
        {{40, 41, 40, 42, 40}, 62},
        {{40, 41, 240, 42, 40}, 64},     // one segment sent again does not count
        {{40, 240, 240, 42, 40}, 200},   // two do, up to the most
        {{90, 120, 100, 130, 105}, 170}, // room for the jitter
        {{90, 120}, 170},                // too few to leave one out
        {{140, 150, 140, 150, 145}, 180}, // a slow link
        {{400, 420, 410, 400, 430}, 200}, // one slow machine: the most
        {{-3, -1, -2}, 20},              // a clock that went back
    };
    for (const Case& c : cases) {
        std::string trips;
        for (long t : c.round_trips) trips += std::to_string(t) + " ";
        EXPECT_EQ(net::ChooseDelay(c.round_trips), c.delay) << trips;
    }
}

}  // namespace

namespace {

// A machine's next stamp from where it stands, the input delay of the
// moment, the stream's final time, its last promise and its last stamp.
TEST(NextStamp, TheDelayOfTheMomentWithinPromisesAndTheStream) {
    struct Case {
        const char* what;
        backend::Millis stands, delay, final, promised, last, stamp;
    };
    const Case cases[] = {
        {"outside a game: the long delay", 1000, 120, 990, 1100, 1050, 1120},
        {"inside: the short one", 2000, 1, 1995, 1999, 1990, 2001},
        {"a game begins: at the last promise, made with the long delay", 1000, 1, 995, 1110, 1050, 1111},
        {"... until time catches up", 1200, 1, 1195, 1110, 1111, 1201},
        {"never before its last stamp", 1000, 1, 995, 1000, 1130, 1130},
        {"a game ends: ahead by the long delay at once", 3000, 120, 2999, 3000, 3000, 3120},
        {"no farther past the stream than the host takes", 20'000, 120, 5000, 5000, 5000, 5000 + net::kMaxAhead},
    };
    for (const Case& c : cases)
        EXPECT_EQ(net::NextStamp(c.stands, c.delay, c.final, c.promised, c.last), c.stamp) << c.what;
}

// A key soon after the last one keeps some distance from it where the stamp
// would have put both at one time or nearly, two ticks at most; already
// apart, the stamp is as it was.
TEST(NextStamp, AKeySoonAfterTheLastKeepsItsDistance) {
    struct Case {
        const char* what;
        backend::Millis stamp, gap, final, last, kept;
    };
    const Case cases[] = {
        {"a tap's release at a game's start, held at the last promise", 1111, 30, 995, 1111, 1111 + net::kKeptApart},
        {"a short one: its whole gap", 1111, 5, 995, 1111, 1116},
        {"already apart: as it was", 2031, 30, 2000, 2001, 2031},
        {"a long gap, both held at the promise: apart by the most", 1111, 150, 995, 1111, 1111 + net::kKeptApart},
        {"soon after a key held late: no later than the most after it", 14563, 90, 14470, 14551,
         14551 + net::kKeptApart},
        {"a quick run of keys: the next one at its own time", 14653, 90, 14550, 14571, 14653},
        {"at the same time: together", 1111, 0, 995, 1111, 1111},
        {"no farther past the stream than the host takes", 5000 + net::kMaxAhead, 30, 5000, 5000 + net::kMaxAhead,
         5000 + net::kMaxAhead},
    };
    for (const Case& c : cases) EXPECT_EQ(net::KeepApart(c.stamp, c.gap, c.final, c.last), c.kept) << c.what;
}

// A machine that plays with a long input delay outside a game and a short
// one inside, switching back and forth, with a key at every millisecond
// and its horizons on the grid: the host's merge takes every one of them
// (nothing stamped inside its promise, no time going back), and the stream
// keeps them in order.
TEST(NextStamp, SwitchingDelaysKeepsThePromises) {
    constexpr backend::Millis kLong = 120, kShort = 1;
    Sequencer seq(1);
    const int joiner = seq.add(2);
    seq.start();
    std::optional<backend::Millis> promised;
    backend::Millis last = 0;
    std::size_t sent = 0;
    bool down = false;
    for (backend::Millis now = 1; now <= 3000; ++now) {
        // Games from 500 to 1200 and 1800 to 2600.
        const bool game = (now >= 500 && now < 1200) || (now >= 1800 && now < 2600);
        const backend::Millis delay = game ? kShort : kLong;
        const backend::Millis final = seq.final();
        const backend::Millis stands = final + 1 > delay ? std::max(now, final + 1 - delay) : now;
        const backend::Millis stamp =
            net::KeepApart(net::NextStamp(stands, delay, final, promised.value_or(0), last), 1, final, last);
        ASSERT_GE(stamp, last) << "at " << now;
        if (promised) {
            ASSERT_GT(stamp, *promised) << "at " << now;
        }
        down = !down;
        ASSERT_TRUE(seq.input(joiner, stamp, down ? Down(0x48) : Up(0x48))) << "a key stamped " << stamp << " at " << now;
        last = stamp;
        ++sent;
        const auto send = net::HorizonToSend(std::min(stands + delay - 1, final + net::kMaxAhead), promised, false);
        if (send) {
            ASSERT_TRUE(seq.horizon(joiner, *send)) << "a horizon of " << *send << " at " << now;
            promised = send;
        }
        ASSERT_TRUE(seq.horizon(Sequencer::kHost, now + kLong - 1));
    }
    ASSERT_TRUE(seq.horizon(joiner, last));
    ASSERT_TRUE(seq.horizon(Sequencer::kHost, std::max<backend::Millis>(last, 3000 + kLong - 1)));
    ASSERT_EQ(seq.final(), last);
    EXPECT_EQ(seq.history().size(), sent);
    for (std::size_t i = 1; i < seq.history().size(); ++i) ASSERT_LE(seq.history()[i - 1].at, seq.history()[i].at);
}

// What a machine foresees ahead of the stream, a line a key: its stamp,
// down, again (a repeat), up, or a pad button, and the key.
std::string Shown(net::Foresight& f) {
    std::string out;
    for (const net::Stamped& s : f.ahead()) {
        if (s.ev.type == EventType::Pad) {
            out += std::to_string(s.at) + (s.ev.down ? " pad down " : " pad up ") + std::to_string(s.ev.role) + "\n";
            continue;
        }
        out += std::to_string(s.at) + (s.ev.type == EventType::KeyDown ? (s.ev.repeat ? " again " : " down ") : " up ") +
               std::to_string(s.ev.code) + "\n";
    }
    return out;
}

// What a machine foresees of the merge from its own keys and those the
// host forwarded: each machine's at its stamp, in stamp order, by the one
// keyboard's rule; what is final leaves it; a forwarded key that no merge
// could have taken counts for nothing.
TEST(Foresight, TheOthersKeysAtTheirStampsByTheOneKeyboardAndNoneThatCannotBe) {
    net::Foresight f;
    f.seat(2);
    f.finalise(100);
    // Player 1 holds Space from 120; this machine presses and lets go of it
    // meanwhile, and player 3 turns at 130.
    EXPECT_TRUE(f.hint({1, {120, Down(0x39, ' ')}}));
    f.own(125, Down(0x39, ' '));
    f.own(140, Up(0x39));
    EXPECT_TRUE(f.hint({3, {130, Down(0x48)}}));
    EXPECT_EQ(Shown(f), "120 down 57\n125 again 57\n130 down 72\n");
    // Forwarded keys no merge could take: this machine's own seat, inside
    // what is final, before that seat's last, too far ahead; a seat's own
    // keys never go back.
    const struct {
        const char* what;
        net::Hinted hint;
    } refused[] = {
        {"this machine's seat", {2, {150, Down(0x1E)}}},
        {"inside what is final, before the seat's last", {1, {100, Down(0x1E)}}},
        {"before the seat's last", {3, {129, Down(0x1E)}}},
        {"too far ahead", {1, {100 + net::kMaxAhead + net::kMaxDelay + 1, Down(0x1E)}}},
        {"no seat", {0, {150, Down(0x1E)}}},
    };
    for (const auto& r : refused) EXPECT_FALSE(f.hint(r.hint)) << r.what;
    EXPECT_EQ(Shown(f), "120 down 57\n125 again 57\n130 down 72\n");
    // Final to 130: those leave it, and player 1 still holds Space as far
    // as this machine knows, so its own release is none.
    f.finalise(130);
    EXPECT_EQ(Shown(f), "");
    EXPECT_TRUE(f.hint({1, {200, Up(0x39)}}));
    EXPECT_EQ(Shown(f), "200 up 57\n");
    // Player 1 leaves: its keys go with it, and this machine's release
    // counts.
    f.vacate(1);
    EXPECT_EQ(Shown(f), "140 up 57\n");
    // A seat may have so many keys not final, no more.
    std::size_t taken = 0;
    for (backend::Millis at = 300; at < 300 + 2 * net::Foresight::kMaxPending; ++at)
        taken += f.hint({3, {at, (at % 2) != 0 ? Up(0x48) : Down(0x48)}}) ? 1 : 0;
    EXPECT_EQ(taken, net::Foresight::kMaxPending);
}

// Another machine's keys whose hints come with the stream that makes them
// final, or after it (at the host the merge and its forwarding are one: a
// key is final at once when every horizon is past it): still, that machine
// holds what they say. Its release of a key, final when its hint comes,
// lets the key go; its next press, not final yet, is foreseen as a press
// and not as a repeat of a key it no longer holds. Pads alike.
TEST(Foresight, KeysFinalBeforeTheirHintsStillSayWhatTheirMachineHolds) {
    net::Foresight f;
    f.seat(2);
    f.finalise(100);
    // Player 1 turns with W: the press comes ahead of the stream, and is
    // final after.
    EXPECT_TRUE(f.hint({1, {120, Down(0x11)}}));
    f.finalise(130);
    // Its release is final when its hint comes, and so is a press of A.
    f.finalise(150);
    EXPECT_FALSE(f.hint({1, {140, Up(0x11)}}));
    EXPECT_FALSE(f.hint({1, {145, Down(0x1E)}}));
    EXPECT_EQ(Shown(f), "");
    // Then W again, and A let go, ahead of the stream.
    EXPECT_TRUE(f.hint({1, {160, Down(0x11)}}));
    EXPECT_TRUE(f.hint({1, {170, Up(0x1E)}}));
    EXPECT_EQ(Shown(f), "160 down 17\n170 up 30\n");
    // A seat's keys still never go back, final or not.
    EXPECT_FALSE(f.hint({1, {150, Up(0x11)}}));
    EXPECT_EQ(Shown(f), "160 down 17\n170 up 30\n");
    // A controller's button held, final at its hint, goes up when the
    // machine loses the keyboard.
    f.finalise(200);
    EXPECT_FALSE(f.hint({3, {180, backend::pad_event(3, 2, true)}}));
    EXPECT_TRUE(f.hint({3, {210, backend::focus_lost()}}));
    EXPECT_EQ(Shown(f), "210 pad up 2\n");
}

}  // namespace
