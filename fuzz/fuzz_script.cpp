// The headless script reader: any text is read or refused with a line number,
// and what it reads is well formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<headless::Command> commands;
    std::string error;
    if (!headless::ParseScript(text, commands, error)) {
        if (error.rfind("line ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (!error.empty()) __builtin_trap();
    std::uint64_t last = 0;
    for (const auto& c : commands) {
        if (c.at < last) __builtin_trap();  // time never goes back
        last = c.at;
        switch (c.kind) {
            case headless::Command::Kind::Press:
            case headless::Command::Kind::Release:
                if (c.code < 1 || c.code > 127) __builtin_trap();
                break;
            case headless::Command::Kind::Dump:
            case headless::Command::Kind::Screenshot:
                if (c.file.empty()) __builtin_trap();
                break;
            case headless::Command::Kind::Close:
                break;
            case headless::Command::Kind::End:
                if (&c != &commands.back()) __builtin_trap();  // only the last
                break;
        }
    }
    return 0;
}
