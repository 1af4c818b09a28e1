#include "crt.h"

#include <algorithm>
#include <bitset>

#include "backend.h"
#include "graph.h"
#include "keyboard.h"
#include "system.h"

namespace {

TextStore text = [] {
    TextStore t;
    t.fill(' ');
    return t;
}();
int col = 1;  // cursor, 1-based
int row = 1;
std::bitset<128> held;  // keys down, as far as the keyboard has told us

void Show() {
    backend::Screen s;
    s.graphics = InGraphics();
    s.pixels = Pixels().data();
    s.text = text.data();
    s.cursor_col = col;
    s.cursor_row = row;
    backend::current().show(s);
}

void Deliver(const KeyStroke& k) { GetKeyVector()(k); }

void Take(const backend::Event& ev) {
    switch (ev.type) {
        case backend::EventType::KeyDown:
            if (ev.code == 0 || ev.code > 127) return;
            held.set(ev.code);
            Deliver({ev.code, true, ev.repeat, ev.ch});
            break;
        case backend::EventType::KeyUp:
            if (ev.code == 0 || ev.code > 127) return;
            held.reset(ev.code);
            Deliver({ev.code, false, false, 0});
            break;
        case backend::EventType::FocusLost:
            // Nothing stays held while the keyboard is elsewhere.
            for (std::uint8_t c = 1; c < 128; ++c) {
                if (held.test(c)) {
                    held.reset(c);
                    Deliver({c, false, false, 0});
                }
            }
            break;
        case backend::EventType::Quit:
            NoSound();
            Halt(0);
    }
}

void TakeDue() {
    Show();
    backend::Event ev;
    while (backend::current().poll_event(ev)) Take(ev);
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

void PumpEvents() { TakeDue(); }

bool KeyPressed() {
    PumpEvents();
    return BiosHasChar();
}

void WaitEvent() {
    Show();
    Take(backend::current().wait_event());
    TakeDue();
}

char ReadKey() {
    TakeDue();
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
    TakeDue();
}

void ResetCrt() {
    text.fill(' ');
    col = row = 1;
    held.reset();
    ResetKeyboard();
}
