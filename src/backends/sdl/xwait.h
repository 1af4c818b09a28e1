// The window's own connection to its X server, waited on directly: one wait
// a sleep, to the nanosecond, that wakes only when the server sends
// something. SDL's event wait has whole milliseconds, and at every look it
// reads the connection several times over and asks after controllers that
// are not there: a sleep in small steps, each a wake-up.
#pragma once

#include <SDL.h>

#include "clock.h"

namespace sdl {

class XWait {
public:
    XWait() = default;
    ~XWait();
    XWait(const XWait&) = delete;
    XWait& operator=(const XWait&) = delete;

    // False where the window is not on an X server (or the build has no
    // Xlib): SDL's own wait serves there.
    bool open(SDL_Window* window);
    bool active() const { return display_ != nullptr; }

    // Waits at most span for the server to send something (what goes to
    // it is sent as it is asked for) or for wake; true when something is
    // in (or was already), false when the span ran out or a signal came.
    bool wait(host::RealTime span);
    // Ends a wait from another thread (an event SDL was given there),
    // or the next one.
    void wake();
    // Whether the server has sent something not yet taken, without waiting;
    // right after a wait that ran out, only what Xlib read since.
    bool pending();
    // The server answered a question (a present waits for its answer):
    // what came in with the answer may be read already, and the
    // connection no longer shows it. Xlib is asked once, at the next look.
    void answered() { answered_ = true; }

private:
    // What Xlib has read already; after an answer, what the connection
    // buffered too (a look that reads the connection several times).
    bool taken_in();

    void* display_ = nullptr;  // Xlib's Display, kept out of this header
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe: wake writes, the wait reads
    bool answered_ = false;
    bool ran_out_ = false;  // the last wait ended with nothing in
};

// Whether a window-system message SDL passed on (SDL_SYSWMEVENT) is the X
// server's report of a focus change, which SDL tells only a moment later.
bool IsFocusChange(const SDL_Event& e);

}  // namespace sdl
