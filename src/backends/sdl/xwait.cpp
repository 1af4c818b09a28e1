/*
 * Sleeps until the X server sends something, another thread calls wake, or the time runs out. wait
 * first looks at what Xlib has already read, then polls the connection together with a pipe that
 * wake writes to. Two flags carry over between calls: answered_ asks for one thorough look, and
 * ran_out_ spares pending a poll right after a silent wait.
 */
#include "xwait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <utility>

#ifdef BLIXO_SDL_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

namespace sdl {

// fd_ is left open, as it belongs to the display's connection; wake_ holds -1 where no pipe was
// made.
XWait::~XWait() {
    for (const int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

// The byte stays in the pipe until a wait drains it, so a wake that comes before the wait is not
// lost.
void XWait::wake() {
    if (wake_[1] < 0) return;
    const char one = 1;
    // A full pipe wakes the wait as well.
    [[maybe_unused]] const ssize_t n = write(wake_[1], &one, 1);
}

#ifdef BLIXO_SDL_X11
bool XWait::open(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    // Non-blocking at both ends: wake cannot hang on a full pipe, and the draining read stops once
    // it is empty. display_ is set after this, so a failure leaves active() false.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    display_ = info.info.x11.display;
    fd_ = ConnectionNumber(info.info.x11.display);
    return true;
}

bool XWait::taken_in() {
    auto* display = static_cast<Display*>(display_);
    if (answered_) {
        answered_ = false;
        return XPending(display) > 0;
    }
    // What Xlib holds, without taking its lock: this thread alone reads
    // the connection.
    return QLength(display) > 0;
}

bool XWait::pending() {
    if (display_ == nullptr) return false;
    if (taken_in()) return true;
    // The wait that just ran out found the connection silent.
    if (std::exchange(ran_out_, false)) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool XWait::wait(host::RealTime span) {
    if (display_ == nullptr) return false;
    ran_out_ = false;
    // Events Xlib has already read no longer make the descriptor readable, so polling without this
    // look could sleep through them.
    if (taken_in()) return true;
    if (span <= span.zero()) return false;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(span);
    // 1.25 s becomes 1 s and 250000000 ns, as the nanosecond part must stay below a full second.
    const timespec timeout{static_cast<std::time_t>(s.count()), static_cast<long>((span - s).count())};
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ppoll(p, 2, &timeout, nullptr);
    // A signal gives -1 and leaves this false, so pending still polls.
    ran_out_ = n == 0;
    if (n <= 0) return false;
    if (p[1].revents != 0) {
        char drained[64];
        // Several wakes are drained together and end one wait.
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
    }
    return true;
}

bool IsFocusChange(const SDL_Event& e) {
    // The subsystem is checked before the X11 member of the message is read.
    if (e.type != SDL_SYSWMEVENT || e.syswm.msg == nullptr || e.syswm.msg->subsystem != SDL_SYSWM_X11) return false;
    const int type = e.syswm.msg->msg.x11.event.type;
    return type == FocusIn || type == FocusOut;
}
#else
bool IsFocusChange(const SDL_Event&) { return false; }
bool XWait::open(SDL_Window*) { return false; }
bool XWait::pending() { return false; }
bool XWait::wait(host::RealTime) { return false; }
#endif

}  // namespace sdl
