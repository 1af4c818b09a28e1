#include "keyboard.h"

#include <array>

#include "parts.h"
#include "scancode.h"

namespace {

BiosPart& bios = parts.bios;
// The chain of handlers is wiring: set when the game starts its scanner and
// undone at its end, never inside a game; it stays out of the run's state,
// whose bytes must be the same on every machine.
KeyHandler vector = BiosKeyHandler;

void Push(char ch, std::uint8_t scan) {
    if (bios.count == BiosBufferSize) return;  // full: the key is lost
    bios.buffer[static_cast<std::size_t>((bios.head + bios.count) % BiosBufferSize)] = {ch, scan};
    ++bios.count;
}

bool IsModifierOrLock(std::uint8_t code) {
    switch (code) {
        case KeyCtrl: case KeyLShift: case KeyRShift: case KeyAlt:
        case KeyCapsLock: case KeyNumLock: case KeyScrollLock:
            return true;
        default:
            return false;
    }
}

// Keys with no character of their own that put 0 and then their scan code.
bool IsTwoPartKey(std::uint8_t code) {
    return (code >= KeyF1 && code <= KeyF10)
           || code == KeyHome || code == KeyUp || code == KeyPgUp
           || code == KeyLeft || code == KeyKeypadCentre || code == KeyRight
           || (code >= KeyEnd && code <= KeyDelete)  // End, Down, PgDn, Insert, Delete
           || code == KeyF11 || code == KeyF12;
}

}  // namespace

KeyHandler GetKeyVector() { return vector; }
void SetKeyVector(KeyHandler h) { vector = h; }

void BiosKeyHandler(const KeyStroke& k) {
    if (k.code == KeyCtrl) bios.ctrl_down = k.down;
    if (k.code == KeyAlt) bios.alt_down = k.down;
    if (!k.down || IsModifierOrLock(k.code)) return;
    const char ch = k.ch;
    if (bios.alt_down) {
        Push(0, k.code);
    } else if (bios.ctrl_down && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) {
        Push(static_cast<char>(ch & 0x1F), k.code);
    } else if (ch != 0) {
        Push(ch, k.code);
    } else if (IsTwoPartKey(k.code)) {
        Push(0, k.code);
    }
}

bool BiosHasChar() { return bios.pending_scan >= 0 || bios.count > 0; }

char BiosReadChar() {
    if (bios.pending_scan >= 0) {
        const char c = static_cast<char>(bios.pending_scan);
        bios.pending_scan = -1;
        return c;
    }
    if (bios.count == 0) return 0;
    const BiosPart::Entry e = bios.buffer[static_cast<std::size_t>(bios.head)];
    bios.head = (bios.head + 1) % BiosBufferSize;
    --bios.count;
    if (e.ch == 0) bios.pending_scan = e.scan;
    return e.ch;
}

void ResetKeyVector() { vector = BiosKeyHandler; }
