// The PC keyboard as SDL sees it: set-1 scan codes by the key's position and
// the character the key gives in the user's layout.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace sdl {

// The set-1 scan code of a key, 1..127; 0 for keys the PC keyboard has no
// code for. The cursor block shares its codes with the keypad, as on the PC.
std::uint8_t ScanCodeOf(SDL_Scancode sc);

// The character a key going down gives, 0 for none. text is what the layout
// typed for it (the SDL_TEXTINPUT that followed the key), nullptr when it
// typed nothing, as with Ctrl held; then the layout's keycode with the Shift
// state stands in.
char CharOf(SDL_Scancode sc, SDL_Keycode key, std::uint16_t mod, const char* text);

}  // namespace sdl
