#include "crt.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <utility>

#include "backend.h"
#include "graph.h"
#include "keyboard.h"
#include "record.h"
#include "scancode.h"
#include "system.h"

namespace {

TextStore text = [] {
    TextStore t;
    t.fill(' ');
    return t;
}();
int col = 1;  // cursor, 1-based
int row = 1;
HeldKeys held;  // keys down, as far as the keyboard has told us
RoleKeyFn role_keys = nullptr;
// The key each player's controller role holds down now (0: none), so its
// release lets go of that key even if the key set changed meanwhile.
std::array<std::array<std::uint8_t, 7>, 4> pad_held{};
// A look for a character stopped at the key that brought one; what else was
// due then (its own release, say) waits for the program's next wait.
bool held_back = false;

void Show() {
    backend::Screen s;
    s.graphics = InGraphics();
    s.pixels = Pixels().data();
    s.text = text.data();
    s.cursor_col = col;
    s.cursor_row = row;
    backend::current().show(s);
}

void Deliver(const KeyStroke& k) {
    RecordStroke(k, ShiftHeld(held));
    GetKeyVector()(k);
}

void Press(std::uint8_t code, bool repeat, char ch) {
    held.set(code);
    Deliver({code, true, repeat, ch});
}

void Release(std::uint8_t code) {
    held.reset(code);
    Deliver({code, false, false, 0});
}

// A controller presses the player's key for the role, as the keyboard
// would, but types nothing: only its Start button types (as Enter).
void TakePad(const backend::Event& ev) {
    if (ev.player < 1 || ev.player > 3 || ev.role < 1 || ev.role > 6) return;
    std::uint8_t& key = pad_held[ev.player][ev.role];
    if (!ev.down) {
        if (key != 0) Release(std::exchange(key, std::uint8_t{0}));
        return;
    }
    const int code = role_keys != nullptr ? role_keys(ev.player, ev.role) : 0;
    if (code < 1 || code > 127) return;
    if (key != 0 && key != code) Release(key);
    const bool repeat = key == code;
    key = static_cast<std::uint8_t>(code);
    Press(key, repeat, 0);
}

// in_wait: the event ended a wait for input.
void Take(const backend::Event& ev, bool in_wait) {
    switch (ev.type) {
        case backend::EventType::KeyDown:
            if (ev.code == 0 || ev.code > 127) return;
            Press(ev.code, ev.repeat, ev.ch);
            break;
        case backend::EventType::KeyUp:
            if (ev.code == 0 || ev.code > 127) return;
            Release(ev.code);
            break;
        case backend::EventType::FocusLost:
            // Nothing stays held while the keyboard (and with it the
            // controllers) is elsewhere.
            for (auto& roles : pad_held) roles.fill(0);
            for (std::uint8_t c = 1; c < 128; ++c) {
                if (held.test(c)) Release(c);
            }
            break;
        case backend::EventType::Pad:
            TakePad(ev);
            break;
        case backend::EventType::Quit:
            // A close that ended a wait is recorded as the end of the
            // recording there, so the replay's script runs out in that same
            // wait and not in an earlier look at the input.
            if (in_wait) RecordEndInWait(); else RecordClose();
            NoSound();
            Halt(0);
    }
}

// The events due now; the screen was shown by the caller, before its wait.
// to_char: only until a character waits in the keyboard buffer. On the
// machine the game was made for, a program waiting for a character saw it
// within microseconds of its key going down, long before the key's release.
void TakeDue(bool to_char) {
    backend::Event ev;
    for (;;) {
        if (to_char && BiosHasChar()) {
            held_back = true;
            return;
        }
        if (!backend::current().poll_event(ev)) return;
        Take(ev, false);
    }
}

// A look at the input between waits, for a character.
void LookForChar() {
    Show();
    if (!held_back) TakeDue(true);
}

void ScrollUp() {
    std::copy(text.begin() + TextCols, text.end(), text.begin());
    std::fill(text.end() - TextCols, text.end(), ' ');
}

}  // namespace

const TextStore& TextScreen() { return text; }
int WhereX() { return col; }
int WhereY() { return row; }

void ClrScr() {
    text.fill(' ');
    col = row = 1;
}

void GotoXY(int x, int y) {
    if (x < 1 || x > TextCols || y < 1 || y > TextRows) return;
    col = x;
    row = y;
}

void Write(char c) {
    if (c == '\r') {
        col = 1;
        return;
    }
    if (c == '\n') {
        if (row == TextRows) ScrollUp(); else ++row;
        return;
    }
    text[static_cast<std::size_t>((row - 1) * TextCols + (col - 1))] = c;
    if (col < TextCols) {
        ++col;
    } else if (row < TextRows) {
        col = 1;
        ++row;
    }
    // Deliberate: the very last cell keeps the cursor there instead of scrolling.
}

void Write(std::string_view s) {
    for (char c : s) Write(c);
}

void PumpEvents() {
    Show();
    held_back = false;
    TakeDue(false);
}

bool KeyPressed() {
    LookForChar();
    return BiosHasChar();
}

void WaitEvent() {
    Show();
    held_back = false;
    Take(backend::current().wait_event(), true);
    TakeDue(true);
}

char ReadKey() {
    LookForChar();
    while (!BiosHasChar()) WaitEvent();
    return BiosReadChar();
}

void Sound(int hz) { backend::current().sound(hz); }
void NoSound() { backend::current().sound(0); }

void Delay(std::uint16_t ms) {
    Show();
    if (ms > 0) {
        auto& b = backend::current();
        b.sleep_until(b.now() + ms);
    }
    held_back = false;
    TakeDue(false);
}

void ResetCrt() {
    text.fill(' ');
    col = row = 1;
    held.reset();
    for (auto& roles : pad_held) roles.fill(0);
    held_back = false;
    ResetKeyboard();
}

void SetRoleKeys(RoleKeyFn keys) { role_keys = keys; }
