#include "xerrors.h"

#include <cstdio>

#include "backend.h"

#ifdef BLIXO_SDL_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#endif

namespace sdl {

namespace {

// Set from Xlib's handlers, on the thread that talks to the display.
bool window_gone = false;
bool display_lost = false;

}  // namespace

bool DisplayLost() { return display_lost; }

#ifdef BLIXO_SDL_X11
namespace {

// SDL wakes its own event wait by sending an event to the window over a
// second connection. When the window is closed while SDL waits, that event
// can reach the X server after the window is gone, and the error comes back
// when SDL_Quit closes that connection; Xlib's default answer is to end the
// program with 1, after a clean close. SDL_Quit puts back the handler it
// found at SDL_Init, so this one must be in place before.
XErrorHandler found = nullptr;

int OnError(Display* display, XErrorEvent* e) {
    if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
    if (e->error_code == BadWindow || e->error_code == BadDrawable) {
        // The game's window is the only one there is.
        if (!window_gone && !display_lost) {
            std::fputs("blixo: the window was destroyed by another program\n", stderr);
            backend::request_quit();
        }
        window_gone = true;
        return 0;
    }
    return found != nullptr ? found(display, e) : 0;
}

// Called for every connection that breaks; Xlib then calls that
// connection's exit handler, which ends the program unless it is ours.
int OnConnectionLost(Display*) {
    if (!display_lost) {
        std::fputs("blixo: the connection to the display was lost\n", stderr);
        backend::request_quit();
    }
    display_lost = true;
    return 0;
}

void StayAfterLoss(Display*, void*) {}

}  // namespace

void GuardLateWakeups() {
    const XErrorHandler previous = XSetErrorHandler(OnError);
    if (previous != OnError) found = previous;
    XSetIOErrorHandler(OnConnectionLost);
}

void WatchDisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSetIOErrorExitHandler(info.info.x11.display, StayAfterLoss, nullptr);
}

bool WindowGone(SDL_Window* window) {
    if (window_gone || display_lost) return true;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    // The errors of what went to the window before are in by the answer;
    // a failed look at the window is BadWindow, which OnError notes.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) window_gone = true;
    return window_gone || display_lost;
}
#else
void GuardLateWakeups() {}
void WatchDisplayOf(SDL_Window*) {}
bool WindowGone(SDL_Window*) { return window_gone; }
#endif

}  // namespace sdl
