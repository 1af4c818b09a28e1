// The pace of a machine in a shared run, against a clock of the test's own:
// a machine's window keeps its pace as the real-time backends do (a sleep
// lasts until its deadline, and what came late is caught up), and the other
// machines of the run are a model on the same clock. What counts is how
// often the machine waits for the stream, and what it sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "clock.h"
#include "lockstep.h"
#include "net_backend.h"

namespace {

using namespace std::chrono_literals;
using backend::Millis;
using host::RealTime;

struct Time {
    RealTime now{};
};

// A window on the test's clock, with the program clock of the real-time
// backends.
class Window final : public backend::Backend {
public:
    explicit Window(Time& time) : time_(time), clock_([&time] { return time.now; }) {}
    void show(const backend::Screen&) override {}
    Millis now() override { return clock_.now(); }
    void sleep_until(Millis t) override {
        clock_.sleep_to(t);
        time_.now = std::max(time_.now, clock_.deadline());
    }
    void stand_still(bool) override { clock_.stand_still(); }
    bool poll_event(backend::Event&) override { return false; }
    backend::Event wait_event() override { return backend::quit_event(); }
    void sound(int) override {}

private:
    Time& time_;
    host::ProgramClock clock_;
};

// This machine's link to the host, and through it to the one other player:
// a machine that keeps its own pace exactly, `ahead` of this one in program
// time, and sends its horizon at every tick. Each way takes `one_way`.
class Link final : public net::Link {
public:
    struct Sent {
        RealTime at;
        Millis horizon;
    };
    Link(Time& time, Millis delay, RealTime one_way, RealTime ahead, Millis tick)
        : time_(time), delay_(delay), one_way_(one_way), ahead_(ahead), tick_(tick) {}

    void send_input(Millis, const backend::Event&) override {}
    void send_horizon(Millis upto) override { sent_.push_back({time_.now, upto}); }
    void send_live(Millis) override {}
    void send_digest(std::uint32_t, Millis, std::uint64_t) override {}
    void close() override {}
    void receive() override {
        if (!started_) inbox().start(delay_, delay_, 0);
        started_ = true;
        inbox().add({}, FinalAtHost(time_.now - one_way_));
    }
    // News may come at any moment: the machine looks again a millisecond on.
    void wait(std::chrono::milliseconds most) override { time_.now += std::min<RealTime>(most, 1ms); }

    const std::vector<Sent>& sent() const { return sent_; }

private:
    // What is final at the host at real time `at` (never earlier than the last).
    Millis FinalAtHost(RealTime at) {
        // The other machine's horizon: its next tick's end plus the delay.
        const auto its = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(at + ahead_, RealTime{}));
        const Millis its_now = static_cast<Millis>(its.count()) / tick_ * tick_;
        const Millis other = its_now + tick_ + delay_ - 1;
        for (; arrived_ < sent_.size() && sent_[arrived_].at + one_way_ <= at; ++arrived_) {
            mine_ = std::max(mine_, sent_[arrived_].horizon);
        }
        return std::min(other, mine_);
    }

    Time& time_;
    Millis delay_;
    RealTime one_way_;
    RealTime ahead_;
    Millis tick_;
    bool started_ = false;
    std::vector<Sent> sent_;
    std::size_t arrived_ = 0;  // at the host
    Millis mine_ = 0;
};

struct Outcome {
    int stalls_early = 0;  // in the first tenth of the ticks
    int stalls_late = 0;   // in the rest
    std::vector<Link::Sent> sent;
    Millis program = 0;
};

// A joiner's game: `ticks` sleeps of `tick` ms, each followed by a little work.
Outcome Play(Millis delay, RealTime one_way, RealTime ahead, Millis tick, int ticks) {
    Time time;
    Window window(time);
    Link link(time, delay, one_way, ahead, tick);
    net::NetBackend machine(window, link, net::Config{});
    Outcome run;
    for (int i = 1; i <= ticks; ++i) {
        const int before = machine.stalls();
        machine.sleep_until(static_cast<Millis>(i) * tick);
        time.now += 300us;
        (i <= ticks / 10 ? run.stalls_early : run.stalls_late) += machine.stalls() - before;
    }
    run.sent = link.sent();
    run.program = machine.now();
    return run;
}

