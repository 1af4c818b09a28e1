#include "script.h"

#include <charconv>

#include "keymap.h"
#include "record.h"
#include "scancode.h"

namespace headless {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool ParseScript(std::string_view text, std::vector<Command>& out, std::string& error) {
    out.clear();
    std::uint64_t now = 0;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        // A comment starts at '#', except in the text of `type`.
        std::string_view body = Trim(line);
        if (body.empty() || body.front() == '#') continue;
        const auto space = body.find_first_of(" \t");
        const std::string_view word = body.substr(0, space);
        std::string_view arg = space == std::string_view::npos ? std::string_view{} : body.substr(space + 1);
        if (word == "type") {
            // The rest of the line, as typed (one blank after the word is the separator).
            std::string_view raw = line.substr(line.find("type") + 4);
            if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
            while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
            if (raw.empty()) return fail("type needs a text");
            for (char ch : raw) {
                const auto key = UsLayoutKey(ch);
                if (!key) return fail(std::string("no key types '") + ch + "'");
                if (key->shift) out.push_back({Command::Kind::Press, now, KeyLShift, {}});
                out.push_back({Command::Kind::Press, now, key->code, {}});
                out.push_back({Command::Kind::Release, now, key->code, {}});
                if (key->shift) out.push_back({Command::Kind::Release, now, KeyLShift, {}});
            }
            continue;
        }
        const auto hash = arg.find('#');
        if (hash != std::string_view::npos) arg = arg.substr(0, hash);
        arg = Trim(arg);
        if (word == record::kWait) {
            std::uint64_t ms = 0;
            auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), ms);
            if (arg.empty() || ec != std::errc() || ptr != arg.data() + arg.size())
                return fail("wait needs a number of milliseconds, not '" + std::string(arg) + "'");
            if (ms > 1'000'000'000ULL) return fail("wait of more than a million seconds");
            now += ms;
        } else if (word == record::kPress || word == record::kRelease) {
            // A press may name the character it types (recordings of other layouts, controllers).
            const bool press = word == record::kPress;
            int ch = -1;
            const auto blank = arg.find_first_of(" \t");
            if (press && blank != std::string_view::npos) {
                const std::string_view chars = Trim(arg.substr(blank + 1));
                arg = arg.substr(0, blank);
                const auto given = record::ParseChar(chars);
                if (!given) return fail("press: the character must be a number 0..255, not '" + std::string(chars) + "'");
                ch = static_cast<unsigned char>(*given);
            }
            const auto code = record::ParseKey(arg);
            if (!code) return fail("unknown key '" + std::string(arg) + "'");
            out.push_back({press ? Command::Kind::Press : Command::Kind::Release, now, *code, {}, ch});
        } else if (word == "dump" || word == "screenshot") {
            if (arg.empty()) return fail(std::string(word) + " needs a file name");
            out.push_back({word == "dump" ? Command::Kind::Dump : Command::Kind::Screenshot, now, 0, std::string(arg)});
        } else if (word == record::kClose) {
            if (!arg.empty()) return fail("close takes nothing");
            out.push_back({Command::Kind::Close, now, 0, {}});
        } else {
            return fail("unknown command '" + std::string(word) + "'");
        }
    }
    // The script's time runs on to the end of its last wait.
    if (now > (out.empty() ? 0 : out.back().at)) out.push_back({Command::Kind::End, now, 0, {}});
    return true;
}

}  // namespace headless
