// Headless scripts: one command a line, '#' starts a comment.
//   wait MS | press KEY [CHAR] | release KEY | type TEXT | dump FILE | screenshot FILE | close
#pragma once

#include <cstdint>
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
};

// Parses a whole script; on a bad line false and error = "line N: what is wrong".
bool ParseScript(std::string_view text, std::vector<Command>& out, std::string& error);

}  // namespace headless
