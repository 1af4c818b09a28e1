// A room's merge: every machine a joiner, no host run to compare with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lobby.h"
#include "lockstep.h"

namespace {

using net::Sequencer;

std::string Out(const std::vector<Sequencer::OutOfStep>& found) {
    std::string out;
    for (const auto& o : found) out += (out.empty() ? "" : " ") + std::to_string(o.id) + "@" + std::to_string(o.at);
    return out;
}

std::string Stream(const std::vector<net::Stamped>& events) {
    std::string out;
    for (const auto& s : events) {
        out += (out.empty() ? "" : " ") + std::to_string(s.at) + ":";
        switch (s.ev.type) {
            case backend::EventType::KeyDown: out += "d" + std::to_string(s.ev.code); break;
            case backend::EventType::KeyUp: out += "u" + std::to_string(s.ev.code); break;
            case backend::EventType::Quit: out += "quit"; break;
            default: out += "other"; break;
        }
    }
    return out;
}

TEST(RoomSequencer, TheFirstMachineLeavingEndsNothing) {
    Sequencer seq{Sequencer::Room{}};
    EXPECT_TRUE(seq.room());
    const int first = seq.add(1);
    const int second = seq.add(2);
    seq.start();
    // Nobody has promised anything: nothing is final.
    EXPECT_EQ(seq.final(), 0u);
    ASSERT_TRUE(seq.input(first, 20, backend::key_down(0x11, 'w')));
    ASSERT_TRUE(seq.horizon(first, 100));
    ASSERT_TRUE(seq.horizon(second, 50));
    EXPECT_EQ(seq.final(), 50u);
    // Its Quit is its leave: its key goes up, the stream does not end.
    ASSERT_TRUE(seq.input(first, 110, backend::quit_event()));
    EXPECT_FALSE(seq.ended());
    EXPECT_FALSE(seq.playing(first));
    EXPECT_EQ(seq.present(), 1);
    ASSERT_TRUE(seq.horizon(second, 200));
    EXPECT_EQ(seq.final(), 200u);
    EXPECT_EQ(Stream(seq.history()), "20:d17 110:u17");
    // A machine that comes now catches up, then plays along.
    const int late = seq.add(3);
    EXPECT_FALSE(seq.holding(late));
    ASSERT_TRUE(seq.live(late, 150));
    ASSERT_TRUE(seq.horizon(second, 400));
    EXPECT_EQ(seq.final(), 200u);  // it holds the stream now
    ASSERT_TRUE(seq.horizon(late, 300));
    EXPECT_EQ(seq.final(), 300u);
    // Everyone gone: the stream stands still, it never runs to the end of time.
    seq.leave(second);
    seq.leave(late);
    EXPECT_EQ(seq.present(), 0);
    EXPECT_EQ(seq.final(), 300u);
}

TEST(RoomSequencer, AStreamPastTheHistoryKeptLetsNobodyCatchUp) {
    Sequencer seq{Sequencer::Room{}, 4};
    const int only = seq.add(1);
    seq.start();
    for (std::uint8_t k = 1; k <= 2; ++k) {
        ASSERT_TRUE(seq.input(only, 10 * k, backend::key_down(k, 'x')));
        ASSERT_TRUE(seq.input(only, 10 * k + 5, backend::key_up(k)));
    }
    ASSERT_TRUE(seq.horizon(only, 100));
    EXPECT_TRUE(seq.history_complete());
    EXPECT_EQ(seq.history().size(), 4u);
    ASSERT_TRUE(seq.input(only, 110, backend::key_down(3, 'x')));
    ASSERT_TRUE(seq.horizon(only, 200));
    EXPECT_FALSE(seq.history_complete());
    EXPECT_TRUE(seq.history().empty());
    // The room's lobby turns away one that would catch up from it.
    net::Lobby lobby(net::Lobby::Rules{"CODE", 0, 1, 0});
    lobby.start();
    net::Message hello;
    hello.type = net::Type::Hello;
    EXPECT_EQ(lobby.seat(hello, seq.history_complete()).refusal, net::Refusal::TooLong);
    EXPECT_EQ(lobby.seat(hello, true).seat, 1);
}

// Each case: the seats of the machines in the order they came, then the
// digests said for one check ("machine:value", in the order said); which
// machines went, with each digest's answer.
struct Check {
    const char* name;
    std::vector<std::uint8_t> seats;
    std::vector<std::pair<int, std::uint64_t>> said;
    std::vector<std::string> answers;  // what each digest found out of step
};

TEST(RoomSequencer, TheMachinesVoteOnEachCheck) {
    const std::vector<Check> cases = {
        {"two agree", {1, 2}, {{0, 7}, {1, 7}}, {"", ""}},
        // No majority of two: the earliest machine is the reference.
        {"two differ, the later goes", {1, 2}, {{1, 8}, {0, 7}}, {"", "1@500"}},
        // Two of three decide at once; the third is compared when it comes.
        {"the odd one of three goes", {1, 2, 3}, {{1, 7}, {2, 7}, {0, 9}}, {"", "", "0@500"}},
        {"the odd one of three, said first", {1, 2, 3}, {{0, 9}, {1, 7}, {2, 7}}, {"", "", "0@500"}},
        {"three that all differ: the earliest", {1, 2, 3}, {{2, 3}, {1, 2}, {0, 1}}, {"", "", "1@500 2@500"}},
        // A watcher does not vote, but goes when it differs.
        {"a watcher said first", {1, 0, 2}, {{1, 9}, {0, 7}, {2, 7}}, {"", "", "1@500"}},
        {"a lone player decides", {1}, {{0, 7}}, {""}},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(c.name);
        Sequencer seq{Sequencer::Room{}};
        for (std::uint8_t seat : c.seats) seq.add(seat);
        seq.start();
        for (std::size_t i = 0; i < c.said.size(); ++i) {
            const auto [id, value] = c.said[i];
            EXPECT_EQ(Out(seq.digest(id, 1, 500, value)), c.answers[i]) << "digest " << i;
        }
    }
}

TEST(RoomSequencer, AgreedChecksJudgeMachinesThatComeLaterOrSayLate) {
    Sequencer seq{Sequencer::Room{}};
    const int a = seq.add(1);
    const int b = seq.add(2);
    seq.start();
    EXPECT_EQ(Out(seq.digest(a, 0, 0, 5)), "");
    EXPECT_EQ(Out(seq.digest(b, 0, 0, 5)), "");
    // One that catches up is compared with what the others agreed on.
    const int late = seq.add(3);
    EXPECT_EQ(Out(seq.digest(late, 0, 0, 6)), "2@0");
    const int again = seq.add(3);
    EXPECT_EQ(Out(seq.digest(again, 0, 0, 5)), "");
    // The same digest at another program time is another run.
    EXPECT_EQ(Out(seq.digest(a, 1, 500, 5)), "");
    EXPECT_EQ(Out(seq.digest(b, 1, 501, 5)), "1@500");
}

TEST(RoomSequencer, ACheckWaitingForAMachineThatGoesIsDecidedByTheRest) {
    Sequencer seq{Sequencer::Room{}};
    const int a = seq.add(1);
    const int b = seq.add(2);
    const int c = seq.add(3);
    seq.start();
    EXPECT_EQ(Out(seq.digest(b, 4, 2000, 1)), "");
    EXPECT_EQ(Out(seq.digest(c, 4, 2000, 2)), "");
    // a, the reference, has not said its own; once it leaves, b is the earliest.
    seq.leave(a);
    EXPECT_EQ(Out(seq.take_out_of_step()), "2@2000");
    EXPECT_TRUE(seq.playing(b));
    // And away machines do not vote either.
    const int d = seq.add(1);
    ASSERT_TRUE(seq.live(d, 0));
    EXPECT_EQ(Out(seq.digest(b, 5, 2500, 1)), "");
    EXPECT_TRUE(seq.set_away(d));
    EXPECT_EQ(Out(seq.take_out_of_step()), "");  // b alone votes: decided
    EXPECT_EQ(Out(seq.digest(d, 5, 2500, 3)), "3@2500");
}

TEST(RoomSequencer, DigestsNobodyElseSaysCannotOutvoteTheRoom) {
    Sequencer seq{Sequencer::Room{}};
    const int honest = seq.add(1);
    const int other = seq.add(2);
    const int hostile = seq.add(3);
    seq.start();
    // Garbage for many checks ahead: none is decided by one voice of three,
    // and the oldest undecided are forgotten beyond the bound.
    for (std::uint32_t i = 1; i <= Sequencer::kMaxOpenChecks + 10; ++i) {
        EXPECT_EQ(Out(seq.digest(hostile, i, 10 * i, 42)), "");
    }
    EXPECT_EQ(Out(seq.digest(honest, 1, 10, 7)), "");
    EXPECT_EQ(Out(seq.digest(other, 1, 10, 7)), "");
    EXPECT_EQ(Out(seq.digest(honest, 200, 2000, 7)), "");
    EXPECT_EQ(Out(seq.digest(other, 200, 2000, 7)), "2@2000");
    EXPECT_TRUE(seq.playing(honest));
    EXPECT_TRUE(seq.playing(other));
}

}  // namespace
