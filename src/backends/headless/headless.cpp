#include "headless.h"

#include <cstdio>
#include <fstream>

#include "keymap.h"
#include "pngfile.h"
#include "screen_rgb.h"

namespace headless {

using backend::ScreenHeight;
using backend::ScreenWidth;
using backend::TextCols;
using backend::TextRows;

HeadlessBackend::HeadlessBackend(std::vector<Command> script) : script_(std::move(script)) {}

HeadlessBackend::~HeadlessBackend() {
    if (sound_log_path_.empty()) return;
    std::ofstream log(sound_log_path_);
    for (const auto& [ms, hz] : sounds_) log << ms << ' ' << hz << '\n';
}

void HeadlessBackend::show(const backend::Screen& screen) { screen_ = screen; }

void HeadlessBackend::sleep_until(backend::Millis t) {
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
        if (next_ >= script_.size() || quit_) {
            // The script ran out while the program waits: as a closed window
            // (at the end of its last wait).
            return backend::quit_event();
        }
        if (script_[next_].at > clock_) clock_ = script_[next_].at;
    }
}

std::optional<backend::Millis> HeadlessBackend::next_input() const {
    if (quit_) return std::nullopt;
    for (std::size_t i = next_; i < script_.size(); ++i) {
        const auto kind = script_[i].kind;
        if (kind != Command::Kind::Dump && kind != Command::Kind::Screenshot) return script_[i].at;
    }
    return std::nullopt;
}

void HeadlessBackend::sound(int hz) { sounds_.emplace_back(clock_, hz); }

void HeadlessBackend::TakeDue() {
    while (!quit_) {
        if (backend::quit_requested()) {
            // Asked to end from outside: the script stops here, as at `close`.
            quit_ = true;
            queue_.push_back(backend::quit_event());
            break;
        }
        if (next_ >= script_.size() || script_[next_].at > clock_) break;
        Execute(script_[next_++]);
    }
}

void HeadlessBackend::Execute(const Command& cmd) {
    switch (cmd.kind) {
        case Command::Kind::Press: {
            const char ch = cmd.ch >= 0 ? static_cast<char>(cmd.ch) : UsLayoutChar(cmd.code, ShiftHeld(down_));
            queue_.push_back(backend::key_down(cmd.code, ch, down_[cmd.code]));
            down_[cmd.code] = true;
            break;
        }
        case Command::Kind::Release:
            queue_.push_back(backend::key_up(cmd.code));
            down_[cmd.code] = false;
            break;
        case Command::Kind::Dump: {
            std::string text = DumpText();
            if (!in_memory_) {
                std::ofstream out(cmd.file, std::ios::binary);
                out << text;
                if (!out) std::fprintf(stderr, "blixo: cannot write %s\n", cmd.file.c_str());
            }
            dumps_[cmd.file] = std::move(text);
            break;
        }
        case Command::Kind::Screenshot:
            if (!in_memory_) Screenshot(cmd.file);
            break;
        case Command::Kind::Close:
            queue_.push_back(backend::quit_event());
            break;
        case Command::Kind::End:
            break;
    }
}

std::string HeadlessBackend::DumpText() const {
    std::string out;
    if (screen_.graphics && screen_.pixels != nullptr) {
        out.reserve((ScreenWidth + 1) * ScreenHeight);
        for (int y = 0; y < ScreenHeight; ++y) {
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

void HeadlessBackend::Screenshot(const std::string& file) const {
    std::vector<std::uint32_t> rgb;
    int w = 0;
    int h = 0;
    RenderRGB(screen_, rgb, w, h);
    if (w == 0 || h == 0) return;
    if (!WritePng(file, rgb.data(), w, h)) std::fprintf(stderr, "blixo: cannot write %s\n", file.c_str());
}

}  // namespace headless
