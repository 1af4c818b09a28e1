// What a machine promises and stamps is what the host's merge takes, however
// far ahead its script knows its next key, and a script that ends lets go of
// the keys it held: the machine plays against the host's merge itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "key_queue.h"
#include "lockstep.h"
#include "net_backend.h"
#include "scene.h"
#include "system.h"

namespace {

using backend::Millis;

// The host's merge at the other end of the link, the machine as player 2.
// The host goes on as far as it may whenever the machine waits.
class MergeLink final : public net::Link {
public:
    MergeLink() : seq_(1) {
        id_ = seq_.add(2);
        seq_.start();
    }
    void send_input(Millis at, const backend::Event& ev) override { Check(seq_.input(id_, at, ev), "input", at); }
    void send_horizon(Millis upto) override { Check(seq_.horizon(id_, upto), "horizon", upto); }
    void send_live(Millis) override {}
    void send_digest(std::uint32_t, Millis, std::uint64_t) override {}
    void close() override {}
    void receive() override {
        if (!started_) inbox().start(20, 20, 0);
        started_ = true;
        auto events = seq_.take_new();
        stream_.insert(stream_.end(), events.begin(), events.end());
        inbox().add(std::move(events), seq_.final());
    }
    void wait(std::chrono::milliseconds) override { seq_.horizon(net::Sequencer::kHost, seq_.final() + net::kMaxAhead); }

    std::vector<std::string> refused;
    const std::vector<net::Stamped>& stream() const { return stream_; }

private:
    // What the host refuses loses the machine its connection.
    void Check(bool taken, const char* what, Millis at) {
        if (taken) return;
        refused.push_back(std::string(what) + " at " + std::to_string(at));
        inbox().finish(net::End::Lost, "dropped");
    }
    net::Sequencer seq_;
    int id_ = 0;
    bool started_ = false;
    std::vector<net::Stamped> stream_;
};

// A script with one key: pressed at `at`, and released at `release` if any.
class Script final : public backend::Backend {
public:
    Script(Millis at, std::optional<Millis> release) : keys_(OneKey(at, release)) {}
    void show(const backend::Screen&) override {}
    Millis now() override { return now_; }
    void sleep_until(Millis t) override { now_ = std::max(now_, t); }
    bool poll_event(backend::Event& ev) override { return keys_.take(now_, ev); }
    backend::Event wait_event() override { return backend::quit_event(); }
    void sound(int) override {}
    std::optional<Millis> next_due() const { return keys_.due(); }

private:
    static std::vector<net::Stamped> OneKey(Millis at, std::optional<Millis> release) {
        std::vector<net::Stamped> keys{{at, backend::key_down(0x48, 0)}};
        if (release) keys.push_back({*release, backend::key_up(0x48)});
        return keys;
    }
    KeyQueue keys_;
    Millis now_ = 0;
};

// Key 0x48 in the stream as "d@AT u@AT".
std::string Keys(const std::vector<net::Stamped>& stream) {
    std::string out;
    for (const auto& s : stream) {
        if (s.ev.code != 0x48) continue;
        const bool down = s.ev.type == backend::EventType::KeyDown;
        out += (out.empty() ? "" : " ") + std::string(down ? "d@" : "u@") + std::to_string(s.at);
    }
    return out;
}

TEST(Promises, AScriptedMachineSaysOnlyWhatTheHostTakesAndLetsGoAtItsEnd) {
    const struct {
        Millis press;
        std::optional<Millis> release;
        const char* keys;  // in the stream, the delay (20 ms) later
    } cases[] = {
        // Its next key far ahead: promised a step at a time, not at once.
        {30000, 30050, "d@30020 u@30070"},
        // Its script ends holding the key: let go at once.
        {500, std::nullopt, "d@520 u@520"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.press);
        Script script(c.press, c.release);
        MergeLink link;
        net::Config config;
        config.virtual_clock = true;
        config.next_due = [&script] { return script.next_due(); };
        net::NetBackend machine(script, link, config);
        try {
            for (Millis t = 10; t <= 31000; t += 10) machine.sleep_until(t);
        } catch (const ProgramEnd&) {
            ADD_FAILURE() << "dropped at " << machine.now();
        }
        EXPECT_EQ(link.refused, std::vector<std::string>{});
        EXPECT_EQ(Keys(link.stream()), c.keys);
    }
}

// Real time as a machine whose clock is not virtual lives it: its sleeps,
// its waits for the stream and the keys of its keyboard, faked.
struct FakeTime {
    std::chrono::steady_clock::time_point at{};
    Millis ms() const {
        return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    }
    void pass(Millis ms) { at += std::chrono::milliseconds(ms); }
};

// A keyboard whose keys come at moments of real time, into a program that
// sleeps in real time.
class Keyboard final : public backend::Backend {
public:
    Keyboard(FakeTime& time, std::vector<net::Stamped> keys) : time_(time), keys_(std::move(keys)) {}
    void show(const backend::Screen&) override {}
    Millis now() override { return now_; }
    void sleep_until(Millis t) override {
        if (t > now_) time_.pass(t - now_);
        now_ = std::max(now_, t);
    }
    bool poll_event(backend::Event& ev) override { return keys_.take(time_.ms(), ev); }
    backend::Event wait_event() override { return backend::quit_event(); }
    void sound(int) override {}

private:
    FakeTime& time_;
    KeyQueue keys_;
    Millis now_ = 0;
};

// The host's merge, the host itself a player with a long input delay whose
// keys come now and then by the same real time, forwarded at once; real
// time passes while the machine waits.
class HostLink final : public net::Link {
public:
    HostLink(FakeTime& time, unsigned seed) : time_(time), seq_(1), rng_(seed) {
        id_ = seq_.add(2);
        seq_.forward(true);
        seq_.start();
    }
    void send_input(Millis at, const backend::Event& ev) override {
        stamps.push_back(at);
        if (!seq_.input(id_, at, ev)) refused.push_back("a key stamped " + std::to_string(at));
    }
    void send_horizon(Millis upto) override {
        if (!seq_.horizon(id_, upto)) refused.push_back("a horizon of " + std::to_string(upto));
    }
    void send_live(Millis) override {}
    void send_digest(std::uint32_t, Millis, std::uint64_t) override {}
    void close() override {}
    void receive() override {
        if (!started_) inbox().start(kDelay, 1, 250);
        started_ = true;
        const Millis now = time_.ms();
        if (now >= next_key_) {
            down_ = !down_;
            ASSERT_TRUE(seq_.input(net::Sequencer::kHost, std::max(now + kDelay, promised_ + 1),
                                   down_ ? backend::key_down(0x1E, 'a') : backend::key_up(0x1E)));
            next_key_ = now + std::uniform_int_distribution<Millis>(20, 400)(rng_);
        }
        if (now + kDelay - 1 > promised_) {
            promised_ = now + kDelay - 1;
            ASSERT_TRUE(seq_.horizon(net::Sequencer::kHost, promised_));
        }
        std::vector<net::Hinted> hints;
        for (const auto& f : seq_.take_forwarded()) {
            if (f.id != id_) hints.push_back(f.hint);
        }
        if (!hints.empty()) inbox().hint(hints);
        inbox().add(seq_.take_new(), seq_.final());
    }
    void wait(std::chrono::milliseconds most) override { time_.pass(std::min<Millis>(static_cast<Millis>(most.count()), 4)); }

