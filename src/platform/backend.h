// The seam between the game's platform layer and whatever shows the picture.
// A backend answers a handful of questions; every rule of the game (the BIOS
// buffer, the key-state table, the order of events) lives above this line.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace backend {

// What the game's screen is made of: graphics of ScreenWidth x ScreenHeight
// colour indices 0..3, or a text screen of TextCols x TextRows cells.
constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;
constexpr int TextCols = 80;
constexpr int TextRows = 25;

// Program time in milliseconds: the sum of the program's waits. The headless
// backend jumps it; the desktop backend sleeps real time to follow it.
using Millis = std::uint64_t;

enum class EventType : std::uint8_t {
    KeyDown,    // a key went down, or repeats while held (repeat = true)
    KeyUp,      // a key went up
    FocusLost,  // the keyboard went elsewhere: every held key counts as released
    Quit,       // the window was closed (or the script ran out)
    Pad,        // a game controller's direction or button for a player's key role
};

struct Event {
    EventType type = EventType::Quit;
    std::uint8_t code = 0;  // PC set-1 scan code 1..127, by the key's position
    bool repeat = false;
    // The character the key gives with the Shift state, in the keyboard layout
    // of the machine, ignoring Ctrl and Alt; 0 when the key gives none.
    // Enter 13, Esc 27, Backspace 8, Tab 9.
    char ch = 0;
    // Pad: player 1..3, role 1..6 (Up, Right, Down, Left, Speed, Power), and
    // whether it went down or up. The platform makes it that player's key.
    std::uint8_t player = 0;
    std::uint8_t role = 0;
    bool down = false;
};

// The events a backend makes, one constructor each.
constexpr Event key_down(std::uint8_t code, char ch, bool repeat = false) {
    Event e;
    e.type = EventType::KeyDown;
    e.code = code;
    e.ch = ch;
    e.repeat = repeat;
    return e;
}
constexpr Event key_up(std::uint8_t code) {
    Event e;
    e.type = EventType::KeyUp;
    e.code = code;
    return e;
}
constexpr Event focus_lost() {
    Event e;
    e.type = EventType::FocusLost;
    return e;
}
constexpr Event quit_event() {
    Event e;
    e.type = EventType::Quit;
    return e;
}
constexpr Event pad_event(int player, int role, bool down) {
    Event e;
    e.type = EventType::Pad;
    e.player = static_cast<std::uint8_t>(player);
    e.role = static_cast<std::uint8_t>(role);
    e.down = down;
    return e;
}

// What is on the screen right now: either the 320 x 200 graphics pixel store
// (colour indices 0..3) or the 80 x 25 text screen.
struct Screen {
    bool graphics = false;
    const std::uint8_t* pixels = nullptr;  // ScreenWidth * ScreenHeight, row by row
    const char* text = nullptr;            // TextCols * TextRows, row by row
    int cursor_col = 1;                    // 1..80
    int cursor_row = 1;                    // 1..25
    // For each graphics row, a count that moves on whenever the row is
    // written (ScreenHeight of them), or none: any row may have changed.
    const std::uint32_t* row_writes = nullptr;
};

// The arena's loop of ticks, which a backend may play again from an earlier
// tick: save() keeps the whole run as it stands before a tick, load() puts
// it back, tick() plays one (its wait, its keys, its moves) and going_on()
// says after it whether another comes.
struct TickLoop {
    std::function<void()> tick;
    std::function<bool()> going_on;
    std::function<void(std::vector<std::uint8_t>&)> save;
    std::function<void(const std::vector<std::uint8_t>&)> load;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Show the screen (the backend may skip frames it cannot show in time).
    // What screen points at stays in place until the next show: a backend
    // may look at it only when its next wait begins.
    virtual void show(const Screen& screen) = 0;

    // The program time now.
    virtual Millis now() = 0;

    // Wait until program time t (t >= now()), keeping the window alive.
    // Input that arrives meanwhile is kept for poll_event.
    virtual void sleep_until(Millis t) = 0;

    // The next input event due by now, without waiting; false if there is none.
    virtual bool poll_event(Event& ev) = 0;

    // Wait, without using the processor, until an input event comes; program
    // time moves on to the moment it is taken.
    virtual Event wait_event() = 0;

    // Program time stands still while real time passes (a shared run waits
    // for the other machines): keeps the window alive and takes input for
    // poll_event, as a sleep to now does, but it is no tick, and the pace
    // afterwards goes on from now instead of catching the wait up. in_wait:
    // the program waits for an input event meanwhile, as in wait_event.
    virtual void stand_still(bool in_wait) {
        static_cast<void>(in_wait);
        sleep_until(now());
    }

    // Speaker: a steady square tone of hz Hz; 0 is silence.
    virtual void sound(int hz) = 0;

    // The screen as it is now, at once and for at least one frame of the
    // display, without moving program time: for drawing that is undone
    // within one moment of the program. Where no one watches, nothing.
    virtual void show_now(const Screen&) {}

    // The program took a key that came from elsewhere (a shared run's
    // stream, an input delay after the press): the next picture is its
    // answer. A backend told so once takes only these keys for answers.
    virtual void key_handed() {}

    // Plays the ticks of the loop. A backend that may go back to an earlier
    // tick and play again from there (with keys it did not have the first
    // time) does so here; every other plays them once, one after the other.
    virtual void run_ticks(const TickLoop& loop) {
        do {
            loop.tick();
        } while (loop.going_on());
    }
};

// Passes every call on to another backend: a wrapper overrides only what it
// adds to (a sound log, a test's film of the screens).
class Forwarding : public Backend {
public:
    explicit Forwarding(Backend& inner) : inner_(inner) {}
    void show(const Screen& screen) override { inner_.show(screen); }
    Millis now() override { return inner_.now(); }
    void sleep_until(Millis t) override { inner_.sleep_until(t); }
    void stand_still(bool in_wait) override { inner_.stand_still(in_wait); }
    bool poll_event(Event& ev) override { return inner_.poll_event(ev); }
    Event wait_event() override { return inner_.wait_event(); }
    void sound(int hz) override { inner_.sound(hz); }
    void show_now(const Screen& screen) override { inner_.show_now(screen); }
    void run_ticks(const TickLoop& loop) override { inner_.run_ticks(loop); }
    void key_handed() override { inner_.key_handed(); }

protected:
    Backend& inner_;
};

// The backend in use; the platform layer talks to it only through here.
void install(Backend* b);
Backend& current();

// A request from outside the window (SIGINT, SIGTERM) to end the run as a
// closed window does. Safe in a signal handler; backends look at it in
// their waits and answer with Quit.
void request_quit() noexcept;
bool quit_requested() noexcept;
void clear_quit_request() noexcept;

}  // namespace backend
