/*
 * Turns scan codes into US-layout characters and back, and reads key names from scripts. Two
 * strings indexed by scan code hold the plain and shifted characters, with 0 where a key gives
 * none; the reverse lookup searches the same strings. Names try a single letter or digit first,
 * then the name table, then a number.
 */
#include "keymap.h"

#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "scancode.h"

namespace {

using namespace std::literals;

// Unshifted and shifted characters of the US layout for scan codes 0..0x39.
constexpr std::string_view kPlain =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 "sv;
constexpr std::string_view kShifted =
    "\0\x1b"
    "!@#$%^&*()_+\b\t"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 "sv;
// Equal sizes let one bounds check serve both tables. The sv suffix matters: it keeps the zero
// bytes inside the literals, where a plain C string would end at the first.
static_assert(kPlain.size() == 0x3A && kShifted.size() == 0x3A);

constexpr std::array<std::pair<std::string_view, std::uint8_t>, 32> kNamed = {{
    {"esc", KeyEsc},       {"enter", KeyEnter},     {"space", KeySpace},   {"backspace", KeyBackspace},
    {"tab", KeyTab},       {"lshift", KeyLShift},   {"rshift", KeyRShift}, {"ctrl", KeyCtrl},
    {"alt", KeyAlt},       {"up", KeyUp},           {"down", KeyDown},     {"left", KeyLeft},
    {"right", KeyRight},   {"insert", KeyInsert},   {"delete", KeyDelete}, {"home", KeyHome},
    {"end", KeyEnd},       {"pgup", KeyPgUp},       {"pgdn", KeyPgDn},     {"comma", KeyComma},
    {"period", KeyPeriod}, {"minus", KeyMinus},     {"f1", KeyF1},         {"f2", KeyF1 + 1},
    {"f3", KeyF1 + 2},     {"f4", KeyF1 + 3},       {"f5", KeyF1 + 4},     {"f6", KeyF1 + 5},
    {"f7", KeyF1 + 6},     {"f8", KeyF1 + 7},       {"f9", KeyF1 + 8},     {"f10", KeyF10},
}};

}  // namespace

char UsLayoutChar(std::uint8_t code, bool shift) {
    if (code == KeyKeypadMinus) return '-';  // keypad minus and plus give characters
    if (code == KeyKeypadPlus) return '+';
    if (code >= kPlain.size()) return 0;
    return shift ? kShifted[code] : kPlain[code];
}

// The plain table is searched first, so a character found in both, such as the space or '*', comes
// back without Shift. Zero is turned away because in the tables it marks a key without a
// character.
std::optional<KeyForChar> UsLayoutKey(char c) {
    if (c == 0) return std::nullopt;
    for (std::uint8_t code = 1; code < kPlain.size(); ++code) {
        if (kPlain[code] == c) return KeyForChar{code, false};
    }
    for (std::uint8_t code = 1; code < kShifted.size(); ++code) {
        if (kShifted[code] == c) return KeyForChar{code, true};
    }
    return std::nullopt;
}

std::optional<std::uint8_t> KeyByName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string lower;
    for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // This comes before the number reading, so "5" is the digit key (scan code 6), while "05"
    // falls through and means scan code 5.
    if (lower.size() == 1 && std::isalnum(static_cast<unsigned char>(lower[0]))) {
        if (auto k = UsLayoutKey(lower[0])) return k->code;
    }
    for (const auto& [n, code] : kNamed) {
        if (n == lower) return code;
    }
    // A number: decimal or 0x.. hex.
    int base = 10;
    std::string_view digits = lower;
    if (digits.size() > 2 && digits.substr(0, 2) == "0x") {
        base = 16;
        digits.remove_prefix(2);
    }
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The number must use up the whole word: "0x1e" gives 30, but "12ab" stops at the 'a' and is
    // refused.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (value < 1 || value > 127) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}
