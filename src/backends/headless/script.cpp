/*
 * Turns script text into commands stamped with script time, pulled one at a time through Next.
 * Next hands out pending_ first, then the characters left in typing_, and reads another line for
 * Take to parse only when both are empty. Waits produce no command: they advance now_, the time
 * given to whatever follows. The first bad line ends the reading for good, with its number in the
 * error.
 */
#include "script.h"

#include <charconv>
#include <istream>
#include <sstream>

#include "keymap.h"
#include "record.h"
#include "scancode.h"

namespace headless {

namespace {

// Stripping '\r' as well lets scripts with CRLF line ends parse the same.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Returns false so that callers can pass it straight on; with ended_ set and both queues empty,
// later calls of Next return false too.
bool ScriptReader::Fail(const std::string& what) {
    error_ = "line " + std::to_string(number_) + ": " + what;
    ended_ = true;
    pending_.clear();
    typing_.clear();
    return false;
}

// One line, without its line end; false at the end of the script or at a
// line or script too long (error_ then says so).
bool ScriptReader::ReadLine(std::string& line) {
    line.clear();
    std::streambuf* buf = in_.rdbuf();
    if (buf == nullptr) return false;
    bool any = false;
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) break;
        any = true;
        // Line ends count towards the limit too. number_ normally goes up after the whole line is
        // read, so the failure paths raise it first to name the line being read.
        if (++read_ > kMaxScript) {
            ++number_;
            return Fail("the script is longer than " + std::to_string(kMaxScript >> 20) + " MB");
        }
        if (c == '\n') break;
        // A line of exactly kMaxLine characters passes; one more that is not a line end is
        // refused.
        if (line.size() == kMaxLine) {
            ++number_;
            return Fail("longer than " + std::to_string(kMaxLine) + " characters");
        }
        line += static_cast<char>(c);
    }
    // An empty line has at least its '\n', so only the true end gets here with nothing read; a
    // last line without '\n' still counts.
    if (!any) return false;
    ++number_;
    if (number_ == 1) first_line_ = line;
    return true;
}

// The next character of a `type` line: pressed and released at once, with
// Shift around it where the US layout needs it.
void ScriptReader::TypeNext() {
    // One character a call keeps pending_ to at most four commands: 'A' gives Shift down, key
    // down, key up, Shift up, all at the same time.
    const auto key = UsLayoutKey(typing_[typed_++]);  // checked when the line was read
    if (key->shift) pending_.push_back({Command::Kind::Press, now_, KeyLShift, {}, -1, number_});
    pending_.push_back({Command::Kind::Press, now_, key->code, {}, -1, number_});
    pending_.push_back({Command::Kind::Release, now_, key->code, {}, -1, number_});
    if (key->shift) pending_.push_back({Command::Kind::Release, now_, KeyLShift, {}, -1, number_});
    if (typed_ == typing_.size()) typing_.clear();
}

bool ScriptReader::Next(Command& out) {
    std::string line;
    // Blank lines, comments and waits leave pending_ empty, so reading goes on until a line yields
    // something.
    while (pending_.empty()) {
        if (!typing_.empty()) {
            TypeNext();
            break;
        }
        if (ended_) return false;
        if (!ReadLine(line)) {
            if (!error_.empty()) return false;
            // After a press at 0 and a final `wait 500`, now_ is 500 and last_at_ 0, so End comes
            // at 500; without that wait they are equal and there is no End.
            ended_ = true;
            // The script's time runs on to the end of its last wait.
            if (now_ > last_at_) pending_.push_back({Command::Kind::End, now_, 0, {}, -1, number_});
            break;
        }
        if (!Take(line)) return false;
    }
    if (pending_.empty()) return false;
    out = std::move(pending_.front());
    pending_.pop_front();
    last_at_ = out.at;
    return true;
}

bool ScriptReader::Take(std::string_view line) {
    // A comment starts at '#', except in the text of `type`.
    std::string_view body = Trim(line);
    if (body.empty() || body.front() == '#') return true;
    const auto space = body.find_first_of(" \t");
    const std::string_view word = body.substr(0, space);
    std::string_view arg = space == std::string_view::npos ? std::string_view{} : body.substr(space + 1);
    // Cut from the untrimmed line, so further leading blanks, trailing blanks and '#' are typed as
    // they stand.
    if (word == "type") {
        // The rest of the line, as typed (one blank after the word is the separator).
        std::string_view raw = line.substr(line.find("type") + 4);
        if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
        if (raw.empty()) return Fail("type needs a text");
        for (char ch : raw) {
            if (!UsLayoutKey(ch)) return Fail(std::string("no key types '") + ch + "'");
        }
        typing_ = raw;
        typed_ = 0;
        return true;
    }
    // This holds inside file names too: `dump a#b` writes to `a`.
    const auto hash = arg.find('#');
    if (hash != std::string_view::npos) arg = arg.substr(0, hash);
    arg = Trim(arg);
    if (word == record::kWait) {
        std::uint64_t ms = 0;
        auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), ms);
        // The whole argument must be digits: "12x" stops short of the end, and a number too large
        // for 64 bits sets ec.
        if (arg.empty() || ec != std::errc() || ptr != arg.data() + arg.size())
            return Fail("wait needs a number of milliseconds, not '" + std::string(arg) + "'");
        // With at most 64 MB of script, even a wait for each byte would add up to about 6.7e16 ms,
        // so now_ cannot overflow.
        if (ms > 1'000'000'000ULL) return Fail("wait of more than a million seconds");
        now_ += ms;
    } else if (word == record::kPress || word == record::kRelease) {
        // A press may name the character it types (recordings of other layouts, controllers).
        const bool press = word == record::kPress;
        int ch = -1;
        const auto blank = arg.find_first_of(" \t");
        if (press && blank != std::string_view::npos) {
            const std::string_view chars = Trim(arg.substr(blank + 1));
            arg = arg.substr(0, blank);
            const auto given = record::ParseChar(chars);
            if (!given) return Fail("press: the character must be a number 0..255, not '" + std::string(chars) + "'");
            // Through unsigned char, so that a character above 127 does not turn negative and pass
            // for -1, none given.
            ch = static_cast<unsigned char>(*given);
        }
        const auto code = record::ParseKey(arg);
        if (!code) return Fail("unknown key '" + std::string(arg) + "'");
        pending_.push_back({press ? Command::Kind::Press : Command::Kind::Release, now_, *code, {}, ch, number_});
    } else if (word == "dump" || word == "screenshot") {
        if (arg.empty()) return Fail(std::string(word) + " needs a file name");
        pending_.push_back({word == "dump" ? Command::Kind::Dump : Command::Kind::Screenshot, now_, 0, std::string(arg), -1,
                            number_});
    } else if (word == record::kClose) {
        if (!arg.empty()) return Fail("close takes nothing");
        pending_.push_back({Command::Kind::Close, now_, 0, {}, -1, number_});
    } else {
        return Fail("unknown command '" + std::string(word) + "'");
    }
    return true;
}

// On failure out still holds the commands read before the bad line.
bool ParseScript(std::string_view text, std::vector<Command>& out, std::string& error) {
    out.clear();
    std::istringstream in{std::string(text)};
    ScriptReader reader(in);
    for (Command c{}; reader.Next(c);) out.push_back(std::move(c));
    error = reader.error();
    return error.empty();
}

}  // namespace headless
