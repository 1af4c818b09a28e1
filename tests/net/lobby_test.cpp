// The host's rules for the machines that come: seats, watchers, the pause
// after wrong codes, and when the run starts.
#include <gtest/gtest.h>

#include <string>

#include "lobby.h"
#include "lockstep.h"

namespace {

using net::Lobby;
using net::Refusal;
using Clock = Lobby::Clock;
using std::chrono::milliseconds;

net::Message Hello(std::string code, net::Role role = net::Role::Play, std::uint8_t seat = 0) {
    net::Message m;
    m.type = net::Type::Hello;
    m.code = std::move(code);
    m.role = role;
    m.seat = seat;
    return m;
}

Lobby MakeLobby(int peers = 0, std::uint8_t host_seat = 1) { return Lobby(Lobby::Rules{"K3XQ7P", host_seat, peers, 0}); }

// Greets and, when let in, admits under the next id; the answer as text.
struct Door {
    Lobby lobby;
    int next_id = 1;
    Clock::time_point now = Clock::now();
    std::string knock(const net::Message& hello, const std::string& address = "10.0.0.1", bool complete = true) {
        const Lobby::Answer a = lobby.greet(address, hello, now, complete);
        if (a.refusal) return std::string("refused: ") + net::RefusalText(*a.refusal);
        lobby.admit(next_id++, a, now);
        return (a.seat == 0 ? std::string("watcher") : "seat " + std::to_string(a.seat)) + (a.late ? " late" : "");
    }
};

TEST(Lobby, SeatsGoInTurnAroundTheHostsAndAreFreedByLeaving) {
    Door d{MakeLobby(0, 2)};
    EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Play, 2)), "refused: that seat is taken");
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 1");
    EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Play, 1)), "refused: that seat is taken");
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 3");
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), std::string("refused: ") + net::RefusalText(Refusal::Full));
    d.lobby.leave(1);  // seat 1 goes
    EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Play, 1)), "seat 1");
}

TEST(Lobby, WatchersAreBoundedAndHoldNoSeat) {
    Door d{MakeLobby()};
    for (int i = 0; i < net::kMaxWatchers; ++i) EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Watch)), "watcher");
    EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Watch)), std::string("refused: ") + net::RefusalText(Refusal::Full));
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 2");
}

TEST(Lobby, WrongCodesPauseTheAddressForAWhile) {
    Door d{MakeLobby()};
    const std::string wrong = std::string("refused: ") + net::RefusalText(Refusal::WrongCode);
    const std::string paused = std::string("refused: ") + net::RefusalText(Refusal::Paused);
    for (int i = 0; i < Lobby::kWrongTries; ++i) EXPECT_EQ(d.knock(Hello("WRONG1")), wrong) << i;
    // Even the right code waits out the pause; another address does not.
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), paused);
    EXPECT_EQ(d.knock(Hello("K3XQ7P"), "10.0.0.2"), "seat 2");
    d.now += Lobby::kPause - milliseconds(1);
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), paused);
    d.now += milliseconds(1);
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 3");
}

TEST(Lobby, TheRightCodeForgivesEarlierWrongOnes) {
    Door d{MakeLobby()};
    const std::string wrong = std::string("refused: ") + net::RefusalText(Refusal::WrongCode);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i + 1 < Lobby::kWrongTries; ++i) EXPECT_EQ(d.knock(Hello("WRONG1", net::Role::Watch)), wrong);
        EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Watch)), "watcher") << round;
    }
}

