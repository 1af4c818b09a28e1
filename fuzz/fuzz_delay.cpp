// The tick delay from the command line: any text gives a delay the game can
// use, and a number the conversion writes reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "state.h"
#include "system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SetParams({text});
    interpar();
    if (del == 0) __builtin_trap();

    std::int32_t value = 0;
    std::int16_t code = 0;
    Val(text, value, code);
    if (code < 0) __builtin_trap();
    if (code == 0 && text.find_first_of("0123456789abcdefABCDEF") == std::string::npos) __builtin_trap();
    if (code == 0) {
        // Only the low 16 bits count, and 0 means the default.
        const auto low = static_cast<int16>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
        if (del != (low == 0 ? 10 : low)) __builtin_trap();
        std::int32_t again = 0;
        std::int16_t again_code = 0;
        Val(Str(value), again, again_code);
        if (again_code != 0 || again != value) __builtin_trap();
    } else {
        if (value != 0 || static_cast<std::size_t>(code) > text.size() + 1) __builtin_trap();
        if (del != 10) __builtin_trap();
    }
    return 0;
}
