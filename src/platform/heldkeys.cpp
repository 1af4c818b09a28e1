#include "heldkeys.h"

#include "keyboard.h"
#include "record.h"

namespace {

HeldKeys held;  // as far as the keyboard has told us

void Deliver(const KeyStroke& k) {
    RecordStroke(k, ShiftHeld(held));
    GetKeyVector()(k);
}

}  // namespace

void PressKey(std::uint8_t code, bool repeat, char ch) {
    held.set(code);
    Deliver({code, true, repeat, ch});
}

void ReleaseKey(std::uint8_t code) {
    held.reset(code);
    Deliver({code, false, false, 0});
}

void ReleaseAllKeys() {
    for (std::uint8_t c = 1; c < 128; ++c) {
        if (held.test(c)) ReleaseKey(c);
    }
}

const HeldKeys& KeysHeld() { return held; }

void ResetHeldKeys() { held.reset(); }
