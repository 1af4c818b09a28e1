#include "display.h"

// Apart from display.cpp: Xlib's macros (None, Bool) clash with C++ names.
#ifdef BLIXO_SDL_X11
#include <X11/Xlib.h>
#endif

namespace sdl {

bool XServerRendersDirect() {
#ifdef BLIXO_SDL_X11
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return true;
    int opcode = 0;
    int event = 0;
    int error = 0;
    const bool dri = XQueryExtension(display, "DRI3", &opcode, &event, &error) != 0 ||
                     XQueryExtension(display, "DRI2", &opcode, &event, &error) != 0;
    XCloseDisplay(display);
    return dri;
#else
    return true;
#endif
}

}  // namespace sdl
