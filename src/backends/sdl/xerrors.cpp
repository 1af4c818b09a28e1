#include "xerrors.h"

#ifdef BLIXO_SDL_X11
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#endif

namespace sdl {

#ifdef BLIXO_SDL_X11
namespace {

// SDL wakes its own event wait by sending an event to the window over a
// second connection. When the window is closed while SDL waits, that event
// can reach the X server after the window is gone, and the error comes back
// when SDL_Quit closes that connection; Xlib's default answer is to end the
// program with 1, after a clean close. SDL_Quit puts back the handler it
// found at SDL_Init, so this one must be in place before.
XErrorHandler found = nullptr;

int IgnoreLateWakeups(Display* display, XErrorEvent* e) {
    if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
    return found != nullptr ? found(display, e) : 0;
}

}  // namespace

void GuardLateWakeups() {
    const XErrorHandler previous = XSetErrorHandler(IgnoreLateWakeups);
    if (previous != IgnoreLateWakeups) found = previous;
}
#else
void GuardLateWakeups() {}
#endif

}  // namespace sdl
