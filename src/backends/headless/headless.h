// The headless backend: a virtual clock, input from a script, dumps of the
// screen and a log of the speaker. A run is exactly repeatable.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "script.h"
#include "script_input.h"

namespace headless {

class HeadlessBackend final : public backend::Backend {
public:
    // The script's commands, one at a time; false at its end.
    using Source = ScriptInput::Source;
    explicit HeadlessBackend(Source script);
    explicit HeadlessBackend(std::vector<Command> script);

    void show(const backend::Screen& screen) override;
    backend::Millis now() override { return clock_; }
    void sleep_until(backend::Millis t) override;
    bool poll_event(backend::Event& ev) override;
    backend::Event wait_event() override;
    void sound(int hz) override;

    // The script time of the next command that gives the program input
    // (press, release, close), if the script has one.
    std::optional<backend::Millis> next_input() { return input_.next_input(); }

    // Where dumps and screenshots go: files (the default), which the run
    // does not keep, or memory only, kept with the tones for tests.
    void keep_dumps_in_memory(bool yes) { in_memory_ = yes; }

    // What the run produced, in memory.
    const std::map<std::string, std::string>& dumps() const { return dumps_; }
    const std::vector<std::pair<backend::Millis, int>>& sounds() const { return sounds_; }
    // The screen in the format of `dump`.
    std::string DumpText() const;

private:
    void TakeDue();
    void Execute(const Command& cmd);
    void WriteOut(const Command& cmd, const std::function<bool(const std::string&, std::ostream*)>& write) const;

    ScriptInput input_;
    backend::Millis clock_ = 0;
    std::deque<backend::Event> queue_;
    backend::Screen screen_{};
    bool in_memory_ = false;
    std::map<std::string, std::string> dumps_;
    std::vector<std::pair<backend::Millis, int>> sounds_;
};

}  // namespace headless
