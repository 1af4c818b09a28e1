// The keys held down, as the keyboard and the controllers press them. Every
// press and release goes to the recorder and down the key chain.
#pragma once

#include <cstdint>

#include "scancode.h"

void PressKey(std::uint8_t code, bool repeat, char ch);
void ReleaseKey(std::uint8_t code);
// Every held key goes up, in the order of the scan codes.
void ReleaseAllKeys();
