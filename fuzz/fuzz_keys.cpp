// Any stream of key events into a whole run: presses and releases of every
// code 0..255 (the keyboard only has 1..127), odd characters, focus losses
// and waits, at any time. The run must end cleanly, with the game's state
// sound, within a budget of steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "backend.h"
#include "crt.h"
#include "game.h"
#include "graph.h"
#include "keyboard.h"
#include "keymap.h"
#include "platform.h"
#include "scancode.h"
#include "scan.h"
#include "system.h"

namespace {

struct Timed {
    backend::Millis at;
    backend::Event ev;
};

// The bytes as events: an operation byte, then its code (and a character).
std::deque<Timed> Decode(const std::uint8_t* data, std::size_t size, backend::Millis& end) {
    std::deque<Timed> out;
    backend::Millis t = 0;
    bool shift = false;
    std::vector<bool> down(256, false);
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        backend::Event ev;
        switch (op & 7) {
            case 0: case 1: case 2: case 3: {
                const std::uint8_t code = next();
                if (code == KeyLShift) shift = true;
                // Mostly the character of the key; sometimes any byte at all.
                const char ch = (op & 7) == 3 ? static_cast<char>(next()) : UsLayoutChar(static_cast<std::uint8_t>(code & 0x7F), shift);
                ev = backend::key_down(code, ch, (op & 8) != 0 || down[code]);
                down[code] = true;
                break;
            }
            case 4: case 5:
                ev = backend::key_up(next());
                if (ev.code == KeyLShift) shift = false;
                down[ev.code] = false;
                break;
            case 6:
                // Short waits, or long ones for a whole game to pass.
                t += (op & 0x80) ? next() * 200ULL : next() * 2ULL;
                continue;
            case 7:
                ev = (op & 0x80) ? backend::quit_event() : backend::focus_lost();
                break;
        }
        out.push_back({t, ev});
    }
    end = t;
    return out;
}

class StreamBackend final : public backend::Backend {
public:
    StreamBackend(std::deque<Timed> events, backend::Millis end) : events_(std::move(events)), end_(end) {}
    void show(const backend::Screen&) override {}
    backend::Millis now() override { return clock_; }
    void sleep_until(backend::Millis t) override {
        idle_polls_ = 0;
        if (t > clock_) clock_ = t;
        // Computer pilots may ride on long after the keys ran out.
        if (clock_ > end_ && ++sleeps_after_end_ > kSleepBudget) Halt(kOverBudget);
    }
    bool poll_event(backend::Event& ev) override {
        // Polling that never sleeps nor finds anything would be a hang.
        if (++idle_polls_ > 1'000'000) __builtin_trap();
        if (events_.empty() || events_.front().at > clock_) return false;
        idle_polls_ = 0;
        ev = events_.front().ev;
        events_.pop_front();
        return true;
    }
    backend::Event wait_event() override {
        idle_polls_ = 0;
        if (events_.empty()) return backend::Event{};  // Quit: as a closed window
        if (events_.front().at > clock_) clock_ = events_.front().at;
        const backend::Event ev = events_.front().ev;
        events_.pop_front();
        return ev;
    }
    void sound(int hz) override {
        if (hz < 0) __builtin_trap();
    }
    static constexpr int kOverBudget = 77;

private:
    static constexpr int kSleepBudget = 200'000;
    std::deque<Timed> events_;
    backend::Millis end_;
    backend::Millis clock_ = 0;
    long idle_polls_ = 0;
    long sleeps_after_end_ = 0;
};

bool StateSound() {
    for (int k = 1; k <= 3; ++k) {
        if (name[k].length() > 10) return false;
        for (int r = 1; r <= 6; ++r)
            if (dtas[k][r] < 0 || dtas[k][r] > 127) return false;
    }
    int riding = 0;
    for (int k = 1; k <= 3; ++k) riding += !boom[k];
    return riding == live && (player == 2 || player == 3) && chrg >= 0 && chrg <= 10 && total >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    backend::Millis end = 0;
    StreamBackend back(Decode(data, size, end), end);
    ResetPlatform();
    SetParams({});
    SetFixedSeed(size);
    live = 0;
    boom = {true, true, true, true};
    backend::install(&back);
    const int code = RunProgram();
    backend::install(nullptr);
    if (code != 0 && code != StreamBackend::kOverBudget) __builtin_trap();
    if (!StateSound()) __builtin_trap();
    // The run handed the keyboard back.
    if (GetKeyVector() != BiosKeyHandler) __builtin_trap();
    return 0;
}
