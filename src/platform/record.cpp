/*
 * Writes a run's key strokes as script text and reads the words of that text back. Strokes and
 * endings pass through Line, RecordKeep or Catchup, which first put out the args line if it is
 * still due and then a wait for the program time passed since the last write. While a hold is on,
 * lines queue with their times until they are kept or forgotten. The stream, the time last written
 * and the queue are shared by all the Record functions, and RecordTo sets them afresh.
 */
#include "record.h"

#include <algorithm>
#include <charconv>
#include <ostream>

#include "backend.h"
#include "keymap.h"
#include "system.h"

namespace record {

std::string FormatKey(std::uint8_t code) {
    constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("0x") + kHex[code >> 4] + kHex[code & 15];
}

std::optional<std::uint8_t> ParseKey(std::string_view word) { return KeyByName(word); }

std::string FormatChar(char ch) { return std::to_string(static_cast<unsigned char>(ch)); }

std::optional<char> ParseChar(std::string_view word) {
    int value = -1;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be a number from 0 to 255, so "65x" and "256" are both refused.
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() || value < 0 || value > 255)
        return std::nullopt;
    return static_cast<char>(static_cast<unsigned char>(value));
}

namespace {

// Tells whether a parameter can stand unquoted. An empty one would vanish between blanks, one
// starting with "--" would be taken for an option, and blanks, quotes, backslashes or bytes
// outside printable ASCII call for quoting.
bool Plain(std::string_view param) {
    if (param.empty() || param.substr(0, 2) == "--") return false;
    return std::all_of(param.begin(), param.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One quoted parameter from the start of s (which starts with '"'); s moves past it.
std::optional<std::string> Unquote(std::string_view& s) {
    std::string out;
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'x': {
                // Here i stands on the 'x', so both digits, at i + 1 and i + 2, must lie inside s
                // before they are read.
                if (i + 2 >= s.size()) return std::nullopt;
                const int hi = HexDigit(s[i + 1]);
                const int lo = HexDigit(s[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    if (i == s.size()) return std::nullopt;  // no closing quote
    s.remove_prefix(i + 1);
    return out;
}

}  // namespace

std::string QuoteParam(std::string_view param) {
    if (Plain(param)) return std::string(param);
    std::string out = "\"";
    for (char c : param) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7F) {
            // Other control bytes become two hex digits, which Unquote turns back: byte 27 is
            // written as \x1b and read as 1 * 16 + 11.
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;  // blanks and the bytes of UTF-8 as they are
        }
    }
    return out + '"';
}

std::string FormatArgs(std::uint64_t seed, const std::vector<std::string>& params, std::string_view pilot) {
    std::string line = std::string(kArgs) + " --seed=" + std::to_string(seed);
    if (!pilot.empty()) line += " --pilot=" + std::string(pilot);
    for (const auto& p : params) line += ' ' + QuoteParam(p);
    return line;
}

std::optional<Args> ParseArgs(std::string_view line, std::string& error) {
    // The error stays empty when the line lacks the args prefix, which lets a caller tell that
    // case from a damaged first line.
    error.clear();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kArgs.size()) != kArgs) return std::nullopt;
    line.remove_prefix(kArgs.size());
    Args args;
    for (;;) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) return args;
        if (line.front() == '"') {
            auto param = Unquote(line);
            // A closing quote must be followed by a blank or the end of the line; "a"b is refused
            // rather than split in two.
            if (!param || (!line.empty() && line.front() != ' ' && line.front() != '\t')) {
                error = "line 1: a parameter in quotes is not closed or has a bad escape";
                return std::nullopt;
            }
            args.params.push_back(std::move(*param));
            continue;
        }
        // With no further blank the search gives npos, and min cuts that down to the rest of the
        // line.
        const auto end = std::min(line.find_first_of(" \t"), line.size());
        const std::string_view word = line.substr(0, end);
        line.remove_prefix(end);
        if (word.substr(0, 7) == "--seed=") {
            const std::string_view digits = word.substr(7);
            std::uint64_t seed = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
            if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
                error = "line 1: bad seed '" + std::string(digits) + "'";
                return std::nullopt;
            }
            args.seed = seed;
        } else if (word.substr(0, 8) == "--pilot=") {
            args.pilot = std::string(word.substr(8));
        } else if (word.substr(0, 2) != "--") {
            args.params.emplace_back(word);
        }
        // Deliberate: other options in the line are left to the command line.
    }
}

}  // namespace record

