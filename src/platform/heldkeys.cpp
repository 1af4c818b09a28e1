/*
 * Marks the key in the shared held table before the stroke goes to the recorder and then the
 * handler chain, so a Shift press already counts as held for itself.
 */
#include "heldkeys.h"

#include "keyboard.h"
#include "parts.h"
#include "record.h"

namespace {

HeldPart& held = parts.held;

void Deliver(const KeyStroke& k) {
    RecordStroke(k, held[KeyLShift] != 0 || held[KeyRShift] != 0);
    GetKeyVector()(k);
}

}  // namespace

void PressKey(std::uint8_t code, bool repeat, char ch) {
    held[code] = 1;
    Deliver({code, true, repeat, ch});
}

void ReleaseKey(std::uint8_t code) {
    held[code] = 0;
    Deliver({code, false, false, 0});
}

void ReleaseAllKeys() {
    for (std::uint8_t c = 1; c < 128; ++c) {
        if (held[c] != 0) ReleaseKey(c);
    }
}
