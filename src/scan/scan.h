// The keyboard scanner: which keys are held right now, by set-1 scan code.
// Several players hold several keys at once, which a character buffer cannot
// tell; every press and release is recorded here before the BIOS sees it.
#pragma once

#include <array>
#include <cstdint>

// tasti[k] is 1 while the key with scan code k is held, 0 after its release.
// A part of the game's state (state.h).
extern std::array<std::uint8_t, 128>& tasti;

void Tast_On();   // clears the table and starts recording
void Tast_Off();  // stops recording; the handler found before is back
