// The headless script reader: any text is read or refused with a line number,
// and what it reads is well formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line as a recording's: what it reads, written again, reads
    // back the same and stays one line.
    std::string bad;
    if (const auto args = record::ParseArgs(text.substr(0, text.find('\n')), bad)) {
        if (!bad.empty()) __builtin_trap();
        const std::string line = record::FormatArgs(args->seed.value_or(0), args->params);
        if (line.find('\n') != std::string::npos) __builtin_trap();
        const auto again = record::ParseArgs(line, bad);
        if (!again || again->params != args->params) __builtin_trap();
    }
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
