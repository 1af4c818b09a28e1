// What a machine promises and stamps is what the host's merge takes, however
// far ahead its script knows its next key, and a script that ends lets go of
// the keys it held: the machine plays against the host's merge itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lockstep.h"
#include "net_backend.h"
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
    Script(Millis at, std::optional<Millis> release) : keys_{{at, backend::key_down(0x48, 0)}} {
        if (release) keys_.push_back({*release, backend::key_up(0x48)});
    }
    void show(const backend::Screen&) override {}
    Millis now() override { return now_; }
    void sleep_until(Millis t) override { now_ = std::max(now_, t); }
    bool poll_event(backend::Event& ev) override {
        if (next_ == keys_.size() || keys_[next_].at > now_) return false;
        ev = keys_[next_++].ev;
        return true;
    }
    backend::Event wait_event() override { return backend::quit_event(); }
    void sound(int) override {}
    std::optional<Millis> next_due() const {
        return next_ == keys_.size() ? std::nullopt : std::optional(keys_[next_].at);
    }

private:
    std::vector<net::Stamped> keys_;
    std::size_t next_ = 0;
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

}  // namespace
