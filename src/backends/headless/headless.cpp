/*
 * Runs the program on a clock that moves only when it sleeps or waits, with a script as its input
 * and files or memory for its dumps. sleep_until, poll_event and wait_event all go through
 * TakeDue, which turns commands due by clock_ into events in queue_ and hands dumps and
 * screenshots to Execute. Execute draws the screen last passed to show, so a dump pictures what
 * the program had shown by that script time.
 */
#include "headless.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "files.h"
#include "pngfile.h"
#include "screen_rgb.h"

namespace headless {

using backend::ScreenHeight;
using backend::ScreenWidth;
using backend::TextCols;
using backend::TextRows;

HeadlessBackend::HeadlessBackend(Source script) : input_(std::move(script)) {}

HeadlessBackend::HeadlessBackend(std::vector<Command> script)
    : input_([commands = std::move(script), next = std::size_t{0}](Command& c) mutable {
          if (next == commands.size()) return false;
          c = commands[next++];
          return true;
      }) {}

void HeadlessBackend::show(const backend::Screen& screen) { screen_ = screen; }

void HeadlessBackend::sleep_until(backend::Millis t) {
    // A time already past leaves the clock where it is, so it never runs backwards; due commands
    // are taken either way.
    if (t > clock_) clock_ = t;
    TakeDue();
}

bool HeadlessBackend::poll_event(backend::Event& ev) {
    TakeDue();
    if (queue_.empty()) return false;
    ev = queue_.front();
    queue_.pop_front();
    return true;
}

backend::Event HeadlessBackend::wait_event() {
    for (;;) {
        TakeDue();
        if (!queue_.empty()) {
            const backend::Event ev = queue_.front();
            queue_.pop_front();
            return ev;
        }
        // Nothing is queued, so the clock jumps to the next command of any kind. With the clock at
        // 100, a dump at 250 and a press at 400, it stops at 250 for the dump, finds no event, and
        // returns the press at 400.
        const auto next = input_.next();
        if (!next) {
            // The script ran out while the program waits: as a closed window
            // (at the end of its last wait).
            return backend::quit_event();
        }
        if (*next > clock_) clock_ = *next;
    }
}

void HeadlessBackend::sound(int hz) {
    if (in_memory_) sounds_.emplace_back(clock_, hz);
}

void HeadlessBackend::TakeDue() {
    input_.take_due(clock_, queue_, [this](const Command& cmd) { Execute(cmd); });
}

void HeadlessBackend::Execute(const Command& cmd) {
    if (cmd.kind == Command::Kind::Dump) {
        if (in_memory_) {
            dumps_[cmd.file] = DumpText();
        } else {
            WriteOut(cmd, [this](const std::string&, std::ostream* out) { return static_cast<bool>(*out << DumpText()); });
        }
    } else if (cmd.kind == Command::Kind::Screenshot && !in_memory_) {
        WriteOut(cmd, [this](const std::string& file, std::ostream*) {
            std::vector<std::uint32_t> rgb;
            int w = 0;
            int h = 0;
            RenderRGB(screen_, rgb, w, h);
            // An empty picture counts as a failed write, so it is reported instead of saved.
            return w > 0 && h > 0 && WritePng(file, rgb.data(), w, h);
        });
    }
}

std::string HeadlessBackend::DumpText() const {
    std::string out;
    if (screen_.graphics && screen_.pixels != nullptr) {
        out.reserve((ScreenWidth + 1) * ScreenHeight);
        for (int y = 0; y < ScreenHeight; ++y) {
            // The mask keeps each pixel to one digit, 0 to 3.
            for (int x = 0; x < ScreenWidth; ++x)
                out += static_cast<char>('0' + (screen_.pixels[y * ScreenWidth + x] & 3));
            out += '\n';
        }
    } else if (screen_.text != nullptr) {
        for (int r = 0; r < TextRows; ++r) {
            for (int cc = 0; cc < TextCols; ++cc) {
                const char ch = screen_.text[r * TextCols + cc];
                out += (ch == 0) ? ' ' : ch;
            }
            out += '\n';
        }
    }
    return out;
}

// A dump or screenshot into its file, put in place only when whole; a
// failure is the run's, reported at once.
void HeadlessBackend::WriteOut(const Command& cmd,
                               const std::function<bool(const std::string&, std::ostream*)>& write) const {
    const std::string where = "line " + std::to_string(cmd.line) + ": cannot write " + cmd.file + ": ";
    std::string why;
    // Again here: the folder may have changed since the script was checked.
    if (!files::InsideWorkingFolder(cmd.file, why)) return files::Failed(where + why);
    files::Output out;
    if (!out.Open(cmd.file, why)) return files::Failed(why);
    const bool stream = cmd.kind == Command::Kind::Dump;
    // Cleared so that a value left by an earlier call is not given as the reason; a failure that
    // sets none is reported as "write error".
    errno = 0;
    if (!write(out.writing(), stream ? &out.stream() : nullptr))
        return files::Failed(where + (errno != 0 ? std::strerror(errno) : "write error"));
    if (!out.Commit(why)) files::Failed(why);
}

}  // namespace headless