    static constexpr Millis kDelay = 120;
    std::vector<Millis> stamps;
    std::vector<std::string> refused;

private:
    FakeTime& time_;
    net::Sequencer seq_;
    int id_ = 0;
    bool started_ = false;
    std::mt19937 rng_;
    Millis next_key_ = 0, promised_ = 0;
    bool down_ = false;
};

TEST(Promises, AMachineOnRealTimeStampsItsKeysNeverBackNorInsideItsPromises) {
    // Keys at any moment, some a millisecond apart, into waits for the next
    // key of the run and sleeps, in games (input delay 1 ms, played ahead)
    // and out of them (the host's 120 ms) by turns: the merge takes every
    // key and horizon, and the stamps never go back.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        FakeTime time;
        std::vector<net::Stamped> keys;
        bool down = false;
        for (Millis at = 50; at < 8000; at += std::uniform_int_distribution<Millis>(1, 150)(rng)) {
            down = !down;
            keys.push_back({at, down ? backend::key_down(0x48, 'h') : backend::key_up(0x48)});
        }
        Keyboard keyboard(time, keys);
        HostLink link(time, seed);
        net::Config config;
        config.seat = 2;
        config.clock = [&time] { return time.at; };
        {
            net::NetBackend machine(keyboard, link, config);
            try {
                while (time.ms() < 9000) {
                    // A game now and then, of one to two seconds.
                    SetScene((time.ms() / 1500) % 2 == 1 ? Scene::Game : Scene::Menus);
                    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
                        machine.wait_event();
                    } else {
                        machine.sleep_until(machine.now() + 10);
                        backend::Event ev;
                        while (machine.poll_event(ev)) {
                        }
                    }
                }
            } catch (const ProgramEnd&) {
                ADD_FAILURE() << "dropped at " << machine.now();
            }
        }
        SetScene(Scene::Menus);
        EXPECT_EQ(link.refused, std::vector<std::string>{});
        EXPECT_GT(link.stamps.size(), 50u);
        EXPECT_TRUE(std::is_sorted(link.stamps.begin(), link.stamps.end()));
    }
}

}  // namespace