TEST(Lobby, WrongCodesInAllAreBoundedWhateverTheAddresses) {
    Door d{MakeLobby()};
    const std::string wrong = std::string("refused: ") + net::RefusalText(Refusal::WrongCode);
    const std::string busy = std::string("refused: ") + net::RefusalText(Refusal::Busy);
    // A different address for every guess: the burst, then nothing is checked.
    int checked = 0;
    for (int i = 0; i < 1000; ++i) checked += d.knock(Hello("WRONG1"), "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)) == wrong;
    EXPECT_EQ(checked, static_cast<int>(Lobby::kChecksBurst));
    // Not even the right code is looked at now: that would tell it apart.
    EXPECT_EQ(d.knock(Hello("K3XQ7P"), "10.9.9.9"), busy);
    // Then so many a second.
    d.now += std::chrono::seconds(10);
    checked = 0;
    for (int i = 0; i < 1000; ++i) checked += d.knock(Hello("WRONG1"), "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250)) == wrong;
    EXPECT_EQ(checked, static_cast<int>(Lobby::kChecksBurst));  // 80 came due, the burst is the most
    d.now += std::chrono::seconds(1);
    EXPECT_EQ(d.knock(Hello("K3XQ7P"), "10.9.9.9"), "seat 2");
    // A right code costs nothing.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Watch), "10.9.9.9"), i < net::kMaxWatchers ? "watcher" : std::string("refused: ") + net::RefusalText(Refusal::Full)) << i;
}

TEST(Lobby, ManyAddressesCannotFlushAPause) {
    Door d{MakeLobby()};
    const std::string paused = std::string("refused: ") + net::RefusalText(Refusal::Paused);
    for (int i = 0; i < Lobby::kWrongTries; ++i) d.knock(Hello("WRONG1"), "10.0.0.1");
    ASSERT_EQ(d.knock(Hello("K3XQ7P"), "10.0.0.1"), paused);
    // More addresses than the table holds try once each, as fast as the
    // rate in all lets them, well within the pause.
    const auto start = d.now;
    const int others = static_cast<int>(Lobby::kMaxAddresses) + 100;
    const auto step = std::chrono::duration_cast<Lobby::Clock::duration>(std::chrono::duration<double>(1.0 / Lobby::kChecksPerSecond));
    for (int i = 0; i < others; ++i) {
        d.now = start + (i / 4) * step / 100;  // well within the pause: the rate lets few through
        d.knock(Hello("WRONG1"), "10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    }
    ASSERT_LT(d.now - start, Lobby::kPause);
    EXPECT_EQ(d.knock(Hello("K3XQ7P"), "10.0.0.1"), paused);
}

TEST(Lobby, ATableFullOfWrongTriesStillPausesANewAddress) {
    Door d{MakeLobby()};
    const std::string wrong = std::string("refused: ") + net::RefusalText(Refusal::WrongCode);
    const std::string paused = std::string("refused: ") + net::RefusalText(Refusal::Paused);
    // Fill the table, slowly enough for the rate in all: one wrong try each.
    const auto step = std::chrono::duration_cast<Lobby::Clock::duration>(std::chrono::duration<double>(1.0 / Lobby::kChecksPerSecond));
    for (std::size_t i = 0; i < Lobby::kMaxAddresses; ++i) {
        d.now += step;
        ASSERT_EQ(d.knock(Hello("WRONG1"), "10.6." + std::to_string(i / 250) + "." + std::to_string(i % 250)), wrong) << i;
    }
    for (int i = 0; i < Lobby::kWrongTries; ++i) {
        d.now += step;
        EXPECT_EQ(d.knock(Hello("WRONG1"), "10.0.0.1"), wrong);
    }
    d.now += step;
    EXPECT_EQ(d.knock(Hello("K3XQ7P"), "10.0.0.1"), paused);
}

TEST(Lobby, CodesAreTakenInAnyLetterCase) {
    Door d{Lobby(Lobby::Rules{"late-Run_7", 1, 0, 0})};
    EXPECT_EQ(d.lobby.rules().code, "LATE-RUN_7");  // as the host prints it
    EXPECT_EQ(d.knock(Hello("late-run_7")), "seat 2");
    EXPECT_EQ(d.knock(Hello("LATE-RUN_7")), "seat 3");
    EXPECT_EQ(d.knock(Hello("LaTe-RuN_7", net::Role::Watch)), "watcher");
    EXPECT_EQ(d.knock(Hello("late-run-7", net::Role::Watch)), std::string("refused: ") + net::RefusalText(Refusal::WrongCode));
    EXPECT_EQ(net::CodeOf("k3xq7p"), "K3XQ7P");
}

// The code in the WebSocket's URL is what a balancer routes by: every
// machine of a room must name it alike, whatever case it was typed in.
TEST(Lobby, TheWebSocketsUrlCarriesTheCodeInCapitals) {
    const struct {
        const char* code;
        const char* target;
    } cases[] = {
        {"", "/play"},
        {"Q7WZ4KMDH2TR", "/play?code=Q7WZ4KMDH2TR"},
        {"q7wz4kmdh2tr", "/play?code=Q7WZ4KMDH2TR"},
        {"late-run 7&x=1#", "/play?code=LATE%2DRUN%207%26X%3D1%23"},
        {"\xC3\xA9", "/play?code=%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::PlayTarget(c.code), c.target) << c.code;
}

TEST(Lobby, AWellFormedRoomCodeIsOneADrawCouldGive) {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(net::WellFormedCode(net::RandomCode(net::kRoomCodeLetters), 12));
    for (const char* bad : {"", "Q7WZ4KMDH2T", "Q7WZ4KMDH2TRX", "q7wz4kmdh2tr", "Q7WZ4KMDH2T0", "Q7WZ4KMDH2TI",
                            "Q7WZ4KMDH2T-"})
        EXPECT_FALSE(net::WellFormedCode(bad, 12)) << bad;
}

TEST(Lobby, ThePausedMachineIsToldThePausesLength) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Lobby::kPause).count();
    EXPECT_NE(std::string(net::RefusalText(Refusal::Paused)).find(std::to_string(seconds) + " seconds"), std::string::npos)
        << net::RefusalText(Refusal::Paused);
}

TEST(Lobby, OtherVersionsAndEndedRunsAreRefused) {
    Door d{MakeLobby()};
    net::Message old = Hello("K3XQ7P");
    old.version = net::kVersion + 1;
    EXPECT_EQ(d.knock(old), std::string("refused: ") + net::RefusalText(Refusal::Version));
    d.lobby.start();
    EXPECT_EQ(d.knock(Hello("K3XQ7P"), "10.0.0.1", false), std::string("refused: ") + net::RefusalText(Refusal::TooLong));
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 2 late");
    d.lobby.end();
    EXPECT_EQ(d.lobby.phase(), Lobby::Phase::Ended);
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), std::string("refused: ") + net::RefusalText(Refusal::Full));
    d.lobby.close();
    d.lobby.end();  // closing stays closing
    EXPECT_EQ(d.lobby.phase(), Lobby::Phase::Closing);
}

TEST(Lobby, TheRunStartsWhenThePlayersAreInAndMeasured) {
    Door d{MakeLobby(2)};
    EXPECT_EQ(d.lobby.ready(d.now), std::nullopt);
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 2");
    EXPECT_EQ(d.knock(Hello("K3XQ7P", net::Role::Watch)), "watcher");
    EXPECT_EQ(d.lobby.ready(d.now + milliseconds(5000)), std::nullopt);  // one player of two
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 3");
    EXPECT_EQ(d.lobby.ready(d.now), std::nullopt);  // not measured yet
    for (int id : {1, 3}) {
        for (std::size_t i = 0; i < net::kRoundTrips; ++i) {
            EXPECT_TRUE(d.lobby.measuring(id));
            EXPECT_EQ(d.lobby.round_trip(id, id == 1 ? 30 : 80), i + 1 < net::kRoundTrips);
        }
        EXPECT_FALSE(d.lobby.measuring(id));
    }
    // The watcher is not waited for; the slowest player sets the delay.
    const long trips[] = {80, 80, 80, 80, 80};
    EXPECT_EQ(d.lobby.ready(d.now), net::ChooseDelay(trips));
    d.lobby.start();
    EXPECT_EQ(d.lobby.ready(d.now), std::nullopt);
}

TEST(Lobby, AnUnmeasuredPlayerIsWaitedForOnlyAMoment) {
    Door d{MakeLobby(1)};
    EXPECT_EQ(d.knock(Hello("K3XQ7P")), "seat 2");
    EXPECT_EQ(d.lobby.ready(d.now + Lobby::kStartWait), std::nullopt);
    EXPECT_EQ(d.lobby.ready(d.now + Lobby::kStartWait + milliseconds(1)), net::ChooseDelay({}));
    // A player who leaves before the start is no longer counted.
    d.lobby.leave(1);
    EXPECT_EQ(d.lobby.ready(d.now + Lobby::kStartWait + milliseconds(1)), std::nullopt);
}

TEST(Lobby, AGivenDelayWins) {
    Lobby lobby(Lobby::Rules{"K3XQ7P", 1, 1, 250});
    const auto now = Clock::now();
    const auto a = lobby.greet("10.0.0.1", Hello("K3XQ7P"), now, true);
    ASSERT_FALSE(a.refusal);
    lobby.admit(1, a, now);
    EXPECT_EQ(lobby.ready(now + Lobby::kStartWait + milliseconds(1)), 250u);
}

}  // namespace
