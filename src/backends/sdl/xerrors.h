// Xlib's errors that SDL leaves to the default handler, which ends the
// program with a report of many lines, and a display that goes away.
#pragma once

#include <SDL.h>

namespace sdl {

// Lets pass the X error of SDL's wake-up event that reaches a window closed
// meanwhile; a window destroyed by another program, or a connection to the
// display that is lost (the X server gone, the program cut off it by
// another client), ends the run as a closed window does, with one line on
// stderr. Every other error goes on to the handler found before. To be
// called before SDL_Init. Without Xlib at build time, does nothing.
void GuardLateWakeups();

// Keeps the program running when the connection of this window's display is
// lost, so the run can end as a closed window ends it (Xlib would end the
// program there and then). After SDL_CreateWindow.
void WatchDisplayOf(SDL_Window* window);

// Whether the display's connection was lost: nothing more is to be asked of
// it, SDL_Quit included.
bool DisplayLost();

// Whether another program destroyed the window: asked of the X server, which
// answers whether or not the window is there. SDL's destruction of a window
// that is gone can wait for ever for the window's answer, so such a window
// is never destroyed, nor SDL quit (which destroys it).
bool WindowGone(SDL_Window* window);

}  // namespace sdl