TEST(Pace, AMachineAheadOfTheOthersFallsBackByItsWaitsAndThenWaitsNoMore) {
    // Further ahead than a delay of 20 ms lets it be: it waits, and the waits
    // are not caught up afterwards, or it would wait again at every tick.
    for (const Millis tick : {Millis{1}, Millis{10}, Millis{25}}) {
        const RealTime ahead = std::chrono::milliseconds(20 + tick + 10);
        const Outcome run = Play(20, 500us, -ahead, tick, static_cast<int>(20000 / tick));
        EXPECT_GT(run.stalls_early, 0) << "tick " << tick;
        EXPECT_EQ(run.stalls_late, 0) << "tick " << tick;
    }
}

TEST(Pace, WithTheDelayChosenForItsRoundTripAMachineOnTimeNeverWaits) {
    struct Case {
        long round_trip;  // ms
        Millis tick;
    };
    const Case cases[] = {{0, 10}, {1, 10}, {1, 1}, {1, 55}, {9, 7}, {40, 10}, {150, 10}, {150, 1}};
    for (const Case& c : cases) {
        const std::vector<long> trips(net::kRoundTrips, c.round_trip);
        const Millis delay = net::ChooseDelay(trips);
        const RealTime one_way = std::chrono::microseconds(c.round_trip * 500);
        // The host ahead by a one-way trip (the start reached it first), or
        // as far behind.
        for (const RealTime ahead : {one_way, -one_way}) {
            const Outcome run = Play(delay, one_way, ahead, c.tick, static_cast<int>(20000 / c.tick));
            EXPECT_EQ(run.stalls_early + run.stalls_late, 0)
                << "round trip " << c.round_trip << " ms, tick " << c.tick << " ms, delay " << delay << " ms";
        }
    }
}

TEST(Pace, HorizonsGoOutOnTheGridAtMostOnceAStepWhateverTheTick) {
    for (const Millis tick : {Millis{1}, Millis{3}, Millis{10}, Millis{55}}) {
        const Outcome run = Play(20, 500us, 0ms, tick, static_cast<int>(20000 / tick));
        ASSERT_GT(run.sent.size(), 1u);
        // The first goes out exactly, as the machine waits for the start.
        Millis last = run.sent.front().horizon;
        for (std::size_t i = 1; i < run.sent.size(); ++i) {
            const Millis h = run.sent[i].horizon;
            EXPECT_EQ(h % net::kHorizonStep, 0u) << "tick " << tick;
            EXPECT_GT(h, last) << "tick " << tick;
            last = h;
        }
        // Never short of the next tick's end plus the delay, less a step.
        EXPECT_GE(last + net::kHorizonStep, run.program + 20);
        EXPECT_LE(run.sent.size(), run.program / net::kHorizonStep + 3) << "tick " << tick;
    }
}

// A machine that joins late, in virtual time: the run stands at 1000 ms when
// it comes, and its ticks of 30 ms end at 990 and 1020.
class LateLink final : public net::Link {
public:
    void send_input(Millis, const backend::Event&) override {}
    void send_horizon(Millis) override {}
    void send_live(Millis) override { live_at_final = final; }
    void send_digest(std::uint32_t, Millis, std::uint64_t) override {}
    void close() override {}
    void receive() override {
        if (!started_) inbox().start(20, 20, 0);
        started_ = true;
        inbox().add({}, final);
    }
    // The run goes on only once the machine plays along (or after a while).
    void wait(std::chrono::milliseconds) override {
        if (live_at_final || ++waits > 100) final = 5000;
    }

    Millis final = 1000;
    std::optional<Millis> live_at_final;
    int waits = 0;

private:
    bool started_ = false;
};

class Headless final : public backend::Backend {
public:
    void show(const backend::Screen&) override {}
    Millis now() override { return now_; }
    void sleep_until(Millis t) override { now_ = t; }
    bool poll_event(backend::Event&) override { return false; }
    backend::Event wait_event() override { return backend::quit_event(); }
    void sound(int) override {}

private:
    Millis now_ = 0;
};

TEST(Pace, ALateMachineGoesLiveOnceItHasPlayedWhatWasFinalEvenBetweenTwoTicks) {
    Headless inner;
    LateLink link;
    net::Config config;
    config.virtual_clock = true;
    config.late = true;
    config.catch_up_to = 1000;
    net::NetBackend machine(inner, link, config);
    for (Millis t = 30; t <= 1020; t += 30) machine.sleep_until(t);
    ASSERT_TRUE(link.live_at_final.has_value()) << "it never said it plays along";
    EXPECT_EQ(*link.live_at_final, 1000u) << "it went live only once the run went on without it";
    EXPECT_EQ(machine.now(), 1020u);
}

}  // namespace