namespace {

std::ostream* out = nullptr;
bool started = false;
bool ended = false;              // by a close or in a wait: nothing may follow
backend::Millis written_at = 0;  // program time of the last line written
bool holding = false;
std::vector<std::pair<backend::Millis, std::string>> held_lines;

// Runs once per recording, whichever call gets here first, and needs a stream: callers check out
// before coming this way.
void FirstLine() {
    if (started) return;
    started = true;
    std::vector<std::string> params;
    for (int i = 1; i <= ParamCount(); ++i) params.push_back(ParamStr(i));
    *out << record::FormatArgs(CurrentSeed(), params, PilotOption()) << '\n';
}

// Brings the recording up to program time `now`.
void CatchupTo(backend::Millis now) {
    FirstLine();
    // Only the difference is written: with written_at at 40 and now at 55 the line is "wait 15".
    // Strokes at the same time get no wait between them.
    if (now > written_at) *out << record::kWait << ' ' << (now - written_at) << '\n';
    written_at = std::max(written_at, now);
}

void Catchup() { CatchupTo(backend::current().now()); }

// A held line keeps the time at which it was taken, since it may be written much later. An unheld
// one is flushed at once, so the stream has every stroke so far.
void Line(const std::string& line) {
    if (holding) {
        held_lines.emplace_back(backend::current().now(), line);
        return;
    }
    Catchup();
    *out << line << '\n';
    out->flush();
}

}  // namespace

// The stream is not owned and must live until another call replaces it. Lines still held for the
// former stream are dropped, not written.
void RecordTo(std::ostream* o) {
    out = o;
    started = false;
    ended = false;
    written_at = 0;
    holding = false;
    held_lines.clear();
}

void RecordHold(bool hold) {
    // The largest 64-bit value as the limit lets every held line through before the hold comes
    // off.
    if (!hold) RecordKeep(~std::uint64_t{0});
    holding = hold;
}

// Writes held lines up to and including upto, stopping at the first later one, so it relies on the
// queue being in time order. With lines at 100 and 250, upto 200 writes the first and leaves the
// second. Without a stream the lines are still removed, just not written.
void RecordKeep(std::uint64_t upto) {
    std::size_t n = 0;
    for (; n < held_lines.size() && held_lines[n].first <= upto; ++n) {
        if (out == nullptr) continue;
        CatchupTo(held_lines[n].first);
        *out << held_lines[n].second << '\n';
    }
    if (n > 0 && out != nullptr) out->flush();
    held_lines.erase(held_lines.begin(), held_lines.begin() + static_cast<std::ptrdiff_t>(n));
}

// Takes lines off the back of the queue; one stamped exactly at after stays.
void RecordForget(std::uint64_t after) {
    while (!held_lines.empty() && held_lines.back().first > after) held_lines.pop_back();
}

void RecordStart() {
    if (out == nullptr) return;
    FirstLine();
    out->flush();
}

void RecordStroke(const KeyStroke& k, bool shift) {
    if (out == nullptr) return;
    std::string line = std::string(k.down ? record::kPress : record::kRelease) + ' ' + record::FormatKey(k.code);
    // The character is added only where the replay could not work it out from the key and Shift. A
    // controller pressing the A key types nothing, so it gives "press 0x1E 0", as the layout would
    // have said 'a'.
    if (k.down && k.ch != UsLayoutChar(k.code, shift)) line += ' ' + record::FormatChar(k.ch);
    Line(line);
}

// The hold must come off first, or Line would queue the close instead of writing it.
void RecordClose() {
    RecordHold(false);  // the run ends here: what it played stands
    if (out == nullptr) return;
    Line(std::string(record::kClose));
    ended = true;
}

// Catchup writes the final wait even though no stroke follows, so the replay lasts as long as the
// run did.
void RecordEndInWait() {
    RecordHold(false);  // the run ends here: what it played stands
    if (out == nullptr) return;
    Catchup();
    *out << "# the run ended here, waiting for a key\n";
    out->flush();
    ended = true;
}

void RecordStop() {
    RecordHold(false);  // the run ends here: what it played stands
    // A run that already ended by a close or in a wait gets no second ending.
    if (out == nullptr || ended) return;
    Catchup();
    *out << "# the run stopped here\n";
    out->flush();
    ended = true;
}
