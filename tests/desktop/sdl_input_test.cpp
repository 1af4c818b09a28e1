// The desktop backend's own pieces that need no window: which code and which
// character a key gives (the speaker's wave: tone_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "keys.h"

namespace {

// Feeds ScanCodeOf one physical key position at a time, with no keycode or modifier, so the codes
// cannot depend on the user's layout.
TEST(SdlKeys, CodesByPosition) {
    struct Case {
        SDL_Scancode sc;
        // Two hex digits at most, and 0 stands for a key that has no code here, so 0 can never be
        // used as a real key's code.
        std::uint8_t code;
    };
    // Several positions share a code on purpose: Up and keypad 8 both give 0x48, either Ctrl gives
    // 0x1D, and slash and keypad divide give 0x35. The Shifts stay apart, 0x2A on the left and
    // 0x36 on the right.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01},   {SDL_SCANCODE_1, 0x02},       {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_Q, 0x10},        {SDL_SCANCODE_A, 0x1E},       {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_M, 0x32},        {SDL_SCANCODE_SLASH, 0x35},   {SDL_SCANCODE_GRAVE, 0x29},
        {SDL_SCANCODE_LCTRL, 0x1D},    {SDL_SCANCODE_RCTRL, 0x1D},   {SDL_SCANCODE_LALT, 0x38},
        {SDL_SCANCODE_RALT, 0x38},     {SDL_SCANCODE_LSHIFT, 0x2A},  {SDL_SCANCODE_RSHIFT, 0x36},
        {SDL_SCANCODE_RETURN, 0x1C},   {SDL_SCANCODE_KP_ENTER, 0x1C}, {SDL_SCANCODE_F1, 0x3B},
        {SDL_SCANCODE_F10, 0x44},      {SDL_SCANCODE_F11, 0x57},     {SDL_SCANCODE_F12, 0x58},
        {SDL_SCANCODE_UP, 0x48},       {SDL_SCANCODE_KP_8, 0x48},    {SDL_SCANCODE_LEFT, 0x4B},
        {SDL_SCANCODE_KP_4, 0x4B},     {SDL_SCANCODE_RIGHT, 0x4D},   {SDL_SCANCODE_KP_6, 0x4D},
        {SDL_SCANCODE_DOWN, 0x50},     {SDL_SCANCODE_KP_2, 0x50},    {SDL_SCANCODE_HOME, 0x47},
        {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_INSERT, 0x52},  {SDL_SCANCODE_KP_0, 0x52},
        {SDL_SCANCODE_DELETE, 0x53},   {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_KP_5, 0x4C},
        {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_MULTIPLY, 0x37},
        {SDL_SCANCODE_KP_DIVIDE, 0x35}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46},
        // No code on the PC keyboard: dropped.
        {SDL_SCANCODE_LGUI, 0},        {SDL_SCANCODE_PRINTSCREEN, 0}, {SDL_SCANCODE_F13, 0},
        {SDL_SCANCODE_MUTE, 0},        {SDL_SCANCODE_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        // A failed row does not stop the loop; SDL's name for the key tells which row it was.
        EXPECT_EQ(sdl::ScanCodeOf(c.sc), c.code) << SDL_GetScancodeName(c.sc);
    }
}

// CharOf gets everything as arguments, so each row can pair a key, modifiers and text without a
// window or a real keyboard layout.
TEST(SdlKeys, CharactersFromTheLayout) {
    constexpr std::uint16_t none = KMOD_NONE;
    struct Case {
        const char* what;
        SDL_Scancode sc;
        // The layout's symbol, which can differ from the position: the key at Y carries SDLK_z in
        // two rows.
        SDL_Keycode key;
        std::uint16_t mod;
        // UTF-8 text that came with the key, or null when it typed none.
        const char* text;
        // 0 means no character, as for the cursor keys.
        char ch;
    };
    // With text, a single ASCII character is taken as it is; "\xc3\xb6" is one character in two
    // bytes and "'e" is two characters, so both give 0. Without text, a letter's case comes from
    // the modifiers: Ctrl with Caps Lock on A expects 'a' - 32, which is 97 - 32 = 65, 'A'. Delete
    // gives 0 although its SDL keycode is 127, and keypad 8 without Num Lock gives 0 too.
    const Case cases[] = {
        {"letter", SDL_SCANCODE_A, SDLK_a, none, "a", 'a'},
        {"shifted letter", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, "A", 'A'},
        {"shifted digit", SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, "!", '!'},
        {"another layout's letter at Y", SDL_SCANCODE_Y, SDLK_z, none, "z", 'z'},
        {"Ctrl types nothing: the keycode stands in", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, nullptr, 'a'},
        {"Ctrl and Shift on a letter", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL | KMOD_RSHIFT, nullptr, 'A'},
        {"Ctrl on a letter with Caps Lock", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL | KMOD_CAPS, nullptr, 'a' - 32},
        {"Ctrl on another layout's letter", SDL_SCANCODE_Y, SDLK_z, KMOD_LCTRL, nullptr, 'z'},
        {"Ctrl on a digit", SDL_SCANCODE_1, SDLK_1, KMOD_LCTRL, nullptr, '1'},
        {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, none, " ", ' '},
        {"keypad digit, Num Lock on", SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, "8", '8'},
        {"keypad digit, Num Lock off", SDL_SCANCODE_KP_8, SDLK_KP_8, none, nullptr, 0},
        {"keypad minus", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, none, "-", '-'},
        {"a character beyond ASCII", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, none, "\xc3\xb6", 0},
        {"more than one character", SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, none, "'e", 0},
        {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, none, nullptr, 13},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, none, nullptr, 13},
        {"Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, none, nullptr, 27},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, none, nullptr, 8},
        {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, none, nullptr, 9},
        {"cursor key", SDL_SCANCODE_UP, SDLK_UP, none, nullptr, 0},
        {"Delete", SDL_SCANCODE_DELETE, SDLK_DELETE, none, nullptr, 0},
        {"Home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_NUM, nullptr, 0},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, none, nullptr, 0},
        {"Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, nullptr, 0},
        {"Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS, nullptr, 0},
    };
    for (const Case& c : cases) {
        // The label is printed because the scancode alone would not tell the rows for A apart.
        EXPECT_EQ(sdl::CharOf(c.sc, c.key, c.mod, c.text), c.ch) << c.what;
    }
}

}  // namespace
