// Runs filmed picture by picture and tone by tone, on the headless backend
// or on one that takes events as the desktop does, and their replays from
// their recordings, compared.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "harness.h"

// Every picture a run shows, with the program time it is shown at, and every tone.
struct Film {
    std::vector<std::pair<backend::Millis, std::size_t>> frames;
    std::vector<std::pair<backend::Millis, int>> tones;
    void shown(backend::Millis t, const backend::Screen& s) {
        std::string_view bytes = s.graphics ? std::string_view(reinterpret_cast<const char*>(s.pixels), backend::ScreenWidth * backend::ScreenHeight)
                                            : std::string_view(s.text, backend::TextCols * backend::TextRows);
        std::size_t h = std::hash<std::string_view>{}(bytes) ^ (s.graphics ? 1u : 0u);
        if (!s.graphics) h ^= std::hash<int>{}(s.cursor_col * 100 + s.cursor_row) << 1;
        if (frames.empty() || frames.back().second != h) frames.emplace_back(t, h);
    }
};

// Films what another backend shows.
class Filming final : public backend::Forwarding {
public:
    Filming(backend::Backend& inner, Film& film) : Forwarding(inner), film_(film) {}
    void show(const backend::Screen& s) override {
        inner_.show(s);
        film_.shown(inner_.now(), s);
    }
    void sound(int hz) override {
        inner_.sound(hz);
        film_.tones.emplace_back(inner_.now(), hz);
    }

private:
    Film& film_;
};

// Events come as they do on the desktop: at any real time, taken only at
// the end of a wait, on the desktop's program clock (a real time of the
// test's own, which moves only by the waits).
class DesktopLike final : public backend::Backend {
public:
    explicit DesktopLike(std::vector<std::pair<backend::Millis, backend::Event>> events)
        : events_(events.begin(), events.end()) {}
    void show(const backend::Screen&) override {}
    backend::Millis now() override { return clock_.now(); }
    void sleep_until(backend::Millis t) override {
        clock_.sleep_to(t);
        real_ = std::max(real_, clock_.deadline());
        Arrive();
    }
    bool poll_event(backend::Event& ev) override {
        if (queue_.empty()) return false;
        ev = queue_.front();
        queue_.pop_front();
        return true;
    }
    backend::Event wait_event() override {
        backend::Event ev;
        if (poll_event(ev)) return ev;
        if (events_.empty()) return ev;  // Quit
        clock_.wait_begins();
        real_ = std::max<host::RealTime>(real_, std::chrono::milliseconds(events_.front().first));
        Arrive();
        clock_.event_taken();
        poll_event(ev);
        return ev;
    }
    void sound(int) override {}

private:
    void Arrive() {
        while (!events_.empty() && std::chrono::milliseconds(events_.front().first) <= real_) {
            queue_.push_back(events_.front().second);
            events_.pop_front();
        }
    }
    std::deque<std::pair<backend::Millis, backend::Event>> events_;
    std::deque<backend::Event> queue_;
    host::RealTime real_{};
    host::ProgramClock clock_{[this] { return real_; }};
};

struct Outcome {
    int code = -1;
    Film film;
    std::array<int16, 4> wins{};
};

inline Outcome RunOn(backend::Backend& back, std::vector<std::string> params, std::uint64_t seed, std::ostream* record,
                     std::string pilot = {}) {
    Outcome out;
    Filming filming(back, out.film);
    ResetForRun(std::move(params), seed, std::move(pilot));
    RecordTo(record);
    backend::install(&filming);
    out.code = RunProgram();
    backend::install(nullptr);
    RecordTo(nullptr);
    for (int i = 1; i <= 3; ++i) out.wins[static_cast<std::size_t>(i)] = dati[static_cast<std::size_t>(i)][swins];
    return out;
}

// Replays a recording the way `blixo --headless=FILE` does: seed and game
// parameters from its first line.
inline Outcome Replay(const std::string& recording) {
    std::string error;
    const auto args = record::ParseArgs(std::string_view(recording).substr(0, recording.find('\n')), error);
    EXPECT_TRUE(args && args->seed) << recording.substr(0, recording.find('\n')) << error;
    if (!args || !args->seed) return {};
    std::vector<headless::Command> commands;
    EXPECT_TRUE(headless::ParseScript(recording, commands, error)) << error;
    headless::HeadlessBackend h(std::move(commands));
    h.keep_dumps_in_memory(true);
    return RunOn(h, args->params, *args->seed, nullptr, args->pilot.value_or(""));
}

inline void ExpectSameRun(const Outcome& a, const Outcome& b) {
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.wins, b.wins);
    ASSERT_EQ(a.film.frames.size(), b.film.frames.size());
    for (std::size_t i = 0; i < a.film.frames.size(); ++i) {
        ASSERT_EQ(a.film.frames[i], b.film.frames[i]) << "picture " << i << " of " << a.film.frames.size();
    }
    EXPECT_EQ(a.film.tones, b.film.tones);
}
