/*
 * Plays a script against whatever clock the caller passes to take_due. Commands wait in ahead_
 * between being read and falling due, so next and next_input can look forward without losing or
 * reordering them. Once stopped_ is set, nothing more is played.
 */
#include "script_input.h"

#include "keymap.h"

namespace headless {

// One more command of the script into ahead_; false at its end.
bool ScriptInput::ReadAhead() {
    Command c{};
    if (!script_ || !script_(c)) {
        // Dropped at its end, so the source is not called again.
        script_ = nullptr;
        return false;
    }
    ahead_.push_back(std::move(c));
    return true;
}

bool ScriptInput::Peek() { return !ahead_.empty() || ReadAhead(); }

std::optional<backend::Millis> ScriptInput::next() {
    if (stopped_ || !Peek()) return std::nullopt;
    return ahead_.front().at;
}

std::optional<backend::Millis> ScriptInput::next_input() {
    if (stopped_) return std::nullopt;
    for (std::size_t i = 0;; ++i) {
        if (i == ahead_.size() && !ReadAhead()) return std::nullopt;
        const auto kind = ahead_[i].kind;
        // Dumps and screenshots passed over stay in ahead_ for take_due: with a dump at 10 and a
        // press at 50, this gives 50.
        if (kind != Command::Kind::Dump && kind != Command::Kind::Screenshot) return ahead_[i].at;
    }
}

void ScriptInput::take_due(backend::Millis now, std::deque<backend::Event>& out,
                           const std::function<void(const Command&)>& other) {
    while (!stopped_) {
        // Asked before each command, so a request leaves the rest unplayed even if already due.
        if (backend::quit_requested()) {
            stopped_ = true;
            out.push_back(backend::quit_event());
            break;
        }
        if (!Peek() || ahead_.front().at > now) break;
        const Command cmd = std::move(ahead_.front());
        ahead_.pop_front();
        switch (cmd.kind) {
            case Command::Kind::Press: {
                const char ch = cmd.ch >= 0 ? static_cast<char>(cmd.ch) : UsLayoutChar(cmd.code, ShiftHeld(down_));
                // down_ is read before it is updated: a second press without a release goes out as
                // a repeat.
                out.push_back(backend::key_down(cmd.code, ch, down_[cmd.code]));
                down_[cmd.code] = true;
                break;
            }
            case Command::Kind::Release:
                out.push_back(backend::key_up(cmd.code));
                down_[cmd.code] = false;
                break;
            case Command::Kind::Close: out.push_back(backend::quit_event()); break;
            case Command::Kind::Dump:
            case Command::Kind::Screenshot:
                if (other) other(cmd);
                break;
            case Command::Kind::End: break;
        }
    }
}

}  // namespace headless
