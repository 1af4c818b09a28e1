// Headless scripts: one command a line, '#' starts a comment.
//   wait MS | press KEY [CHAR] | release KEY | type TEXT | dump FILE | screenshot FILE | close
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace headless {

struct Command {
    // End: the script's last `wait` ends here, after its last command.
    enum class Kind { Press, Release, Dump, Screenshot, Close, End };
    Kind kind;
    std::uint64_t at;      // script time, ms
    std::uint8_t code = 0; // Press, Release
    std::string file;      // Dump, Screenshot
    int ch = -1;           // Press: the character typed (0..255), -1 for the US layout's
    int line = 0;          // where it stands in the script
};

// The longest line and the largest script read; longer ones are bad.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::uint64_t kMaxScript = 64ULL << 20;

// Reads a script from a stream, a line when the next command is needed, so
// a script of any length costs the memory of one line.
class ScriptReader {
public:
    explicit ScriptReader(std::istream& in) : in_(in) {}
    // The next command; false at the end, or at a bad line (error() then
    // says "line N: what is wrong").
    bool Next(Command& out);
    const std::string& error() const { return error_; }
    // The script's first line, once it has been read.
    const std::string& first_line() const { return first_line_; }

private:
    bool ReadLine(std::string& line);
    bool Take(std::string_view line);
    bool Fail(const std::string& what);
    void TypeNext();

    std::istream& in_;
    std::deque<Command> pending_;
    std::string typing_;     // the rest of a `type` line's text
    std::size_t typed_ = 0;  // characters of it already pressed
    std::uint64_t now_ = 0;
    std::uint64_t last_at_ = 0;
    std::uint64_t read_ = 0;
    int number_ = 0;
    bool ended_ = false;
    std::string error_;
    std::string first_line_;
};

// Parses a whole script; on a bad line false and error = "line N: what is wrong".
bool ParseScript(std::string_view text, std::vector<Command>& out, std::string& error);

}  // namespace headless
