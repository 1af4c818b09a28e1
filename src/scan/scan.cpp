#include "scan.h"

#include "keyboard.h"

std::array<std::uint8_t, 128> tasti{};

namespace {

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
}

void Tast_Off() {
    if (previous != nullptr) SetKeyVector(previous);
    previous = nullptr;
}
