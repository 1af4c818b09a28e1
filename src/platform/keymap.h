// The US keyboard layout by set-1 scan code, and the key names of scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The character a key gives on the US layout (Enter 13, Esc 27, Backspace 8,
// Tab 9), 0 when it gives none.
char UsLayoutChar(std::uint8_t code, bool shift);

// The key that types c on the US layout, and whether it needs Shift.
struct KeyForChar {
    std::uint8_t code;
    bool shift;
};
std::optional<KeyForChar> UsLayoutKey(char c);

// A key by name (A..Z, 0..9, Esc, Enter, Up, F1 ...; any letter case), or by
// its scan code in decimal or 0x.. hex (1..127).
std::optional<std::uint8_t> KeyByName(std::string_view name);
