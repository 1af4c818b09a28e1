// A script's input: its key presses, releases and closes as the program's
// events, each due at its script time. The headless backend plays it on its
// virtual clock, a replay in a window or a page on a real one.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "backend.h"
#include "scancode.h"
#include "script.h"

namespace headless {

class ScriptInput {
public:
    // The script's commands, one at a time; false at its end.
    using Source = std::function<bool(Command&)>;
    explicit ScriptInput(Source script) : script_(std::move(script)) {}

    // Every command due by program time now, in the script's order: the
    // input into out, the others (dump, screenshot) to other. A request to
    // end from outside (a signal) stops the script there, as at `close`.
    void take_due(backend::Millis now, std::deque<backend::Event>& out,
                  const std::function<void(const Command&)>& other = {});
    // The script time of the next command of any kind, if any is left.
    std::optional<backend::Millis> next();
    // The script time of the next command that gives the program input
    // (press, release, close, the end of the last wait), if any.
    std::optional<backend::Millis> next_input();
    // Stopped from outside: nothing more comes.
    bool stopped() const { return stopped_; }

private:
    bool ReadAhead();
    bool Peek();

    Source script_;
    std::deque<Command> ahead_;  // commands read ahead
    HeldKeys down_;              // keys the script holds down
    bool stopped_ = false;
};

}  // namespace headless
