// The keyboard as the program's interrupt sees it: every press and release
// goes through a chain of handlers. The last one in the chain is the BIOS's,
// which turns keys into characters in a 15-place buffer.
#pragma once

#include <cstdint>

struct KeyStroke {
    std::uint8_t code;  // set-1 scan code 1..127
    bool down;          // press (or auto-repeat) / release
    bool repeat;
    char ch;            // character of the layout with Shift, 0 if none
};

using KeyHandler = void (*)(const KeyStroke&);

// Like reading and setting an interrupt vector: a handler that records keys
// takes the vector and passes every stroke on to the one it found there.
KeyHandler GetKeyVector();
void SetKeyVector(KeyHandler h);

// The BIOS's own handler and its buffer.
void BiosKeyHandler(const KeyStroke& k);
constexpr int BiosBufferSize = 15;
bool BiosHasChar();
char BiosReadChar();  // the buffer must hold a character
// The BIOS's own handler alone in the chain again (ResetPlatform).
void ResetKeyVector();
