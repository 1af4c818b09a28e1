#include "events.h"

#include "backend.h"
#include "heldkeys.h"
#include "keyboard.h"
#include "padkeys.h"
#include "parts.h"
#include "record.h"
#include "system.h"
#include "video.h"

namespace {

PumpPart& state = parts.pump;
SpeakerPart& speaker = parts.speaker;

void Show() { backend::current().show(ShownScreen()); }

// in_wait: the event ended a wait for input.
void Take(const backend::Event& ev, bool in_wait) {
    switch (ev.type) {
        case backend::EventType::KeyDown:
            if (ev.code == 0 || ev.code > 127) return;
            PressKey(ev.code, ev.repeat, ev.ch);
            break;
        case backend::EventType::KeyUp:
            if (ev.code == 0 || ev.code > 127) return;
            ReleaseKey(ev.code);
            break;
        case backend::EventType::FocusLost:
            // Nothing stays held while the keyboard (and with it the
            // controllers) is elsewhere.
            ForgetPads();
            ReleaseAllKeys();
            break;
        case backend::EventType::Pad:
            TakePad(ev);
            break;
        case backend::EventType::Quit:
            // A close that ended a wait is recorded as the end of the
            // recording there, so the replay's script runs out in that same
            // wait and not in an earlier look at the input.
            if (in_wait) RecordEndInWait(); else RecordClose();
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
            state.held_back = true;
            return;
        }
        if (!backend::current().poll_event(ev)) return;
        Take(ev, false);
    }
}

// A look at the input between waits, for a character.
void LookForChar() {
    Show();
    if (!state.held_back) TakeDue(true);
}

}  // namespace

void PumpEvents() {
    Show();
    state.held_back = false;
    TakeDue(false);
}

bool KeyPressed() {
    LookForChar();
    return BiosHasChar();
}

void WaitEvent() {
    Show();
    state.held_back = false;
    Take(backend::current().wait_event(), true);
    TakeDue(true);
}

char ReadKey() {
    LookForChar();
    while (!BiosHasChar()) WaitEvent();
    return BiosReadChar();
}

void Sound(int hz) {
    speaker.hz = hz;
    backend::current().sound(hz);
}

void NoSound() {
    if (speaker.hz == 0) return;
    speaker.hz = 0;
    backend::current().sound(0);
}

void Delay(std::uint16_t ms) {
    Show();
    if (ms > 0) {
        auto& b = backend::current();
        b.sleep_until(b.now() + ms);
    }
    state.held_back = false;
    TakeDue(false);
}

void RunTicks(const backend::TickLoop& loop) { backend::current().run_ticks(loop); }

void ShowNow() { backend::current().show_now(ShownScreen()); }
