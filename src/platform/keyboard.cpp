#include "keyboard.h"

#include <array>

#include "scancode.h"

namespace {

struct Entry {
    char ch;
    std::uint8_t scan;
};

// What the BIOS keeps of the keyboard; a fresh one is its state at start-up.
struct Bios {
    // A ring of 15 entries, like the BIOS's 16-word buffer with one kept free.
    std::array<Entry, BiosBufferSize> buffer{};
    int head = 0;
    int count = 0;
    int pending_scan = -1;  // second half of a two-part code
    bool ctrl_down = false;
    bool alt_down = false;
    KeyHandler vector = BiosKeyHandler;
};
Bios bios;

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

KeyHandler GetKeyVector() { return bios.vector; }
void SetKeyVector(KeyHandler h) { bios.vector = h; }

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
    const Entry e = bios.buffer[static_cast<std::size_t>(bios.head)];
    bios.head = (bios.head + 1) % BiosBufferSize;
    --bios.count;
    if (e.ch == 0) bios.pending_scan = e.scan;
    return e.ch;
}

void ResetKeyboard() { bios = Bios{}; }
