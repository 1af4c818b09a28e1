#include "scan.h"

#include "keyboard.h"
#include "state.h"

std::array<std::uint8_t, 128>& tasti = game.tasti;

namespace {

// The handler found before, for Tast_Off: wiring, not a part of the state.
KeyHandler previous = nullptr;

void Handler(const KeyStroke& k) {
    if (k.code < tasti.size()) tasti[k.code] = k.down ? 1 : 0;
    previous(k);  // the BIOS still gets every key, so its buffer fills
}

}  // namespace

void Tast_On() {
    previous = GetKeyVector();
    tasti.fill(0);
    SetKeyVector(Handler);
    game.scanning = true;
}

void Tast_Off() {
    if (game.scanning) SetKeyVector(previous);
    game.scanning = false;
}
